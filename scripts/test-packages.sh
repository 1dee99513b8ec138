#!/usr/bin/env bash
# Tries the release artifacts of scripts/package.sh as a user would. The Debian
# packages are installed with apt into a clean Debian 12 root (debootstrap, minbase;
# the base root is cached outside the clone and copied for each run, so that the
# machine's own system is never touched): readerctl alone first, which must bring
# no Qt, Mesa or LLVM, then with the desktop program. Their programs start and
# carry no path of the source or build tree, their files are where the desktop,
# udev, man and the shells look, the manual pages render, bash completes
# readerctl, the udev rule names the three readers, and each purge leaves nothing
# behind. lintian must report no error or warning; the desktop entry and the
# metainfo must be valid, and the program's windows (on a virtual display) must be
# of the entry's window class. Each Windows archive is unpacked and checked as
# files; the x86_64 programs run under wine on a virtual display (the i686 ones
# cannot run here). Each Windows Installer package must hold the files of its
# architecture's archive, for the Program Files folder of that architecture; the
# x64 one is installed and removed silently under wine: its files, Start menu entry
# and PATH entry are checked, and readerctl.exe is run from the PATH.
#
#   scripts/test-packages.sh [BUILD-ROOT]     (default: build)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
. scripts/windows-wine.sh
. scripts/debian-root.sh
usbrt_wine_environment "${1:-}"
dist=$source_dir/dist
work=$build_root/package-test
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
readerctl_deb=readerctl_${version}_amd64.deb
desktop_deb=usb-reader-tool_${version}_amd64.deb

fail() { echo "test-packages: $*" >&2; exit 1; }

if [ "${USBRT_UNDER_XVFB:-}" = 1 ]; then
    # Second stage, on the virtual display: the Linux program's window class, the
    # x86_64 archive's programs and the x64 installer package under wine.
    echo "== The window class of the Linux program, against its desktop entry"
    files=$work/deb-files
    wm_class=$(sed -n 's/^StartupWMClass=//p' "$files/usr/share/applications/org.usbreadertool.UsbReaderTool.desktop")
    # Without a reader the program shows the form and its message.
    "$files/usr/bin/usb-reader-tool" >/dev/null 2>&1 </dev/null &
    program=$!
    # The classes of the program's windows (those of its process id).
    program_classes() {
        local window
        for window in $(xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
            { xprop -id "$window" _NET_WM_PID WM_CLASS 2>/dev/null || true; } | awk -v pid="$program" '
                /^_NET_WM_PID/ {owner = $3}
                /^WM_CLASS/ {class = $4; gsub(/"/, "", class)}
                END {if (owner == pid && class != "") print class}'
        done | sort -u
    }
    classes=
    for _ in $(seq 600); do
        classes=$(program_classes)
        [ -z "$classes" ] || break
        sleep 0.1
    done
    kill "$program" 2>/dev/null || true
    wait "$program" || true
    echo "Window class: ${classes:-none}, StartupWMClass: ${wm_class:-none}"
    [ -n "$wm_class" ] && [ "$classes" = "$wm_class" ] || fail "the program's windows are not of the desktop entry's class"

    usbrt_wine_session "$build_root" "$x64_dir"
    programs=$work/zip/win64/usb-reader-tool-$version-win64
    program_dir=$(wine64 winepath -w "$programs" </dev/null | tr -d '\r')
    [ -n "$program_dir" ] || fail "wine does not name $programs"
    echo "The programs of the archive, in wine's view: $program_dir"
    USBRT_PROGRAM_DIR=$program_dir wine64 "$x64_dir/tests/windows/program_tests.exe" \
        --gtest_filter='Programs/ProgramRuns.*/ProgramWithoutReader:Programs/ProgramFile.*/TEVOexe' </dev/null
    shown=$(wine64 "$programs/readerctl.exe" --version </dev/null | tr -d '\r')
    echo "readerctl.exe --version: $shown"
    [[ "$shown" == *"$version"* ]] || fail "readerctl.exe --version does not give $version"

    echo "== The x64 Windows Installer package under wine"
    msi=$(wine64 winepath -w "$dist/usb-reader-tool-$version-x64.msi" </dev/null | tr -d '\r')
    installed="$WINEPREFIX/drive_c/Program Files/USB Reader Tool"
    environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
    uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
    # The system PATH: its type and value, its entries one a line.
    path_typed() { wine64 reg query "$environment" /v PATH </dev/null | tr -d '\r' | sed -n 's/^ *PATH *\(REG_[A-Z_]*\) *\(.*\)/\1 \2/p'; }
    path_entries() { path_typed | cut -d' ' -f2- | tr ';' '\n' | sed '/^$/d'; }
    # The files of drive C:; the folder of the Windows Installer's cache, which
    # Windows always has, is no trace of the package.
    drive_c() { (cd "$WINEPREFIX/drive_c" && find . ! -path ./windows/Installer | sort); }
    registered() { wine64 reg query "$uninstall" /s </dev/null | grep 'DisplayName.*USB Reader Tool' >/dev/null; }
    # Shortcuts must not become menu entries of this machine's desktop.
    no_menus="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
    ! registered || fail "a package of an earlier run is still installed in $WINEPREFIX (remove the prefix)"
    path_before=$(path_typed)
    path_entries >"$work/path-before"
    drive_c >"$work/drive-c-before"
    WINEDLLOVERRIDES=$no_menus wine64 msiexec /i "$msi" /qn </dev/null || fail "msiexec /i $msi /qn failed"
    # The station service and its program come only with STATION=1.
    diff -r -x readerctl-station.exe "$programs" "$installed" || fail "the installed files are not those of the archive"
    [ ! -e "$installed/readerctl-station.exe" ] || fail "the station service's program came without STATION=1"
    ! wine64 sc query readerctl-station </dev/null | grep -q SERVICE_NAME || fail "a service came without STATION=1"
    shortcut=$(find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/USB Reader Tool.lnk')
    [ -n "$shortcut" ] || fail "no Start menu entry"
    tr -d '\0' <"$shortcut" | grep -F 'C:\Program Files\USB Reader Tool\TEVO.exe' >/dev/null ||
        fail "the Start menu entry does not start TEVO.exe"
    echo "Start menu entry: ${shortcut#"$WINEPREFIX/"}"
    path_entries | grep -xF 'C:\Program Files\USB Reader Tool\' >/dev/null || fail "the folder is not on the system PATH"
    registered || fail "the package is not registered for the machine"
    shown=$(wine64 cmd /c "readerctl.exe --version" </dev/null | tr -d '\r')
    echo "readerctl.exe --version from the PATH: $shown"
    [[ "$shown" == *"$version"* ]] || fail "readerctl.exe from the PATH does not give $version"
    WINEDLLOVERRIDES=$no_menus wine64 msiexec /x "$msi" /qn </dev/null || fail "msiexec /x $msi /qn failed"
    # Wine leaves the separator of a removed PATH entry: the entries are compared, and
    # the value is put back, since wine's cmd searches no further than an empty entry.
    path_entries | diff -u "$work/path-before" - || fail "the removal left the system PATH changed"
    wine64 reg add "$environment" /v PATH /t "${path_before%% *}" /d "${path_before#* }" /f </dev/null >/dev/null
    drive_c | diff -u "$work/drive-c-before" - || fail "the removal left files behind"
    ! registered || fail "the package is still registered"
    shown=$(wine64 cmd /c "readerctl.exe --version" </dev/null 2>&1 | tr -d '\r') || true
    [[ "$shown" != *"$version"* ]] || fail "readerctl.exe is still found on the PATH"
    echo "Installed, run from the PATH, removed without a trace: usb-reader-tool-$version-x64.msi"
    exit
fi

usbrt_windows_packages
install_packages debootstrap lintian unzip binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 msitools \
                 appstream desktop-file-utils
scripts/package.sh "$build_root"
(cd "$dist" && sha256sum --check --strict SHA256SUMS)

echo "== lintian"
lintian --fail-on error,warning --display-info "$dist/$readerctl_deb" "$dist/$desktop_deb"

echo "== The Debian packages in a clean Debian 12 root"
usbrt_debian_base_root
root=$work/root
trap 'as_root rm -rf "$root"' EXIT
as_root rm -rf "$root"
mkdir -p "$work"
as_root cp -a "$base" "$root"
as_root cp /etc/resolv.conf "$root/etc/resolv.conf"
as_root cp "$dist/$readerctl_deb" "$dist/$desktop_deb" "$root/tmp/"
# The packages fetched by earlier runs, so that only the first run downloads them.
as_root mkdir -p "$cache/archives"
as_root find "$cache/archives" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +
in_root() {
    as_root chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
apt_in_root() { in_root apt-get -qq -o Dpkg::Use-Pty=0 --no-install-recommends "$@" >/dev/null; }
# The system as it is before a package: what its purge must return to. readerctl's
# system group stays after a purge, as Debian's system groups do (files may still be
# its): the backup of the group files that making it leaves is no trace.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/cache \
        -o -path /var/log -o -path /var/lib/apt -o -path '/var/lib/dpkg/*' -a ! -path '/var/lib/dpkg/info*' \
        -o -path /etc/group- -o -path /etc/gshadow- \) -prune \
        -o -print | sort
}
# The packages installed in the root, one a line.
installed_packages() { in_root dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" {print $2}'; }
# The Depends of a package file, without `readerctl (= VERSION)`, which no archive has.
depends() { dpkg-deb --field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -v '^readerctl ' | paste -sd, | sed 's/,/, /g'; }
# Checks that each file is in the root, root's, with mode 644.
installed_files() {
    local file
    for file; do
        [ "$(in_root stat -c '%a %U' "$file")" = "644 root" ] || fail "$file is missing or not root's with mode 644"
    done
}
# Each program of a package file starts and gives the version, and carries no
# path of the tree it was built in.
programs_start() {
    local programs program shown
    programs=$(dpkg-deb --contents "$1" | awk '$6 ~ /^\.\/usr\/bin\/./ {sub("^\\./usr/bin/", "", $6); print $6}')
    [ -n "$programs" ] || fail "$1 has no program"
    for program in $programs; do
        shown=$(in_root "$program" --version)
        echo "$program --version: $shown"
        [[ "$shown" == *"$version"* ]] || fail "$program --version does not give $version"
        ! grep -aoF -e "$source_dir" -e "$build_root" "$root/usr/bin/$program" | sort -u | grep . ||
            fail "$program names the source or build tree"
    done
    echo "$(basename "$1"): programs $(echo $programs)"
}

apt_in_root update
# man-db, to find and render the manual pages as a user does.
apt_in_root install -y man-db
installed_packages | sort >"$work/packages-before"

echo "-- readerctl alone"
apt_in_root satisfy -y "$(depends "$dist/$readerctl_deb")"
snapshot >"$work/before-readerctl"
# No udev runs in the root: the maintainer scripts must let the install succeed.
apt_in_root install -y "/tmp/$readerctl_deb"
as_root find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$cache/archives/" {} +
added=$(installed_packages | sort | comm -13 "$work/packages-before" -)
echo "Installed with it:" $added
[[ " $(echo $added) " == *" readerctl "* ]] || fail "readerctl is not installed"
! grep -Ei 'qt|mesa|llvm' <<<"$added" || fail "readerctl brought in Qt, Mesa or LLVM"
programs_start "$dist/$readerctl_deb"
[ "$(in_root man -w readerctl)" = /usr/share/man/man1/readerctl.1.gz ] || fail "man does not find readerctl(1)"
in_root env MANWIDTH=80 man -P cat readerctl | grep -q '^EXIT STATUS' || fail "man readerctl does not render the page"
warnings=$(in_root sh -c 'MANWIDTH=80 man --warnings -P cat readerctl 2>&1 >/dev/null')
[ -z "$warnings" ] || fail "man readerctl warns: $warnings"
bash_completion=/usr/share/bash-completion/completions/readerctl
installed_files /usr/lib/udev/rules.d/70-usb-reader-tool.rules /usr/share/man/man1/readerctl.1.gz "$bash_completion" \
                /usr/share/zsh/vendor-completions/_readerctl /usr/share/fish/vendor_completions.d/readerctl.fish \
                /usr/share/readerctl/readerctl.schema.json /usr/share/doc/readerctl/{README,copyright,changelog.gz} \
                /usr/lib/systemd/system/readerctl-station.service /usr/lib/sysusers.d/readerctl.conf
in_root getent group readerctl >/dev/null || fail "the install made no group readerctl"
# bash completes a command's options with the installed program.
offered=$(in_root bash -c ". $bash_completion; COMP_WORDS=(readerctl set --fo); COMP_CWORD=2; _readerctl; echo \${COMPREPLY[*]}")
echo "readerctl set --fo<Tab>: $offered"
[ "$offered" = --format ] || fail "bash does not complete readerctl set --fo to --format"
# The rule is the one of the sources and names exactly the three readers.
rule=$root/usr/lib/udev/rules.d/70-usb-reader-tool.rules
cmp "$rule" packaging/linux/70-usb-reader-tool.rules || fail "the installed udev rule differs from the sources"
readers=$(sed -n 's/.*KERNELS=="0003:\([0-9A-F]*:[0-9A-F]*\)\.\*".*TAG+="uaccess".*/\1/p' "$rule" | sort -u)
echo "udev rule grants:" $readers
[ "$(echo $readers)" = "1189:8890 134B:0901 1D57:AC08" ] || fail "the udev rule names other readers"
[ "$(grep -cv '^\(#\|$\)' "$rule")" = 3 ] || fail "the udev rule has other rules"
apt_in_root purge -y readerctl
snapshot >"$work/after-readerctl"
diff -u "$work/before-readerctl" "$work/after-readerctl" || fail "the purge of readerctl left the system changed"
echo "Installed, started, purged without a trace: $readerctl_deb"

echo "-- The desktop program with readerctl"
apt_in_root satisfy -y "$(depends "$dist/$desktop_deb")"
snapshot >"$work/before"
apt_in_root install -y "/tmp/$readerctl_deb" "/tmp/$desktop_deb"
as_root find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$cache/archives/" {} +
dpkg-deb --field "$dist/$desktop_deb" Depends | grep -qF "readerctl (= $version)" ||
    fail "$desktop_deb does not depend on readerctl $version"
programs_start "$dist/$desktop_deb"
# The files where the desktop, udev and man look for them.
id=org.usbreadertool.UsbReaderTool
installed_files /usr/lib/udev/rules.d/70-usb-reader-tool.rules /usr/share/applications/$id.desktop \
                /usr/share/metainfo/$id.metainfo.xml /usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/$id.png \
                /usr/share/man/man1/usb-reader-tool.1.gz /usr/share/man/man1/usb-reader-tool-demo.1.gz \
                /usr/share/doc/usb-reader-tool/{README,copyright,changelog.gz}
[ "$(in_root man -w usb-reader-tool)" = /usr/share/man/man1/usb-reader-tool.1.gz ] ||
    fail "man does not find usb-reader-tool(1)"
# The window system's plugin that the form needs comes with the dependencies.
in_root test -f /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so || fail "no Qt xcb plugin in the root"

apt_in_root purge -y usb-reader-tool readerctl
snapshot >"$work/after"
diff -u "$work/before" "$work/after" || fail "the purge left the system changed"
for package in usb-reader-tool readerctl; do
    in_root dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | grep -qx installed &&
        fail "$package is still installed"
done
echo "Installed, started, purged without a trace: $readerctl_deb $desktop_deb"

echo "== The desktop entry and the AppStream metainfo"
files=$work/deb-files
rm -rf "$files"
for deb in "$dist/$readerctl_deb" "$dist/$desktop_deb"; do dpkg-deb -x "$deb" "$files"; done
desktop-file-validate "$files/usr/share/applications/$id.desktop" || fail "the desktop entry is not valid"
# Every issue fails but the pedantic hint on the upper-case letters of the component
# id: the id is the one released, and names the desktop entry, the icons and the
# program's desktop file name.
report=$(appstreamcli validate-tree --pedantic --strict --no-net "$files") || { echo "$report"; fail "the metainfo is not valid"; }
echo "$report"
! grep '^ *P:' <<<"$report" | grep -v ' cid-contains-uppercase-letter ' || fail "the metainfo has pedantic issues"

echo "== The Windows archives"
rm -rf "$work/zip"
mkdir -p "$work/zip"
for arch in win32 win64; do
    zip=usb-reader-tool-$version-$arch.zip
    unzip -q "$dist/$zip" -d "$work/zip/$arch"
    folder=$work/zip/$arch/usb-reader-tool-$version-$arch
    (cd "$work/zip/$arch" && find . -type f | sort)
    for file in TEVO.exe TEVO-demo.exe readerctl.exe readerctl-station.exe README.txt LICENSE.txt; do
        [ -f "$folder/$file" ] || fail "$zip has no $file"
    done
    case $arch in
        win32) objdump=i686-w64-mingw32-objdump architecture=x86 ;;
        win64) objdump=x86_64-w64-mingw32-objdump architecture=amd64 ;;
    esac
    for program in "$folder"/*.exe; do
        cmake -DOBJDUMP=$objdump -DEXECUTABLE="$program" -DARCHITECTURE=$architecture -DSTRIPPED=ON \
            -P tests/windows/check_executable.cmake
    done
done

echo "== The Windows Installer packages"
for arch in x86 x64; do
    msi=usb-reader-tool-$version-$arch.msi
    case $arch in
        x86) zip_arch=win32 template='Intel;1033' program_files=ProgramFilesFolder ;;
        x64) zip_arch=win64 template='x64;1033' program_files=ProgramFiles64Folder ;;
    esac
    msiinfo suminfo "$dist/$msi" | grep -xF "Template: $template" >/dev/null || fail "$msi is not a package for $arch"
    msiinfo export "$dist/$msi" Directory | grep -x $'INSTALLDIR\t'"$program_files"$'\tUSB Reader Tool\r' >/dev/null ||
        fail "$msi does not install into $program_files"
    rm -rf "$work/msi/$arch"
    mkdir -p "$work/msi/$arch"
    (cd "$work/msi/$arch" && msiextract "$dist/$msi" >/dev/null)
    # msiextract names the 32-bit Program Files folder, not the 64-bit one.
    installed=$(find "$work/msi/$arch" -type d -name 'USB Reader Tool')
    [ -n "$installed" ] && diff -r "$work/zip/$zip_arch/usb-reader-tool-$version-$zip_arch" "$installed" ||
        fail "$msi does not hold the files of the $zip_arch archive"
    echo "$msi: for $arch, into $program_files, the files of the $zip_arch archive"
done

USBRT_UNDER_XVFB=1 usbrt_on_virtual_display "$0" "$build_root"
echo "test-packages: every package test passed"
