#!/bin/sh
# What an inversion calls in each iteration beside the peer's same operations:
# objective_against_anchor.sh with WHAT iteration.
#
#   bench/apply_against_anchor.sh BENCH_BUILD_DIR ANCHOR_SCRIPT [RUNS]
exec "$(dirname "$0")/objective_against_anchor.sh" "$1" "$2" "${3:-3}" iteration
