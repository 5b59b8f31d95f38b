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
# Applets: Vistrel starts the ones in lib/quorvant/Applets on its first run
# and those set to start on their own; others may be started here.
# Clockglance starts on its own once Vistrel knows it; a database from
# before it was built does not, so it is started here when Vistrel has not.
applets=build/normal/lib/quorvant/Applets
if [ -x "$applets/Clockglance" ] && [ -x "$bin/Vistrel" ]; then
  for _ in $(seq 50); do
    pgrep -f "$applets/Clockglance" >/dev/null && break
    sleep 0.2
  done
  pgrep -f "$applets/Clockglance" >/dev/null || { "$applets/Clockglance" & pids+=($!); started+=(Clockglance); }
fi

if [ ${#started[@]} -eq 0 ]; then
  echo "Built the suite's libraries; no program of the suite is ready to start yet."
  exit 0
fi

echo "Started: ${started[*]} (Ctrl+C ends them)"
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM EXIT
wait
