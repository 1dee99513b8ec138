#!/usr/bin/env bash
# Measures the program against its references, each pair in the same run on the
# same devices, and prints one Markdown table (docs/performance.md explains it):
#   1  finding a reader on the kernel's HID stack (QEMU guest, uhid devices):
#      FindReader/OpenReader against hidapi, N other interfaces before the reader;
#   2  one whole "Settings" operation against the same walk by plain system calls,
#      and against the same reports sent by plain ioctl/write on the known node;
#   3  start-up to a painted form against the same controls made directly with the
#      toolkit, and against an empty dialog of the same size (Linux Qt offscreen;
#      TEVO-demo under wine), whole processes, hyperfine;
#   4  footprint: the shipped binaries' sizes, the libraries they need, peak RSS.
#
#   scripts/bench.sh [--quick] [--only-hid] [BUILD-DIR]      (default: build)
#
# --quick: small N and few repetitions, only to show that every part still works
# (scripts/test-all.sh runs it). --only-hid: rows 1 and 2 alone. Figures are printed, never judged: the exit status
# says only whether every measurement ran. Builds go to BUILD-DIR/vm,
# BUILD-DIR/windows-x64 and BUILD-DIR/windows-x86 (shared with the test scripts; the
# benchmark programs are built only here); the table is also written to
# BUILD-DIR/bench/table.md.
set -euo pipefail

# Second stage of row 3, on a virtual display: one wine session for both programs,
# as the Windows tests have; the results go to BUILD-DIR/bench/wine-startup.json.
if [ "${1:-}" = --wine-startup ]; then
    source_dir=$(cd "$(dirname "$0")/.." && pwd)
    . "$source_dir/scripts/windows-wine.sh"
    usbrt_wine_environment "$2"
    usbrt_wine_session "$build_root" "$x64_dir"
    bin=$x64_dir/bench
    read -r _ width height < <(wine64 "$bin/usbrt-form-startup.exe" report 2>/dev/null </dev/null | tr -d '\r')
    hyperfine -N --style basic --warmup 2 --runs "$USBRT_BENCH_WINE_RUNS" \
        --export-json "$build_root/bench/wine-startup.json" \
        "wine64 $bin/usbrt-form-startup.exe report" "wine64 $bin/usbrt-direct-form.exe" \
        "wine64 $bin/usbrt-empty-dialog.exe $width $height" >/dev/null
    exit
fi

quick=0
only=
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1 ;;
        --only-hid) only=hid ;;   # rows 1 and 2 alone
        *) break ;;
    esac
    shift
done
repo=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m "${1:-$repo/build}")
# A tree of its own: the kernel test run builds its programs sanitized.
linux_dir=$build_root/bench-linux
out=$build_root/bench
mkdir -p "$out"

if [ "$quick" = 1 ]; then
    sizes="1 16"; list_sizes="1 16"; discovery_rounds=5; operation_rounds=10; process_rounds=3; startup_runs=3; wine_runs=2
    watch_rounds=3; burst_rounds=1
else
    # hidraw numbers at most 64 interfaces (HIDRAW_MAX_DEVICES): 63 others and the reader.
    sizes="1 16 63"; list_sizes="1 16 62"; discovery_rounds=50; operation_rounds=200; process_rounds=30; startup_runs=30; wine_runs=15
    watch_rounds=30; burst_rounds=3
fi

source "$repo/scripts/packages.sh"
source "$repo/scripts/linux-vm.sh"
source_dir=$repo
. "$repo/scripts/windows-wine.sh"

qemu_pid=
finish() {
    local status=$?
    usbrt_vm_stop
    [ "$status" = 0 ] || echo "bench: stopped (status $status)" >&2
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- Packages ----------------------------------------------------------------------------
usbrt_vm_packages
usbrt_windows_packages
install_packages cmake ninja-build g++ pkg-config libudev-dev libgtest-dev libcli11-dev nlohmann-json3-dev qt6-base-dev libgl-dev \
    libhidapi-dev hyperfine time binutils python3

# --- Builds ------------------------------------------------------------------------------
echo "== Builds"
cmake -S "$repo" -B "$linux_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUSBRT_BUILD_TESTS=ON -DUSBRT_WITH_QT=ON \
    -DUSBRT_SANITIZE=OFF -DUSBRT_BUILD_BENCH=ON >/dev/null
if [ "$only" = hid ]; then
    cmake --build "$linux_dir" --parallel 2 --target uhid-reader usbrt-hid-bench usbrt-floor-set-all usbrt-floor-start readerctl
else
    cmake --build "$linux_dir" --parallel 2 --target uhid-reader usbrt-hid-bench usbrt-floor-set-all usbrt-floor-start readerctl usbrt-form-startup \
        usbrt-empty-dialog usbrt-direct-form usb-reader-tool
    usbrt_wine_environment "$build_root"
    x86_dir=$build_root/windows-x86
    (cd "$repo" && cmake --preset windows-x64 -B "$x64_dir" -DUSBRT_BUILD_BENCH=ON >/dev/null)
    cmake --build "$x64_dir" -j2 --target tevo tevo_demo readerctl desktop_keeper usbrt-form-startup usbrt-empty-dialog \
        usbrt-direct-form
    (cd "$repo" && cmake --preset windows-x86 -B "$x86_dir" >/dev/null)
    cmake --build "$x86_dir" -j2 --target tevo tevo_demo readerctl
fi

results=$out/results.txt   # lines "result KEY MEDIAN MIN MAX SAMPLES", times in microseconds
: >"$results"

# --- Rows 1 and 2: the guest ---------------------------------------------------------------
echo "== Discovery and operations on the kernel's HID stack, under QEMU"
kernel_dir=$build_root/vm-kernel
image_dir=$out/vm-image
mkdir -p "$image_dir"
marker=USBRT-BENCH-END
usbrt_vm_kernel "$kernel_dir"
# The guest: for each N, N devices of another vendor and one supported reader that
# is made last and met last. The listing takes the nodes in their numbers' order,
# so the reader must get the highest number: the others are made around a
# placeholder holding that number, which then makes way for the reader (hidraw
# gives a new device the lowest free number).
guest=$(cat <<GUEST
other="--ids 0F0F:0001 --kind 2"
fail() { echo "bench-guest: \$*"; exit 1; }
ready() {   # FILE COUNT: waits until the devices of FILE are ready
    i=0
    touch "\$1"
    while [ "\$(grep -c '^ready' "\$1")" -lt "\$2" ]; do
        i=\$((i + 1)); [ \$i -le 600 ] || fail "\$1: devices not ready"; sleep 0.05
    done
}
gone() {   # NODE: waits until the node has vanished
    i=0
    while [ -e "\$1" ]; do i=\$((i + 1)); [ \$i -le 600 ] || fail "\$1 stays"; sleep 0.05; done
}
reader() {   # ROW NAME: a supported reader at the number the placeholder left
    uhid-reader --row \$1 --uniq \$2 >/tmp/\$2 & reader_pid=\$!
    ready /tmp/\$2 1
    node=\$(sed -n 's/^ready //p' /tmp/\$2)
    [ "\$node" = "\$last" ] || fail "the reader is \$node, the listing ends with \$last"
}
run() {
for n in $sizes; do
    last=/dev/hidraw\$n
    k=\${last#/dev/hidraw}
    pids=
    if [ \$k -gt 0 ]; then
        uhid-reader \$other --uniq a\$n --count \$k >/tmp/a\$n & pids="\$pids \$!"; ready /tmp/a\$n \$k
    fi
    uhid-reader \$other --uniq p\$n >/tmp/p\$n & placeholder=\$!; ready /tmp/p\$n 1
    if [ \$n -gt \$k ]; then
        uhid-reader \$other --uniq c\$n --count \$((n - k)) >/tmp/c\$n & pids="\$pids \$!"; ready /tmp/c\$n \$((n - k))
    fi
    grep -q "^ready \$last\\\$" /tmp/p\$n || fail "the placeholder is not \$last"
    kill \$placeholder; wait \$placeholder; gone \$last
    reader 1 r\$n
    echo "interfaces n\$n \$(ls /sys/class/hidraw | wc -l)"
    usbrt-hid-bench discovery $discovery_rounds n\$n || exit 1
    if [ \$n = 1 ]; then
        usbrt-hid-bench rss readerctl-list "readerctl list" || exit 1
        usbrt-hid-bench operation $operation_rounds report || exit 1
        kill \$reader_pid; wait \$reader_pid; gone \$last
        reader 0 f\$n
        usbrt-hid-bench operation $operation_rounds feature || exit 1
    fi
    kill \$reader_pid \$pids; wait
    i=0
    while [ -n "\$(ls /sys/class/hidraw)" ]; do i=\$((i + 1)); [ \$i -le 600 ] || fail "devices stay"; sleep 0.05; done
done
# Row 1c: N others and one report reader of two interfaces (a keyboard and the
# interface that takes the configuration), readerctl list against hidapi's listing.
# The reader's two interfaces leave room for 62 others at most.
if [ -x /bin/readerctl ]; then
    for n in $list_sizes; do
        uhid-reader \$other --uniq l\$n --count \$n >/tmp/l\$n & others=\$!; ready /tmp/l\$n \$n
        uhid-reader --shape report-beside-keyboard --uniq k\$n >/tmp/k\$n & pair=\$!; ready /tmp/k\$n 2
        echo "interfaces l\$n \$(ls /sys/class/hidraw | wc -l)"
        usbrt-hid-bench processes $process_rounds l\$n/readerctl-list "readerctl list" \\
            l\$n/hidapi-list "usbrt-hid-bench hidapi-list" l\$n/start "usbrt-floor-start" || exit 1
        usbrt-hid-bench listing $discovery_rounds l\$n || exit 1
        kill \$others \$pair; wait
        i=0
        while [ -n "\$(ls /sys/class/hidraw)" ]; do i=\$((i + 1)); [ \$i -le 600 ] || fail "devices stay"; sleep 0.05; done
    done
fi
# 32 report readers of two interfaces each (64 hidraw nodes, as many as the
# kernel numbers): readerctl set --all against the reference sequence on each
# configuration interface. set needs a setting: the factory format, which leaves
# the factory configuration that the reference sequence carries.
if [ -x /bin/readerctl ]; then
    uhid-reader --shape report-beside-keyboard --uniq m --count 32 >/tmp/m & many=\$!
    ready /tmp/m 64
    reports=\$(usbrt-hid-bench record | tr '\\n' ' ')
    nodes=\$(sed -n 's/^ready //p' /tmp/m | tr '\\n' ' ')
    usbrt-hid-bench processes $process_rounds set-all "readerctl set --all --format 6H10D" \\
        set-all-unrecorded "readerctl set --all --format 6H10D --no-history" \\
        replay-all "usbrt-hid-bench replay \$reports \$nodes" floor-all "usbrt-floor-set-all \$reports" || exit 1
    # Again with the same addresses in every process: QEMU then keeps the code it
    # translated for one process for the next, as a machine's caches keep code,
    # instead of translating every instruction each process runs anew.
    echo 0 >/proc/sys/kernel/randomize_va_space
    usbrt-hid-bench processes $process_rounds kept/set-all "readerctl set --all --format 6H10D" \\
        kept/set-all-unrecorded "readerctl set --all --format 6H10D --no-history" \\
        kept/floor-all "usbrt-floor-set-all \$reports" || exit 1
    echo 2 >/proc/sys/kernel/randomize_va_space
    kill \$many; wait
    i=0
    while [ -n "\$(ls /sys/class/hidraw)" ]; do i=\$((i + 1)); [ \$i -le 600 ] || fail "devices stay"; sleep 0.05; done
fi
# The watch: from a reader's interfaces being usable to its "configured" line, one
# reader at a time alone and beside 60 other HID interfaces, then 32 readers at once.
if [ -x /bin/readerctl ]; then
    usbrt-hid-bench watch watch-alone 1 $watch_rounds || exit 1
    uhid-reader \$other --uniq w --count 60 >/tmp/w & others=\$!; ready /tmp/w 60
    echo "interfaces watch-beside-60 \$(ls /sys/class/hidraw | wc -l)"
    usbrt-hid-bench watch watch-beside-60 1 $watch_rounds || exit 1
    kill \$others; wait
    i=0
    while [ -n "\$(ls /sys/class/hidraw)" ]; do i=\$((i + 1)); [ \$i -le 600 ] || fail "devices stay"; sleep 0.05; done
    usbrt-hid-bench watch watch-burst-32 32 $burst_rounds || exit 1
fi
}
run
GUEST
)
usbrt_vm_image "$image_dir" "$kernel_dir" "$marker" "$guest" \
    "$linux_dir/tools/uhid-reader/uhid-reader" "$linux_dir/bench/usbrt-hid-bench" "$linux_dir/app/readerctl/readerctl" \
    "$linux_dir/bench/usbrt-floor-set-all" "$linux_dir/bench/usbrt-floor-start"
log=$image_dir/console.log
usbrt_vm_boot "$image_dir" "$kernel_dir" "$log" 1500 1024
tr -d '\r' <"$log" >"$log.txt" || true
if ! usbrt_vm_passed "$log.txt" "$marker"; then
    cat "$log.txt" >&2
    echo "bench: the guest run failed (QEMU status $qemu_status)" >&2
    exit 1
fi
grep -E '^(result|interfaces|rss|percentile) ' "$log.txt" >>"$results"

# --- Row 3: start-up -----------------------------------------------------------------------
if [ "$only" != hid ]; then
# hyperfine: whole processes, no shell; each program ends once its window is painted.
# JSON out, one "result" line per command: median, min, max in microseconds.
hyperfine_results() {   # JSON KEY...
    local json=$1
    shift
    python3 - "$json" "$@" >>"$results" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))["results"]
for key, r in zip(sys.argv[2:], data):
    print("result %s %.1f %.1f %.1f %d" % (key, r["median"] * 1e6, r["min"] * 1e6, r["max"] * 1e6, len(r["times"])))
PY
}

echo "== Start-up of the Linux form (Qt, offscreen)"
bench_bin=$linux_dir/bench
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$out/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
read -r _ width height < <("$bench_bin/usbrt-form-startup" report 2>/dev/null)
hyperfine -N --style basic --warmup 2 --runs "$startup_runs" --export-json "$out/qt-startup.json" \
    "$bench_bin/usbrt-form-startup report" "$bench_bin/usbrt-direct-form $width $height" \
    "$bench_bin/usbrt-empty-dialog $width $height" >/dev/null
hyperfine_results "$out/qt-startup.json" qt/form qt/direct qt/empty

echo "== Start-up of TEVO-demo.exe under wine (x86_64, Xvfb)"
unset QT_QPA_PLATFORM
USBRT_BENCH_WINE_RUNS=$wine_runs usbrt_on_virtual_display "$0" --wine-startup "$build_root"
hyperfine_results "$out/wine-startup.json" wine/form wine/direct wine/empty

# --- Row 4: footprint ----------------------------------------------------------------------
echo "== Footprint"
# The Linux programs as the install rule puts them (stripped).
ship=$out/linux-install
rm -rf "$ship" && mkdir -p "$ship"
strip -o "$ship/usb-reader-tool" "$linux_dir/app/linux/usb-reader-tool"
strip -o "$ship/readerctl" "$linux_dir/app/readerctl/readerctl"
footprint=$out/footprint.md
{
    echo "| Shipped binary | Size | Needs |"
    echo "|---|---:|---|"
    for exe in "$x86_dir/app/win32/TEVO.exe:i686" "$x64_dir/app/win32/TEVO.exe:x86_64" \
               "$x86_dir/app/readerctl/readerctl.exe:i686" "$x64_dir/app/readerctl/readerctl.exe:x86_64" \
               "$x86_dir/app/win32/TEVO-demo.exe:i686" "$x64_dir/app/win32/TEVO-demo.exe:x86_64"; do
        file=${exe%:*}
        dlls=$(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/{print $3}' | sort -f | paste -sd' ' -)
        printf '| `%s` (%s) | %d KB | %s |\n' "$(basename "$file")" "${exe##*:}" $(( ($(stat -c %s "$file") + 1023) / 1024 )) "$dlls"
    done
    for file in "$ship"/*; do
        libs=$(readelf -d "$file" | awk -F'[][]' '/NEEDED/{print $2}' | paste -sd' ' -)
        printf '| `%s` (Linux x86_64, stripped at install) | %d KB | %s |\n' "$(basename "$file")" \
            $(( ($(stat -c %s "$file") + 1023) / 1024 )) "$libs"
    done
} >"$footprint"
# Peak resident memory of the Linux form once painted (the start-up program above).
rss=$(QT_QPA_PLATFORM=offscreen /usr/bin/time -f %M "$bench_bin/usbrt-form-startup" report 2>&1 >/dev/null | tail -n 1)
echo "rss linux-form $rss" >>"$results"
fi

# --- The table -----------------------------------------------------------------------------
python3 - "$results" "$out/footprint.md" "$quick" <<'PY' | tee "$out/table.md"
import os, sys
results, footprint, quick = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
r, interfaces, rss, p95 = {}, {}, {}, {}
for line in open(results):
    f = line.split()
    if f[0] == "percentile":
        p95[f[1]] = float(f[3])
    elif f[0] == "result":
        r[f[1]] = dict(median=float(f[2]), min=float(f[3]), max=float(f[4]), n=int(f[5]))
    elif f[0] == "interfaces":
        interfaces[f[1]] = int(f[2])
    elif f[0] == "rss":
        rss[f[1]] = int(f[2])

def t(us):
    return "%.0f µs" % us if us < 1000 else "%.2f ms" % (us / 1000) if us < 1e6 else "%.2f s" % (us / 1e6)

rows = []
def row(number, what, reference, key, ref, n="", goal="", per=None):
    a, b = r[key], r[ref]
    per_text = "%.0f / %.0f µs" % (a["median"] / per, b["median"] / per) if per else ""
    rows.append("| %s | %s | %s | %s | %s | %s–%s | %s | %s | **%.2f×** | %s |" % (
        number, what, reference, n, t(a["median"]), t(a["min"]), t(a["max"]), per_text, t(b["median"]),
        a["median"] / b["median"], goal))

sizes = sorted(int(k[1:]) for k in interfaces if k.startswith("n"))
biggest = sizes[-1]
for n in sizes:
    m = interfaces["n%d" % n]
    goal = "≤ 1.0×, linear" if n == biggest else ""
    row("1a", "`FindReader()`", "hidapi: enumerate, match, open", "n%d/find" % n, "n%d/hidapi" % n, "%d+1" % n, "", m)
    row("1a", "`OpenReader()` + close", "hidapi: enumerate, match, open", "n%d/open" % n, "n%d/hidapi" % n, "%d+1" % n, "", m)
    row("1a", "find and open", "hidapi: enumerate, match, open", "n%d/find+open" % n, "n%d/hidapi" % n, "%d+1" % n, goal, m)
    if "n%d/floor" % n in r:
        for key, what in (("find", "`FindReader()`"), ("open", "`OpenReader()` + close")):
            row("1a", what, "floor: the least walk, open + ids + close of each interface to the reader",
                "n%d/%s" % (n, key), "n%d/floor" % n, "%d+1" % n, "", m)
for n in sorted(int(k[1:]) for k in interfaces if k.startswith("l")):
    row("1c", "`readerctl list`, whole process, a reader of two interfaces", "hidapi enumerate + match, whole process",
        "l%d/readerctl-list" % n, "l%d/hidapi-list" % n, "%d+2" % n, "", interfaces["l%d" % n])
    if "l%d/start" % n in r:
        row("1c", "`readerctl list`, whole process, a reader of two interfaces",
            "floor: a process start with the same libraries, nothing done", "l%d/readerctl-list" % n, "l%d/start" % n,
            "%d+2" % n)
        row("1c", "`ListReaders()` in process, access told", "floor: the least listing in sysfs, the configuration interface opened and closed",
            "l%d/listing" % n, "l%d/floor" % n, "%d+2" % n, "", interfaces["l%d" % n])
for kind in ("feature", "report"):
    row("2a", "Settings on a %s reader: `OpenReader` + `SendConfig` + close" % kind,
        "the same walk by plain system calls: directory read, open + ids + close of the interface before, open + ids + reports + close of the reader",
        "%s/operation" % kind, "%s/walk" % kind, "1+1")
    if "%s/floor" % kind in r:
        row("2a", "Settings on a %s reader: `OpenReader` + `SendConfig` + close" % kind,
            "floor: the same walk, and the descriptor of the interface taken asked whether it can take the configuration (a feature report; an output report long enough, no keyboard's)",
            "%s/operation" % kind, "%s/floor" % kind, "1+1", "≤ 1.1×")
    row("2a", "Settings on a %s reader: `OpenReader` + `SendConfig` + close" % kind,
        "open of the known node, same reports by ioctl/write, close", "%s/operation" % kind, "%s/raw" % kind, "1+1")
if "set-all" in r:
    a, b = r["set-all"], r["replay-all"]
    rows.append("| 2c | `readerctl set --all`, 32 report readers of two interfaces: %.0f readers/s | 32 × the reference sequence on the configuration interfaces, one process: %.0f readers/s | 32 | %s | %s–%s | | %s | **%.2f×** throughput | |" % (
        32e6 / a["median"], 32e6 / b["median"], t(a["median"]), t(a["min"]), t(a["max"]), t(b["median"]),
        b["median"] / a["median"]))
    for prefix, how in (("", ""), ("kept/", ", the translated code kept from process to process (no address randomisation)")):
        if prefix + "floor-all" not in r:
            continue
        c = r[prefix + "floor-all"]
        for key, what in (("set-all", "`readerctl set --all`"), ("set-all-unrecorded", "`readerctl set --all --no-history`")):
            if prefix + key not in r:
                continue
            a = r[prefix + key]
            rows.append("| 2c | %s, 32 report readers of two interfaces%s: %.0f readers/s | floor: the least sysfs listing, then per reader open, ids, keyboard check, the reports, close, one process: %.0f readers/s | 32 | %s | %s–%s | | %s | **%.2f×** throughput | %s |" % (
                what, how, 32e6 / a["median"], 32e6 / c["median"], t(a["median"]), t(a["min"]), t(a["max"]),
                t(c["median"]), c["median"] / a["median"], "≥ 0.9×" if key == "set-all" and not prefix else ""))
else:
    rows.append("| 1c, 2c | `readerctl` | | | pending: no `readerctl` in this build | | | | | |")
for key, what, n in (("watch-alone", "one reader, no other HID interface", "1"),
                     ("watch-beside-60", "one reader at a time beside 60 other HID interfaces", "60+2"),
                     ("watch-burst-32", "32 readers plugged in at once", "32×2")):
    if key in r:
        a = r[key]
        rows.append("| W | `readerctl watch`: node usable to \"configured\", %s; 95th percentile %s | goal | %s | %s | %s–%s | | 50 ms at the 95th percentile | **%.2f×** | ≤ 1.0× |" % (
            what, t(p95[key]), n, t(a["median"]), t(a["min"]), t(a["max"]), p95[key] / 50000))
hid_only = "qt/form" not in r
if not hid_only:
    row("3", "Linux form (Qt offscreen), start to painted", "the same 28 controls made directly with Qt widgets", "qt/form", "qt/direct", "", "≤ 1.1×")
    row("3", "Linux form (Qt offscreen), start to painted", "empty `QDialog`, same size", "qt/form", "qt/empty")
    row("3", "`TEVO-demo.exe` under wine, start to painted", "the same template by `DialogBoxIndirectParamW`, no framework", "wine/form", "wine/direct", "", "≤ 1.1×")
    row("3", "`TEVO-demo.exe` under wine, start to painted", "empty Win32 dialog, same size", "wine/form", "wine/empty")

print("| Row | Measured | Reference | N | Median | Min–max | Per interface (ours / ref.) | Ref. median | Ratio | Goal |")
print("|---|---|---|---:|---:|---|---:|---:|---:|---|")
print("\n".join(rows))
print()
print("Samples: rows 1, %d rounds; row 2, %d operations%s%s." % (
    r["n%d/find" % biggest]["n"], r["report/operation"]["n"],
    "" if hid_only else "; row 3, %d and %d processes" % (r["qt/form"]["n"], r["wine/form"]["n"]),
    " (quick mode: the figures only show that the suite runs)" if quick else ""))
if not hid_only:
    print()
    print(open(footprint).read().rstrip())
    print()
    print("Peak resident memory: Linux form once painted %.1f MB%s." % (rss["linux-form"] / 1024,
          "; `readerctl list` (in the guest, one reader) %.1f MB" % (rss["readerctl-list"] / 1024) if "readerctl-list" in rss else ""))
PY
