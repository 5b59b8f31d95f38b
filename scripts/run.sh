#!/usr/bin/env bash
# Builds the suite and starts it from the build tree: the display manager
# with the emulated LCD, the applets and the profiler, as far as they exist.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$(nproc)"

bin=build/normal/bin
started=()
pids=()
for program in Facsimor Vistrel HalvexZentrik; do
  if [ -x "$bin/$program" ]; then
    "$bin/$program" &
    pids+=($!)
    started+=("$program")
  fi
done

if [ ${#started[@]} -eq 0 ]; then
  echo "Built the suite's libraries; no program of the suite is ready to start yet."
  exit 0
fi

echo "Started: ${started[*]} (Ctrl+C ends them)"
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM EXIT
wait
