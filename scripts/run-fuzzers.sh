#!/usr/bin/env bash
# Runs every fuzz target of a build for a while, each from the seed corpus in the checkout.
# Usage: scripts/run-fuzzers.sh BUILD_DIR [SECONDS_EACH]
# New inputs go to BUILD_DIR/fuzz-corpus/<name> (the seeds in tests/fuzz/corpus stay as they
# are); a crash leaves its input in BUILD_DIR/fuzz-crashes/<name> and fails the run.
set -euo pipefail
build=${1:?build folder}
seconds=${2:-20}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
status=0
shopt -s nullglob
targets=("$build"/tests/fuzz/fuzz_*)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "run-fuzzers: no fuzz targets in $build/tests/fuzz (configure with: cmake --preset fuzz)" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target"); name=${name#fuzz_}
  corpus="$build/fuzz-corpus/$name"; crashes="$build/fuzz-crashes/$name"
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "$corpus" "$source_dir/tests/fuzz/corpus/$name" \
      > "$build/fuzz-$name.log" 2>&1; then
    echo "run-fuzzers: $name failed; see $build/fuzz-$name.log and $crashes" >&2
    tail -n 40 "$build/fuzz-$name.log" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$build/fuzz-$name.log" || true
  fi
done
exit $status
