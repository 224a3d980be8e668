#!/bin/sh
# The objective build at 1000 x 500 cells beside a peer's assembly of the
# same matrices, run alternately so that both see the same load on the
# machine: the first build of a fresh process with the fill of its results,
# and the build after the last one was freed.
#
#   bench/objective_against_anchor.sh BENCH_BUILD_DIR ANCHOR_SCRIPT [RUNS]
#
# ANCHOR_SCRIPT is a Python program that prints its own build times; it is
# run with the system's python3.
set -eu
build=$1
anchor=$2
runs=${3:-3}
i=1
while [ "$i" -le "$runs" ]; do
  echo "== run $i: $(uptime)"
  /usr/bin/python3 "$anchor" | grep 1000x500
  # Each measure in a benchmark process of its own, so that none inherits
  # the allocator's state from another.
  for measure in fresh_process 'build_model_objective/'; do
    "$build/bench/bench_objective" --benchmark_filter="$measure.*mesh:2" 2>/dev/null | grep '^BM_'
  done
  i=$((i + 1))
done
