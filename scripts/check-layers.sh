#!/usr/bin/env bash
# Checks that every folder of src/ includes only the folders below it, and that nothing
# outside src/app (but the tests of the application) includes the application.
#
#   core      includes nothing else from src/
#   devices   core
#   firmware  core, devices
#   link      core
#   protocol  core, devices, firmware, link
#   families  core, devices, firmware, link, protocol
#   run       core, devices, firmware, link, protocol, families
#   app       everything
#
# Usage: check-layers.sh [PROJECT-ROOT]. Prints each violation as FILE:LINE and exits 1.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

declare -A allowed=(
  [core]=""
  [devices]="core"
  [firmware]="core devices"
  [link]="core"
  [protocol]="core devices firmware link"
  [families]="core devices firmware link protocol"
  [run]="core devices firmware link protocol families"
  [app]="core devices firmware link protocol families run"
)

status=0
violation() {
  echo "$1: $2" >&2
  status=1
}

for dir in src/*/; do
  folder=$(basename "$dir")
  if [[ -z ${allowed[$folder]+set} ]]; then
    violation "$dir" "a folder of src/ that has no place among the layers"
    continue
  fi
  while IFS=: read -r file line target; do
    [[ $target == "$folder" ]] && continue
    [[ -z ${allowed[$target]+set} ]] && continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      violation "$file:$line" "$folder/ may not include $target/"
    fi
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$dir" \
             --include='*.h' --include='*.cpp' --include='*.in' |
           sed -E 's/^([^:]+):([0-9]+):.*"([a-z_]+)\/$/\1:\2:\3/')
done

for dir in sim tools bench fuzz; do
  [[ -d $dir ]] || continue
  while IFS=: read -r file line _; do
    violation "$file:$line" "only the application and its tests may include app/"
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/' "$dir" \
             --include='*.h' --include='*.cpp' || true)
done

if [[ $status -eq 0 ]]; then echo "layers: every include points down"; fi
exit $status
