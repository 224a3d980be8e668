#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for SECONDS seconds
# (default 15) on a scratch copy of its seed corpus. Any finding (a crash, a
# sanitizer report, a timeout or running out of memory) fails the script and
# leaves the input that caused it in build/fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-15}"
build="$root/build/fuzz"
CXX=clang++ cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
mkdir -p "$build/findings"
status=0
for dir in "$root"/fuzz/corpus/*/; do
  name="$(basename "$dir")"
  work="$(mktemp -d)"
  cp "$dir"/* "$work"/
  if "$build/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -close_fd_mask=3 \
      -artifact_prefix="$build/findings/$name-" "$work" > "$build/$name.log" 2>&1; then
    echo "fuzz_$name: $(grep -E '^Done|DONE' "$build/$name.log" | tail -n 1)"
  else
    echo "fuzz_$name: FINDING"
    tail -n 40 "$build/$name.log"
    status=1
  fi
  rm -rf "$work"
done
exit $status
