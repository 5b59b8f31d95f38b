#!/usr/bin/env bash
# Builds the suite and starts it from the build tree: the display manager
# with two emulated LCDs (it starts the emulator Facsimor itself), then the
# other programs as far as they exist.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
# The same build as the test command's normal one (scripts/test.sh), so the
# two commands share build/normal.
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_LINE_DEBUG_INFO=ON \
      -DSUITE_UNITY_BUILD=ON -DSUITE_TESTS=programs >/dev/null
cmake --build build/normal -j "$(nproc)"

bin=build/normal/bin
started=()
pids=()
start() {
  local program=$1
  shift
  if [ -x "$bin/$program" ]; then
    "$bin/$program" "$@" &
    pids+=($!)
    started+=("$program")
  fi
}

# Vistrel starts Facsimor with one monochrome and one colour LCD.
start Vistrel --emulate
# The profiler.
start HalvexZentrik
# Applets: Vistrel starts the ones in lib/quorvant/Applets (and its "Color
# Only" folder) on its first run and those set to start on their own; a
# database from before an applet was built does not, so every applet program
# Vistrel has not started after a moment is started here.
applets="$PWD/build/normal/lib/quorvant/Applets"
if [ -x "$bin/Vistrel" ]; then
  for program in "$applets"/* "$applets/Color Only"/*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    for _ in $(seq 50); do
      pgrep -f "$program" >/dev/null && break
      sleep 0.2
    done
    if ! pgrep -f "$program" >/dev/null; then
      "$program" &
      pids+=($!)
      started+=("$(basename "$program")")
    fi
  done
fi

if [ ${#started[@]} -eq 0 ]; then
  echo "Built the suite's libraries; no program of the suite is ready to start yet."
  exit 0
fi

echo "Started: ${started[*]} (Ctrl+C ends them)"
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM EXIT
wait
