#!/bin/sh
# The objective at 1000 x 500 cells beside a peer's same work on the same
# matrices, run alternately so that both see the same load on the machine.
#
#   bench/objective_against_anchor.sh BENCH_BUILD_DIR ANCHOR_SCRIPT [RUNS [WHAT]]
#
# WHAT is build (the default): the first build of a fresh process with the
# fill of its results, and the build after the last one was freed; or
# iteration: apply_wtw (with the streaming floor of its bytes),
# model_norm_components and the quadratic form of the sum with the dipping
# background, each the median of 41 calls.
#
# ANCHOR_SCRIPT is a Python program that prints its own times; it is run with
# the system's python3. Pin the whole script to one core (taskset -c N) to
# keep both on the same one.
#
# Each run is framed by the speed of the core (core_speed, a chain of
# dependent steps, before and after): where the host shares the core with
# other work, that figure moves, and the run's times with it. Compare the
# peer and the library within runs whose two speeds are alike.
set -eu
build=$1
anchor=$2
runs=${3:-3}
what=${4:-build}
core_speed() {
  "$build/bench/bench_objective" --benchmark_filter=core_speed 2>/dev/null | grep '^BM_'
}
i=1
while [ "$i" -le "$runs" ]; do
  echo "== run $i: $(uptime)"
  core_speed
  if [ "$what" = iteration ]; then
    /usr/bin/python3 "$anchor"
    "$build/bench/bench_objective" \
      --benchmark_filter='(apply_wtw|model_norm_components|quadratic_form)/mesh:2/dip:1' 2>/dev/null | grep '^BM_'
  else
    /usr/bin/python3 "$anchor" | grep 1000x500
    # Each measure in a benchmark process of its own, so that none inherits
    # the allocator's state from another.
    for measure in fresh_process 'build_model_objective/'; do
      "$build/bench/bench_objective" --benchmark_filter="$measure.*mesh:2" 2>/dev/null | grep '^BM_'
    done
  fi
  core_speed
  i=$((i + 1))
done
