#!/usr/bin/env bash
# Checks the made manual pages against the programs they describe:
#   scripts/check-man-pages.sh MAN1_DIR NAME=PROGRAM [NAME=PROGRAM ...]
# For each program: NAME.1.gz is NAME.1 compressed; the page renders without a single warning
# (as man --warnings, which Debian's package checks run, renders it; groff's own warnings where
# man is missing); it has an EXIT STATUS section; and every exit code that the program's
# --help lists now under "Exit codes:" is an item of that section with the same meaning, so
# a page that was not remade after the --help changed fails.
set -euo pipefail
dir=$1; shift
status=0
fail() { echo "FAIL: $*"; status=1; }

# The page's text without its font changes and with its escaped minus signs as typed.
plain() { sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g"; }

for pair in "$@"; do
  name=${pair%%=*} program=${pair#*=}
  page="$dir/$name.1"
  if [ ! -f "$page" ] || [ ! -f "$page.gz" ]; then
    fail "$name: $page or $page.gz is missing"
    continue
  fi
  cmp -s <(gzip -dc "$page.gz") "$page" || fail "$name: $page.gz is not $page compressed"

  if command -v man >/dev/null 2>&1; then
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
               man --warnings -E UTF-8 -l -Tutf8 -Z "$page.gz" 2>&1 >/dev/null) || fail "$name: man failed"
  else
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "$name: groff failed"
  fi
  [ -z "$warnings" ] || fail "$name: rendering the page warns:"$'\n'"$warnings"

  # The EXIT STATUS section: from its heading to the next section or the end of the page.
  section=$(awk '/^\.SH /{inside = ($0 == ".SH \"EXIT STATUS\"")} inside' "$page" | plain)
  if [ -z "$section" ]; then
    fail "$name: the page has no EXIT STATUS section"
    continue
  fi

  # The --help's exit codes: in the block after "Exit codes:", each line "  CODE  meaning".
  if ! help=$("$program" --help 2>/dev/null); then
    fail "$name: $program --help failed"
    continue
  fi
  entries=$(awk '
      $0 == "Exit codes:" { inside = 1; next }
      inside && /^$/ { inside = 0 }
      inside && match($0, /^  [0-9][0-9]*( \+ [A-Z])?  +/) {
        code = substr($0, 3, RLENGTH - 2); sub(/ +$/, "", code)
        print code "\t" substr($0, RLENGTH + 1)
      }' <<<"$help")
  if [ -z "$entries" ]; then
    fail "$name: $program --help lists no exit codes under \"Exit codes:\""
    continue
  fi
  # Each is an item of the section: ".TP", the code, then the meaning's first line.
  while IFS=$'\t' read -r code meaning; do
    code=$code meaning=$meaning awk '
        prev2 == ".TP" && prev1 == ENVIRON["code"] && $0 == ENVIRON["meaning"] { found = 1 }
        { prev2 = prev1; prev1 = $0 }
        END { exit !found }' <<<"$section" ||
      fail "$name: exit code $code (\"$meaning\") of the --help is not in the page's EXIT STATUS section"
  done <<<"$entries"
done
[ "$status" -eq 0 ] && echo "manual pages valid"
exit "$status"
