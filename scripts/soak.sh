#!/usr/bin/env bash
# Runs the whole suite on Facsimor's two emulated LCDs for a while and checks
# that it is still whole at the end:
#
#   scripts/soak.sh [--minutes N] [BUILD]
#
# In the normal build (build/normal, or BUILD, made already), on a private X
# server and session bus and a fresh temporary home: `bin/Vistrel --emulate`,
# which starts Facsimor and every applet of the build's applets folder, and
# the profiler (`--login-item`), for N minutes (10). Every 15 seconds the
# same Facsimor must still run and show both windows; at the end each window
# must show a new frame when its menu button is clicked, Vistrel's log
# must not say that the emulator connection broke nor hold a sanitizer's
# report, and Vistrel must end with status 0 on SIGTERM. The programs' output
# and a log of the suite's bus names coming and going are kept in
# BUILD/soak/ (or SOAK_OUT).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
source scripts/session.sh

args=("$@")
usage() { echo "usage: $0 [--minutes N] [BUILD]" >&2; exit 2; }
minutes=10
if [ "${1:-}" = --minutes ]; then
  [ $# -ge 2 ] || usage
  minutes=$2
  shift 2
fi
[[ $minutes =~ ^[1-9][0-9]*$ ]] || usage
[ $# -le 1 ] || usage
build=${1:-$normal_build}
case $build in /*) ;; *) build=$top/$build ;; esac
[ -x "$build/bin/Vistrel" ] && [ -x "$build/bin/Facsimor" ] || { echo "no build in $build: build it first" >&2; exit 2; }

if [ -z "${SOAK_IN_SESSION:-}" ]; then
  SOAK_IN_SESSION=1 run_in_session "$0" "${args[@]}"
  exit
fi

out=${SOAK_OUT:-$build/soak}
rm -rf "$out"
mkdir -p "$out"
home=$(mktemp -d)
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=xcb
# Facsimor's peers coming and going go to Vistrel's log with the rest.
export QT_LOGGING_RULES="${QT_LOGGING_RULES:+$QT_LOGGING_RULES;}suite.facsimor.info=true"
unset SUITE_PLUGIN_DIR SUITE_APPLET_DIR
windows=("Monochrome Facsimor 5001" "Color Facsimor 5051")
frames() { python3 "$top/scripts/lcd-windows.py" "${windows[@]}"; }

# The processes of a program of the build running in this home (others may
# run the same build meanwhile, in homes of their own).
home_programs() {
  local pid
  for pid in $(pgrep -f "^$build/${1:-}" || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$home/runtime" && echo "$pid"
  done
}

pids=()
finish() {
  local status=$?
  trap - EXIT
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
  sleep 2
  # What the suite started detached (Facsimor, the applets) in this home.
  local left
  left=$(home_programs)
  [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
  rm -rf "$home"
  exit "$status"
}
trap finish EXIT
fail() { echo "soak: FAILED: $*" >&2; echo "its output: $out" >&2; exit 1; }

# Who comes and goes on the bus, with the time.
dbus-monitor --session "type='signal',member='NameOwnerChanged',arg0namespace='com.quorvant'" \
  >"$out/bus-names.log" 2>&1 &
pids+=($!)
# A crash leaves its core in $out (where the kernel writes cores by name).
ulimit -c unlimited
cd "$out"

"$build/bin/Vistrel" --emulate >"$out/vistrel.log" 2>&1 &
vistrel=$!
pids+=("$vistrel")
"$build/bin/HalvexZentrik" --login-item >"$out/profiler.log" 2>&1 &
pids+=($!)

for _ in $(seq 120); do
  frames >/dev/null && break
  sleep 1
done
frames >/dev/null || fail "Facsimor's windows did not show within 2 minutes"
facsimor=$(home_programs bin/Facsimor | head -n 1)
[ -n "$facsimor" ] || fail "no Facsimor process"
echo "soak: Vistrel ($vistrel) and Facsimor ($facsimor) show both LCDs; running for $minutes minutes"

end=$((SECONDS + minutes * 60))
while [ $SECONDS -lt $end ]; do
  sleep 15
  kill -0 "$vistrel" 2>/dev/null || fail "Vistrel ended after $SECONDS s"
  kill -0 "$facsimor" 2>/dev/null || fail "Facsimor ended after $SECONDS s"
  frames >"$out/frames.txt" || fail "a window of Facsimor's went after $SECONDS s: $(cat "$out/frames.txt")"
done

# Each window still shows new frames: a click on its reserved button (the
# LCD's menu button) changes what Vistrel shows there within 20 s. What the
# applets show may stand still a while; Vistrel answers the button at once.
declare -A reserved=(["${windows[0]}"]=58,73 ["${windows[1]}"]=46,172)
for window in "${windows[@]}"; do
  before=$(frames) || fail "a window of Facsimor's went at the end: $before"
  before=$(grep -F "$window " <<<"$before")
  python3 "$top/scripts/lcd-windows.py" --click "${reserved[$window]}" "$window" >/dev/null \
    || fail "\"$window\" could not be clicked"
  shown=
  for _ in $(seq 40); do
    sleep 0.5
    now=$(frames | grep -F "$window ") || true
    [ -n "$now" ] && [ "$now" != "$before" ] && { shown=yes; break; }
  done
  [ -n "$shown" ] || fail "\"$window\" showed no new frame within 20 s of a click on its menu button"
done

kill -TERM "$vistrel"
status=0
wait "$vistrel" || status=$?
[ "$status" = 0 ] || fail "Vistrel ended with status $status on SIGTERM"
for fault in "connection Break" "Sanitizer" "runtime error"; do
  ! grep -q "$fault" "$out/vistrel.log" || fail "Vistrel's log says \"$fault\""
done
ls "$out"/core* >/dev/null 2>&1 && fail "a program left a core dump"
echo "soak: passed: $minutes minutes, Facsimor ($facsimor) showed both LCDs throughout and new frames at the end"
