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

# windows_installer <build-dir> <x64|x86>: the Windows Installer package of that build,
# into dist/, made from the files of its archive by packaging/windows/usb-reader-tool.wxs.
windows_installer() {
    local zip folder version msi
    zip=$(find "$1/dist" -maxdepth 1 -name '*.zip')
    folder=$(basename "$zip" .zip)
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
    msi=$dist/${folder%-win*}-$2.msi
    rm -rf "$1/msi"
    mkdir -p "$1/msi"
    (cd "$1/msi" && cmake -E tar xf "$zip")
    (cd "$1/msi/$folder" && wixl -a "$2" -D Arch="$2" -D Version="$version" -o "$msi" "$repo/packaging/windows/usb-reader-tool.wxs")
    # The installation folder at the end of the system PATH, from the install to the
    # removal of the component that holds readerctl.exe ("=" set, "-" removed with
    # it, "*" the system's variable, "[~];" appended): wixl knows no Environment.
    msibuild "$msi" \
        -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE,
            `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
        -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`)
            VALUES ('SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'readerctl')" \
        -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
        -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
    # Windows Installer compares three version fields: a release that differs in the
    # fourth must replace the installed one too, so the upgrade takes the same version
    # (VersionMaxInclusive, 512). The attribute is part of the row's key: the table
    # is exported, changed and imported.
    msiinfo export "$msi" Upgrade | sed 's/\t1\t\tWIX_UPGRADE_DETECTED/\t513\t\tWIX_UPGRADE_DETECTED/' >"$1/msi/Upgrade.idt"
    grep -q $'\t513\t\tWIX_UPGRADE_DETECTED' "$1/msi/Upgrade.idt" || { echo "package: $msi: no upgrade row" >&2; exit 1; }
    msibuild "$msi" -i "$1/msi/Upgrade.idt"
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
    windows_installer "$build_root/$preset" "${preset#windows-}"
done

(cd "$dist" && sha256sum -- *.deb *.zip *.msi >SHA256SUMS)
echo "package: in $dist:"
ls -l "$dist"
