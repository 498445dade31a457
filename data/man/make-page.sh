#!/usr/bin/env bash
# Makes one manual page from a program's --help:
#   data/man/make-page.sh PROGRAM VERSION NAME-LINE PAGE
# writes PAGE (NAME.1) and PAGE.gz. The usage lines that open the --help ("usage: quillon ...",
# further forms indented under it, a long form wrapped onto indented lines) are handed to
# help2man in the "Usage:" / "or:" form it makes the SYNOPSIS of. help2man turns the
# "Exit codes:" block that ends the --help into a subsection of the description; here it
# becomes the page's own EXIT STATUS section, which runs to the end of the page as the block
# runs to the end of the --help.
set -euo pipefail
program=$1 version=$2 name_line=$3 page=$4
name=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only standard output is read: a sanitizer build may write to standard error.
"$program" --help 2>/dev/null | awk -v name="$name" '
    NR == 1 && sub(/^[Uu]sage: +/, "") { usage = 1; line = $0; next }
    usage && /^ +/ {
      text = $0; sub(/^ +/, "", text)
      if (index(text, name " ") == 1) { forms[++n] = line; line = text } else line = line " " text
      next
    }
    usage { forms[++n] = line; usage = 0
            print "Usage: " forms[1]; for (i = 2; i <= n; ++i) print "   or: " forms[i] }
    { print }' >"$work/help.txt"
grep -qx 'Exit codes:' "$work/help.txt" || { echo "$name --help has no \"Exit codes:\" block" >&2; exit 1; }

# help2man runs "NAME --help"; this stand-in prints the text read above.
mkdir "$work/bin"
printf '#!/bin/sh\ncat "%s"\n' "$work/help.txt" >"$work/bin/$name"
chmod +x "$work/bin/$name"
help2man --no-info --section=1 --name="$name_line" --version-string="$name $version" \
  --source="Quillon $version" --manual="Quillon Manual" --output="$work/page.1" "$work/bin/$name"

grep -qx '\.SS "Exit codes:"' "$work/page.1" || { echo "$name: help2man made no Exit codes subsection" >&2; exit 1; }
mkdir -p "$(dirname "$page")"
sed 's/^\.SS "Exit codes:"$/.SH "EXIT STATUS"/' "$work/page.1" >"$page"
gzip -9 -n -c "$page" >"$page.gz"
