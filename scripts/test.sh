#!/usr/bin/env bash
# Installs what the tests need, builds into build/ with the tests on and runs
# the whole suite. A run that finds no test fails (--no-tests=error).
#   scripts/test.sh                 normal build in build/
#   scripts/test.sh --sanitize      AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan          ThreadSanitizer build in build-tsan/, the tests of threads only
# JOBS=n caps the parallel build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
deps_install test

dir=build
opts=(-DBUILD_TESTING=ON)
select=()
runner=()
if [[ ${1:-} == --sanitize ]]; then
  dir=build-asan
  opts+=(-DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
elif [[ ${1:-} == --tsan ]]; then
  dir=build-tsan
  opts+=(-DSANITIZE=thread -DCMAKE_BUILD_TYPE=Debug)
  select=(-L threads)
  # ThreadSanitizer needs its fixed address ranges free; with address space
  # randomisation a library sometimes lands in them and a test process dies
  # at start ("ThreadSanitizer failed to allocate"). The tests of threads run
  # with randomisation off for their own processes only.
  if command -v setarch > /dev/null; then
    runner=(setarch "$(uname -m)" -R)
  fi
fi
scripts/build.sh "$dir" "${opts[@]}"
log=$dir/Testing/test-summary.log
mkdir -p "$dir/Testing"
status=0
"${runner[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "${JOBS:-$(nproc)}" --timeout 600 "${select[@]}" \
  2>&1 | tee "$log" || status=$?
# A ThreadSanitizer process now and then cannot map its shadow memory and
# dies before it has checked anything ("ThreadSanitizer failed to
# allocate"). Only when that is the sole kind of failure, and no race was
# reported, are the failed tests run once more.
if ((status != 0)) && [[ $dir == build-tsan ]] &&
  grep -q 'ThreadSanitizer failed to allocate' "$log" && ! grep -q 'WARNING: ThreadSanitizer' "$log"; then
  echo "=== ThreadSanitizer could not start in some tests; running the failed tests once more"
  status=0
  "${runner[@]}" ctest --test-dir "$dir" --output-on-failure --rerun-failed --timeout 600 \
    2>&1 | tee -a "$log" || status=$?
fi
echo
# ctest's own tally line, e.g. "100% tests passed, 0 tests failed out of 812".
tally=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
if [[ -z $tally ]]; then
  echo "=== Summary ($dir): ctest ran no tests or stopped early (exit $status)"
  ((status != 0)) || status=1
elif ((status == 0)); then
  # ctest counts a skipped test (one that cannot run here) as passed.
  skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)
  if ((skipped > 0)); then
    echo "=== Summary ($dir): $tally; $skipped of them skipped (listed above)"
  else
    echo "=== Summary ($dir): $tally; none skipped"
  fi
else
  echo "=== Summary ($dir): FAILED: $tally (list above)"
fi
exit "$status"
