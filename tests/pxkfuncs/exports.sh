#!/bin/sh
# The shared library exports the handlers by their upper-case names and
# nothing else: the defined dynamic symbols are exactly the 18 names.
# Usage: exports.sh path/to/libpxkfuncs.so
set -eu
lib=$1
allowed="PXK_LOADFUNCS PXK_DROPFUNCS PXK_VERSION PXK_VERSIONREXX PXK_TYPES PXK_ISBPPSUPPORTED
PXK_FILEPAGES PXK_FILETYPE PXK_FILEHEADER PXK_FILEPALETTE PXK_FILEDATA PXK_FILEWRITE
PXK_SCALEALGORITHMS PXK_SCALEISSUPPORTED PXK_SCALE PXK_REFLECT PXK_ROTATE PXK_PALETTEDATATO24BPP"
required=$allowed
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
status=0
for s in $symbols; do
  case " $(echo $allowed) " in
    *" $s "*) ;;
    *) echo "FAIL: unexpected export $s"; status=1 ;;
  esac
done
for s in $required; do
  echo "$symbols" | grep -qx "$s" || { echo "FAIL: $s is not exported"; status=1; }
done
[ $status -eq 0 ] && echo "exports: $(echo "$symbols" | wc -w) symbols, all handlers"
exit $status
