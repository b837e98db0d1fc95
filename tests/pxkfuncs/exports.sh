#!/bin/sh
# The shared library exports exactly the names of the global: part of its
# version script (the handlers by their upper-case names) and nothing else.
# That the version script holds every row of the function table is the
# function table test's to check.
# Usage: exports.sh path/to/libpxkfuncs.so path/to/exports.map
set -eu
lib=$1
map=$2
allowed=$(sed -n '/global:/,/local:/p' "$map" | sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p')
[ -n "$allowed" ] || { echo "FAIL: no global names read from $map"; exit 1; }
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
status=0
for s in $symbols; do
  case " $(echo $allowed) " in
    *" $s "*) ;;
    *) echo "FAIL: unexpected export $s"; status=1 ;;
  esac
done
for s in $allowed; do
  echo "$symbols" | grep -qx "$s" || { echo "FAIL: $s is not exported"; status=1; }
done
[ $status -eq 0 ] && echo "exports: $(echo "$symbols" | wc -w) symbols, the $(echo "$allowed" | wc -w) of $map"
exit $status
