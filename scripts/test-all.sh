#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test: the native
# tests (reader link, protocol, texts, the form on the headless and Qt window
# systems), the scenarios on a real kernel's HID stack under QEMU, the Windows
# program's tests under wine, and the release packages installed as a user would.
#
#   scripts/test-all.sh
#
# Works on a fresh Debian 12 machine, as root or as a user with sudo; needs no display.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

source scripts/packages.sh
install_packages cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libudev-dev libcli11-dev nlohmann-json3-dev \
                 qt6-base-dev libgl-dev \
                 fonts-crosextra-carlito

echo "== Native build and tests"
cmake --preset linux
cmake --build --preset linux -j2
ctest --preset linux -j2

echo "== The kernel's HID stack, under QEMU"
scripts/test-linux-vm.sh build

echo "== The Windows program, under wine"
scripts/test-windows.sh build

echo "== The release packages, installed as a user would"
scripts/test-packages.sh build

echo "test-all: every test passed"
