#!/usr/bin/env bash
# Runs each fuzz target of the `fuzz` build for a bounded time:
#   fuzz/run.sh [seconds per target, default 60]
# Seeds come from the project's fixtures; what a run finds new is kept in
# build/fuzz/corpus/<target>/, and an input that fails is written to
# build/fuzz/artifacts/ and ends the script with a failure. Copy such an input
# into fuzz/corpus/<target>/ once it is fixed, so every build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds/obj" "$seeds/center" "$build/artifacts"

# An OBJ seed with the first MTL file of its folder after a NUL, as the
# compressor's targets split their input.
n=0
while IFS= read -r -d '' obj; do
  n=$((n + 1))
  mtl=$(find "$(dirname "$obj")" -maxdepth 1 -name '*.mtl' | sort | head -n 1)
  { cat "$obj"; if [[ -n "$mtl" ]]; then printf '\0'; cat "$mtl"; fi; } > "$seeds/obj/seed$n"
  cp "$obj" "$seeds/center/seed$n"
done < <(find tests/cli example -name '*.obj' -size -64k -print0 | sort -z)

status=0
for target in obj_reader_fuzz compress_fuzz center_fuzz optimize_fuzz; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  seed_dir=$seeds/obj
  [[ $target == center_fuzz || $target == optimize_fuzz ]] && seed_dir=$seeds/center
  # Each input has this long. The optimiser's target makes up to 32768
  # triangles of a short input and compares with the slow literal algorithm
  # only small ones: an input that takes it longer is one that makes the
  # optimiser slow.
  max_len=8192
  timeout=20
  [[ $target == optimize_fuzz ]] && max_len=4096 && timeout=5
  echo "== $target: $seconds s"
  # The targets write fuzz.mtl into the working folder.
  (cd "$build" && "fuzz/$target" -max_total_time="$seconds" -dict=../../fuzz/obj.dict -max_len=$max_len \
      -rss_limit_mb=2048 -timeout=$timeout -print_final_stats=1 -artifact_prefix=artifacts/ \
      "corpus/$target" "seeds/${seed_dir##*/}" "../../fuzz/corpus/$target" 2>&1 |
      grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::new_units_added|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)' ) ||
    status=1
  if compgen -G "$build/artifacts/*" > /dev/null; then status=1; fi
done
exit $status
