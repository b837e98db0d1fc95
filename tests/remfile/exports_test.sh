#!/usr/bin/env bash
# libremfile.so exports exactly its entries and ftperrno, nothing else
# (no C++ symbols of the implementation, no helpers).
set -euo pipefail
lib=$1
want="ftpappend ftpcd ftpdelete ftpdir ftperrno ftperrortext ftpfileinfo ftpget ftplastreply ftplasttransfer
ftplistinfo ftplogoff ftpls ftpmkd ftpping ftpproxy ftpput ftpputunique ftppwd ftpquote ftpquotereply ftpreget
ftprename ftpreput ftprmd ftpsetactivemode ftpsetprogress ftpsite ftpsys"
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBVW]$/ { print $3 }' | grep -v '^_' | sort | tr '\n' ' ')
want=$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ')
if [[ $got != "$want" ]]; then
  echo "exports differ"
  echo " got:  $got"
  echo " want: $want"
  exit 1
fi
echo "exports ok"
