# Sourced by scripts/run.sh and scripts/screenshot-linux.sh: installs the Debian
# packages that the Linux desktop programs need (apt, as root or through sudo) and
# builds them into build/desktop: usb-reader-tool, usb-reader-tool-demo and
# usb-reader-tool-snapshot. Sets $desktop_bin to where they are.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
desktop_build=$repo/build/desktop
desktop_bin=$desktop_build/app/linux
source "$repo/scripts/packages.sh"

desktop_build_programs() {
    install_packages cmake ninja-build g++ pkg-config libudev-dev libcli11-dev nlohmann-json3-dev qt6-base-dev libgl-dev \
                     qt6-qpa-plugins qt6-wayland \
                     fonts-crosextra-carlito
    echo "Building the Linux programs in $desktop_build"
    cmake -S "$repo" -B "$desktop_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUSBRT_WITH_QT=ON \
        -DUSBRT_BUILD_TESTS=OFF >/dev/null
    cmake --build "$desktop_build" -j2 --target usb-reader-tool usb-reader-tool-demo usb-reader-tool-snapshot >/dev/null
}
