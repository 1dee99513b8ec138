#!/bin/sh
# The station service's unit as systemd reads it, without starting it: no setting
# that systemd does not know, and an exposure level of OK or better by
# `systemd-analyze security`, whose figure it prints. The guest of
# scripts/test-station.sh measures the running service the same way. Skipped (status
# 77) where systemd-analyze is missing.
#
# Usage: station_unit_test.sh UNIT-FILE
set -eu
unit=$1
command -v systemd-analyze >/dev/null 2>&1 || { echo "skipped: no systemd-analyze"; exit 77; }
report=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1) || true
level=$(printf '%s\n' "$report" | sed -n 's/^→ Overall exposure level for readerctl-station\.service: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p')
echo "exposure: ${level:-none}"
case "$level" in
    *" PERFECT" | *" SAFE" | *" OK") ;;
    *) printf '%s\n' "$report"; echo "FAIL: the unit's exposure is not OK or better"; exit 1 ;;
esac
# Keys in the wrong section or misspelt are ignored by systemd, with a warning.
unknown=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -i 'unknown\|ignoring' || true)
[ -z "$unknown" ] || { echo "$unknown"; echo "FAIL: systemd ignores some of the unit"; exit 1; }
echo "ok"
