#!/usr/bin/env bash
# Builds the release artifacts into dist/: the Debian packages
# readerctl_<version>_amd64.deb (the command-line program and the udev rule) and
# usb-reader-tool_<version>_amd64.deb (the desktop program, which depends on it),
# the Windows portable archives usb-reader-tool-<version>-win32.zip and -win64.zip,
# the Windows Installer packages usb-reader-tool-<version>-x86.msi and -x64.msi (the
# same files as the archive of their architecture), and SHA256SUMS over all six.
# The version is the project's (CMakeLists.txt). Installs what it needs.
#
#   scripts/package.sh [--debian] [BUILD-ROOT]     (default: build)
#
# --debian: the Debian packages alone (no SHA256SUMS).
# Builds into BUILD-ROOT/deb, BUILD-ROOT/windows-x64 and BUILD-ROOT/windows-x86 (the
# Windows builds are those of scripts/test-windows.sh).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
debian_only=0
if [ "${1:-}" = --debian ]; then
    debian_only=1
    shift
fi
build_root=$(realpath -m "${1:-$repo/build}")
dist=$repo/dist
cd "$repo"

source scripts/packages.sh
source scripts/windows-installer.sh
install_packages cmake ninja-build g++ pkg-config libudev-dev qt6-base-dev libgl-dev dpkg-dev libcli11-dev nlohmann-json3-dev \
                 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wixl msitools

rm -rf "$dist"
mkdir -p "$dist"

# package <build-dir>: CPack's package of that build, into dist/.
package() {
    rm -rf "$1/dist"
    (cd "$1" && cpack)
    find "$1/dist" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.zip' \) -exec cp {} "$dist/" \;
}


echo "== The Debian packages"
deb_dir=$build_root/deb
# Debian's build flags, with every hardening feature; without the tests.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$repo" -B "$deb_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DUSBRT_WITH_QT=ON -DUSBRT_BUILD_TESTS=OFF \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$deb_dir" -j2
package "$deb_dir"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$deb_dir/CMakeCache.txt")
debs=$(cd "$dist" && ls -- *.deb | xargs)
[ "$debs" = "readerctl_${version}_amd64.deb usb-reader-tool_${version}_amd64.deb" ] ||
    { echo "package: the Debian packages are $debs" >&2; exit 1; }
[ "$debian_only" = 0 ] || exit 0

for preset in windows-x64 windows-x86; do
    echo "== The Windows archive and installer ($preset)"
    cmake --preset "$preset" -B "$build_root/$preset" >/dev/null
    cmake --build "$build_root/$preset" -j2
    package "$build_root/$preset"
    windows_installer "$build_root/$preset" "${preset#windows-}" "$dist"
done

(cd "$dist" && sha256sum -- *.deb *.zip *.msi >SHA256SUMS)
echo "package: in $dist:"
ls -l "$dist"
