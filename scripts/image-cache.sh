# Sourced by the scripts whose guests boot from an image made once and cached
# outside the clone (scripts/test-windows-i686.sh, scripts/test-station.sh), after
# scripts/packages.sh.

# usbrt_cached_image CACHE NAME RECIPE BUILD [ARGUMENT...]: sets $image_dir to
# CACHE/NAME-RECIPE and, when it holds no root.img yet, has `BUILD DIR ARGUMENT...`
# make the image in DIR. One builder at a time (under CACHE/NAME.lock): runs side by
# side wait for the image the first one makes, which is renamed into place only once
# it is whole; the images of other recipes are stale and removed. While it is being
# made, $building names DIR, for the caller's EXIT trap.
usbrt_cached_image() {
    local cache=$1 name=$2 recipe=$3 started lock
    shift 3
    image_dir=$cache/$name-$recipe
    mkdir -p "$cache"
    exec {lock}>"$cache/$name.lock"
    flock "$lock"
    if [ ! -f "$image_dir/root.img" ]; then
        started=$SECONDS
        building=$image_dir.partial
        as_root rm -rf --one-file-system "$building"
        mkdir -p "$building"
        "$1" "$building" "${@:2}"
        find "$cache" -maxdepth 1 -name "$name-*" ! -name "$name-$recipe*" -exec rm -rf {} +
        mv "$building" "$image_dir"
        building=
        echo "$name: image built in $((SECONDS - started)) s"
    fi
    flock -u "$lock"
    exec {lock}>&-
}
