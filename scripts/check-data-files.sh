#!/usr/bin/env bash
# Checks the made desktop entry, AppStream metainfo, icon and udev rule:
#   scripts/check-data-files.sh SHARE_DIR APP_ID VENDOR_HEX
# The validators are desktop-file-validate and appstreamcli; the udev rule goes through
# udevadm verify where this udev has it, else through a syntax check of its own.
set -euo pipefail
share=$1 id=$2 vendor=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

desktop-file-validate "$share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net --pedantic "$share/metainfo/$id.metainfo.xml" || fail "metainfo"
grep -q "<modalias>usb:v${vendor^^}p\*</modalias>" "$share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not declare the maker's USB vendor ${vendor^^} as a modalias"
grep -q '<svg' "$share/icons/hicolor/scalable/apps/$id.svg" || fail "icon"

rules="$share/udev/70-quillon.rules"
if udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rules" || fail "udev rule (udevadm verify)"
else
  # Each rule: comma-separated KEY{attr}op"value" pairs; matches (==, !=) and assignments
  # (=, +=, :=), every value quoted.
  pair='[A-Z_]+(\{[A-Za-z0-9_]+\})?(==|!=|\+=|:=|=)"[^"]*"'
  while IFS= read -r line; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    [[ "$line" =~ ^$pair(,\ *$pair)*$ ]] || fail "udev rule syntax: $line"
  done <"$rules"
fi
for want in "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$vendor\", TAG+=\"uaccess\"" \
            "ATTRS{idVendor}==\"$vendor\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""; do
  grep -qF "$want" "$rules" || fail "the udev rule lacks: $want"
done
[ "$status" -eq 0 ] && echo "data files valid"
exit "$status"
