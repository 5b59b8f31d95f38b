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
      -DSUITE_UNITY_BUILD=ON -DSUITE_UNITY_REVERSED=ON -DSUITE_TESTS=programs >/dev/null
cmake --build build/normal -j "$(nproc)"

# Programs of this build tree run by this user: the ones started here and
# those Vistrel and Facsimor started in turn (the profiler for its profile
# selector, the applets, Facsimor), which run detached from this script.
tree_programs() {
  local pid exe
  for pid in $(pgrep -u "$(id -u)" .); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    case "$exe" in
      "$tree/bin/"* | "$tree/lib/quorvant/"*) echo "$pid" ;;
    esac
  done
}

wait_for_tree() {
  for _ in $(seq "$1"); do
    [ -z "$(tree_programs)" ] && return 0
    sleep 0.2
  done
  return 1
}

stop_all() {
  trap - INT TERM EXIT
  kill -TERM "${pids[@]}" 2>/dev/null || true
  # Each program gets a moment to end cleanly (settings written, devices let
  # go), most of them as Vistrel ends; then the rest is asked, and what still
  # runs after that is ended for good.
  wait_for_tree 15 && return 0
  local left
  left=$(tree_programs)
  [ -n "$left" ] && { kill -TERM $left 2>/dev/null || true; }
  wait_for_tree 50 && return 0
  left=$(tree_programs)
  if [ -n "$left" ]; then
    echo "Still running after 13 seconds, killed: $(for pid in $left; do basename "$(readlink "/proc/$pid/exe" 2>/dev/null)"; done | tr '\n' ' ')" >&2
    kill -KILL $left 2>/dev/null || true
  fi
}

tree=$(cd build/normal && pwd -P)
# Set before the first start: a Ctrl+C while the applets are looked for
# ends what has started so far.
trap stop_all INT TERM EXIT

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
wait
