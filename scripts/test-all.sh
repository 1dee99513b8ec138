#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test: the native
# tests (reader link, protocol, texts, the form on the headless and Qt window
# systems, a short soak through the simulated readers, the Ansible role on
# simulated readers), the same again under AddressSanitizer and
# UndefinedBehaviorSanitizer, bounded fuzz runs, the scenarios
# on a real kernel's HID stack under QEMU (sanitized too), the Windows program's
# tests under wine (the 32-bit program's in a QEMU guest), the release packages
# installed as a user would, the Ansible role over SSH on hosts in network
# namespaces, the station service in a guest that boots systemd, and the
# benchmarks in their quick mode.
#
#   scripts/test-all.sh
#
# Works on a fresh Debian 12 machine, as root or as a user with sudo; needs no display.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

source scripts/packages.sh
install_packages cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libudev-dev libcli11-dev nlohmann-json3-dev \
                 qt6-base-dev libgl-dev zsh fish python3-jsonschema ansible-core \
                 fonts-crosextra-carlito

echo "== Native build and tests"
cmake --preset linux
cmake --build --preset linux -j2
ctest --preset linux -j2

echo "== Native build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset linux-asan
cmake --build --preset linux-asan -j2
ctest --preset linux-asan -j2

echo "== Fuzzing, a bounded number of executions per target"
scripts/fuzz.sh

echo "== The kernel's HID stack, under QEMU"
scripts/test-linux-vm.sh build

echo "== The Windows program, under wine"
scripts/test-windows.sh build

echo "== The 32-bit Windows program, under 32-bit wine in a QEMU guest (the subset; the whole run without --quick)"
scripts/test-windows-i686.sh --quick build

echo "== The release packages, installed as a user would"
scripts/test-packages.sh build

echo "== The fleet role over SSH, from the release's package, on hosts in network namespaces"
scripts/test-fleet.sh build

echo "== The station service of the readerctl package, in a guest that boots systemd"
scripts/test-station.sh build

echo "== The benchmarks, quick: they still run (figures printed, not judged)"
scripts/bench.sh --quick build

echo "test-all: every test passed"
