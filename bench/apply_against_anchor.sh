#!/bin/sh
# What an inversion calls in each iteration, at 1000 x 500 cells with the
# dipping background, beside a peer's same operations on the same objective,
# run alternately so that both see the same load on the machine: apply_wtw
# (with the streaming floor of its bytes), model_norm_components and the
# quadratic form of the sum, each the median of 41 calls.
#
#   bench/apply_against_anchor.sh BENCH_BUILD_DIR ANCHOR_SCRIPT [RUNS]
#
# ANCHOR_SCRIPT is a Python program that prints its own times; it is run with
# the system's python3. Pin the whole script to one core (taskset -c N) to
# keep both on the same one.
set -eu
build=$1
anchor=$2
runs=${3:-3}
i=1
while [ "$i" -le "$runs" ]; do
  echo "== run $i: $(uptime)"
  /usr/bin/python3 "$anchor"
  "$build/bench/bench_objective" --benchmark_filter='(apply_wtw|model_norm_components|quadratic_form)/mesh:2/dip:1' \
    2>/dev/null | grep '^BM_'
  i=$((i + 1))
done
