#!/usr/bin/env bash
# What glibc's malloc tunables do for whole jobs: Regina keeps every value
# in a block of its own from malloc, and glibc maps each block above its
# mmap threshold (by default 128 KiB, rising with the blocks freed up to
# 32 MiB) afresh, so every copy of a 72 MB picture costs the kernel 72 MB
# of cleared pages. The same jobs as run.sh (one
# thread), our script only, under each GLIBC_TUNABLES setting below, the
# settings alternating run by run; best of N, and the ratio against no
# tunables (above 1: faster).
#
#   bench/jobs/tunables.sh [build-dir] [repeats]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
repeats=${2:-5}
[ -f "$build/lib/libpxkfuncs.so" ] || { echo "no $build/lib/libpxkfuncs.so: build the project first" >&2; exit 1; }
convert=/usr/bin/convert-im6.q16
command -v regina >/dev/null || { echo "regina not installed" >&2; exit 1; }
[ -x "$convert" ] || { echo "$convert not installed" >&2; exit 1; }

work=$(mktemp -d /dev/shm/bench_tunables.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$convert" -size 6000x4000 gradient:navy-orange -seed 26 -attenuate 0.4 +noise Gaussian -depth 8 "$work/in.ppm"
"$convert" "$work/in.ppm" -colorspace Gray "$work/in.pgm"
"$convert" "$work/in.ppm" -define png:compression-level=6 -define png:compression-filter=5 "$work/in.png"

# A threshold above the picture's size keeps Regina's blocks in the heap,
# where trim_threshold keeps the freed ones from going back to the kernel
# (so the next copy finds its pages already there); hugetlb=1 has glibc
# offer transparent huge pages for what it maps or grows.
settings=(
  ""
  "glibc.malloc.mmap_threshold=4294967295"
  "glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=4294967295"
  "glibc.malloc.hugetlb=1"
  "glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=4294967295:glibc.malloc.hugetlb=1"
)
jobs=(
  "rotate 90 ppm|in.ppm o.ppm - - rotate 90"
  "mirror ppm|in.ppm o.ppm - - reflect horizontal"
  "rotate 90 pgm|in.pgm o.pgm - - rotate 90"
  "png lanczos|in.png o.png - level=6 scale lanczos 1500 1000"
)

job() {
  local tunables=$1
  shift
  (cd "$work" && GLIBC_TUNABLES=$tunables PXK_THREADS=1 LD_LIBRARY_PATH="$build/lib" regina "$here/job.rexx" "$@")
}

printf 'best of %s runs, one thread, seconds (ratio against no tunables)\n' "$repeats"
for entry in "${jobs[@]}"; do
  name=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  declare -a best=()
  for _ in $(seq "$repeats"); do
    for i in "${!settings[@]}"; do
      t0=$(date +%s%N)
      job "${settings[$i]}" "${args[@]}" >/dev/null || { echo "failed: $name under ${settings[$i]}" >&2; exit 1; }
      t1=$(date +%s%N)
      us=$(((t1 - t0) / 1000))
      if [ -z "${best[$i]:-}" ] || [ "$us" -lt "${best[$i]}" ]; then best[$i]=$us; fi
    done
  done
  echo "== $name"
  for i in "${!settings[@]}"; do
    awk -v s="${settings[$i]:-(none)}" -v t="${best[$i]}" -v b="${best[0]}" \
      'BEGIN { printf "  %-85s %7.3f s (%.2f)\n", s, t / 1e6, b / t }'
  done
  unset best
done
