#!/usr/bin/env bash
# Installs what the demo needs, builds into build-demo/ (its own folder, so
# it never shapes the test build in build/) and runs every demo part in
# examples/demo/ in order (each is a small script on bundled sample data).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
deps_install demo
scripts/build.sh build-demo -DBUILD_TESTING=OFF
export PATH="$PWD/build-demo/bin:$PATH"
export LD_LIBRARY_PATH="$PWD/build-demo/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# The first sentence of a part's head comment: what it shows.
what_it_shows() {
  sed -n '2,/^[^#]/{/^#/!q;s/^# *//;p}' "$1" | tr '\n' ' ' | sed 's/\([.]\)\( .*\|$\)/\1/'
}
shown=()
for part in examples/demo/*.sh; do
  [[ -e $part ]] || continue
  name=${part#examples/demo/}
  echo "=== $name ==="
  bash "$part"
  shown+=("$name: $(what_it_shows "$part")")
done
if ((${#shown[@]} == 0)); then
  echo "demo: no demo part found in examples/demo/" >&2
  exit 1
fi
echo
echo "=== Summary: ${#shown[@]} demo part(s) ran, all succeeded (programs in build-demo/bin, libraries in build-demo/lib)"
printf '  %s\n' "${shown[@]}"
