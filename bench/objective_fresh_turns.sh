#!/bin/sh
# The first build of a fresh process at 1000 x 500 cells, with and without
# the dipping background, beside the floor of writing the bytes it keeps
# into fresh memory taken as the library takes it, and beside a peer's same
# build, all by turns so that each sees the same load on the machine.
#
#   bench/objective_fresh_turns.sh FRESH_BUILD_PROGRAM [ROUNDS [PAUSE [ANCHOR]]]
#
# FRESH_BUILD_PROGRAM is objective_fresh_build (of any build of the library,
# so that two builds can be compared by turns as well). Each measure is a
# process of its own; with PAUSE (seconds, default 0) each one starts after
# that pause, as a build does that an inversion program runs after other
# work: on some hosts memory freed for a few seconds goes back to the host,
# and taking it again costs more. ANCHOR is a Python program printing its
# own best of three (run with the system's python3), or empty to skip it.
# Prints each round and then the medians: build and floor in ms, build per
# floor, the build's peak memory per byte kept, and the peer's time per
# build. Pin the script to one core (taskset -c N).
set -eu
prog=$1
rounds=${2:-5}
pause=${3:-0}
anchor=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
results=$work/results
: >"$results"
r=1
while [ "$r" -le "$rounds" ]; do
  peer0=0
  peer1=0
  if [ -n "$anchor" ]; then
    peer=$(/usr/bin/python3 "$anchor" | grep '1000x500')
    peer0=$(echo "$peer" | awk '/dip=0.0/ {print $4}')
    peer1=$(echo "$peer" | awk '/dip=0.5/ {print $4}')
  fi
  for dip in 0 1; do
    sleep "$pause"
    out=$("$prog" build 1000 500 "$dip")
    ns=${out%% *}
    rest=${out#* }
    peak=${rest##* }
    bytes=${rest% *}
    kept=$(echo "$bytes" | awk '{s = 0; for (i = 1; i <= NF; i++) s += $i; print s}')
    sleep "$pause"
    # shellcheck disable=SC2086
    floor=$("$prog" fill-blocks $bytes)
    if [ "$dip" = 0 ]; then p=$peer0; else p=$peer1; fi
    echo "$dip $ns $floor $peak $kept $p" >>"$results"
    echo "round $r dip $dip: build $(echo "$ns" | awk '{printf "%.1f", $1 / 1e6}') ms," \
      "floor $(echo "$floor" | awk '{printf "%.1f", $1 / 1e6}') ms," \
      "kept $(echo "$kept" | awk '{printf "%.1f", $1 / 1e6}') MB, peak $(echo "$peak $kept" | awk '{printf "%.3f", $1 / $2}') x kept," \
      "peer $p ms"
  done
  r=$((r + 1))
done
for dip in 0 1; do
  awk -v dip="$dip" '
    $1 == dip { n++; b[n] = $2 / 1e6; f[n] = $3 / 1e6; q[n] = $4 / $5; p[n] = $6 }
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
      mb = median(b, n); mf = median(f, n); mq = median(q, n); mp = median(p, n)
      printf "median dip %d: build %.1f ms, floor %.1f ms, build/floor %.2f, peak/kept %.3f", dip, mb, mf, mb / mf, mq
      if (mp > 0) printf ", peer %.1f ms, peer/build %.2f", mp, mp / mb
      printf "\n"
    }' "$results"
done
