#!/usr/bin/env bash
# Builds the benchmarks in a Release tree and runs them one after another;
# each prints its comparisons with their ratios and goals.
#
#   bash bench/run.sh [callback] [split] [denormals] [free] [jack] [servers] [back]
#                                                                    (default: all)
#
# Extra words for every benchmark, such as --rounds=N, go in BENCH_ARGS.
# The machine may be shared: run nothing heavy beside it, and read the spread
# that each benchmark prints beside its medians.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
"$root/bench/setup.sh" >/dev/null

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEPHRA_BUILD_BENCHMARKS=ON \
  -DZEPHRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
selected=("$@")
[ "${#selected[@]}" -gt 0 ] || selected=(callback split denormals free jack servers back)
read -r -a extra <<<"${BENCH_ARGS:-}"
status=0
for name in "${selected[@]}"; do
  echo
  case "$name" in
    callback) "$build/bench/bench_callback" "${extra[@]}" || status=1 ;;
    split) "$build/bench/bench_ceiling_callback" "${extra[@]}" || status=1 ;;
    denormals) "$build/bench/bench_denormals" "${extra[@]}" || status=1 ;;
    free | jack | servers) "$build/bench/host_bench" "$name" "${extra[@]}" || status=1 ;;
    back) "$build/bench/bench_device_back" "${extra[@]}" || status=1 ;;
    *) echo "unknown benchmark: $name (callback, split, denormals, free, jack, servers, back)"; status=2 ;;
  esac
done
exit "$status"
