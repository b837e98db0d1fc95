#!/usr/bin/env bash
# libremfile.so exports exactly what remfile.h declares with REMFILE_API
# (its entries and ftperrno), nothing else: no C++ symbols of the
# implementation, no helpers. The list is read from the header itself, so
# an entry declared and not exported, or exported and not declared, fails.
# Usage: exports_test.sh path/to/libremfile.so path/to/remfile.h
set -euo pipefail
lib=$1
header=$2
# The declared name is the last word before the "(" of a function or the
# ";" of a variable on the REMFILE_API line.
want=$(grep -oP '^REMFILE_API\b[^(;]*?\K\b\w+(?=\s*[(;])' "$header" | sort | tr '\n' ' ')
declared=$(grep -c '^REMFILE_API' "$header")
if [[ -z $want ]] || (($(wc -w <<<"$want") != declared)); then
  echo "cannot read the $declared REMFILE_API declarations of $header (read: $want)"
  exit 1
fi
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBVW]$/ { print $3 }' | grep -v '^_' | sort | tr '\n' ' ')
if [[ $got != "$want" ]]; then
  echo "exports differ from $header"
  echo " got:  $got"
  echo " want: $want"
  exit 1
fi
echo "exports ok: $(wc -w <<<"$want") names, as remfile.h declares"
