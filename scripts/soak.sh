#!/usr/bin/env bash
# The full soak: whole operations through the simulated readers, every fault they
# can inject in turn, on an optimised build; prints the outcomes by fault, the open
# handles after each operation, resident memory at start and end and the time per
# operation. Arguments go to the soak program (default: 10000 operations per kind).
#
#   scripts/soak.sh [--operations N] [--kind feature|report|both]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$repo/build/soak

source "$repo/scripts/packages.sh"
install_packages cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libcli11-dev

cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --parallel 2 --target soak
"$build_dir/tests/soak/soak" "$@"
