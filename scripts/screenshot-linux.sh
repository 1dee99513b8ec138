#!/usr/bin/env bash
# Draws the form of the Linux demo program, with a simulated reader of each kind,
# into docs/linux-feature-reader.png and docs/linux-report-reader.png. Needs no
# display; installs what it needs on a fresh Debian 12 machine.
set -euo pipefail
source "$(dirname "$0")/linux-desktop.sh"

desktop_build_programs
mkdir -p "$repo/docs"
for kind in feature report; do
    "$desktop_bin/usb-reader-tool-snapshot" "$repo/docs/linux-$kind-reader.png" "$kind"
    echo "Wrote docs/linux-$kind-reader.png"
done
