# Sourced by scripts/test-packages.sh and scripts/test-station.sh (after
# scripts/packages.sh): a clean Debian 12 root, debootstrap's minbase, made once and
# cached outside the clone, for each run to copy.

# usbrt_debian_base_root: sets $cache (/var/cache/usb-reader-tool as root, else in
# ${XDG_CACHE_HOME:-~/.cache}) and $base, the cached root in it; one maker at a
# time: runs side by side wait for the root the first one makes.
usbrt_debian_base_root() {
    if [ "$(id -u)" = 0 ]; then cache=/var/cache/usb-reader-tool; else cache=${XDG_CACHE_HOME:-$HOME/.cache}/usb-reader-tool; fi
    base=$cache/bookworm-minbase
    as_root mkdir -p "$cache"
    as_root touch "$cache/bookworm-minbase.lock"
    local base_lock
    exec {base_lock}<"$cache/bookworm-minbase.lock"
    flock "$base_lock"
    if [ ! -d "$base" ]; then
        echo "Making the base root $base (once)"
        as_root rm -rf "$base.tmp"
        as_root debootstrap --variant=minbase bookworm "$base.tmp" http://deb.debian.org/debian >/dev/null
        as_root mv "$base.tmp" "$base"
    fi
    flock -u "$base_lock"
    exec {base_lock}<&-
}
