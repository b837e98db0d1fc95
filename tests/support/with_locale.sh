#!/usr/bin/env bash
# with_locale.sh LOCALE COMMAND [ARGS...]
#
# Runs COMMAND with LOCALE (e.g. tr_TR.UTF-8) available to it. When the
# system has the locale, COMMAND runs as it is. Otherwise the locale is
# compiled with localedef into a temporary folder that LOCPATH points
# COMMAND to, and removed afterwards, so the machine is left as it was (no
# locale-gen, no root needed). Where even that is impossible (no localedef
# or no locale sources: the Debian package "locales" is missing) the test
# is skipped: exit status 77, with the reason on stderr.
set -euo pipefail
want=$1
shift
# locale -a lists "tr_TR.utf8" for "tr_TR.UTF-8".
normal=$(echo "$want" | sed -e 's/\.UTF-8$/.utf8/I')
if locale -a 2>/dev/null | grep -qix -e "$want" -e "$normal"; then
  exec "$@"
fi
lang=${want%%.*}
charset=${want#*.}
if ! command -v localedef >/dev/null || [[ ! -e /usr/share/i18n/locales/$lang ]]; then
  echo "skipped: locale $want is not installed and cannot be built here (package locales missing)" >&2
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/locale.XXXXXX")
trap 'rm -rf "$dir"' EXIT
if ! localedef -i "$lang" -f "$charset" "$dir/$want" 2>/dev/null && [[ ! -e $dir/$want/LC_CTYPE ]]; then
  echo "skipped: localedef could not build $want" >&2
  exit 77
fi
status=0
LOCPATH=$dir "$@" || status=$?
exit "$status"
