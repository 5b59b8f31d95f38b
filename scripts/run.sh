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
  if [ "$program" = Facsimor ] && [ -x "$bin/Facsimor" ]; then
    # Vistrel finds the emulator by its bus name; wait until it is there.
    for _ in $(seq 50); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:com.quorvant.Facsimor 2>/dev/null | grep -q true && break
      sleep 0.1
    done
  fi
done

# Until Vistrel asks for emulated LCDs itself, open one of each kind.
if [ -x "$bin/Facsimor" ] && [ ! -x "$bin/Vistrel" ]; then
  for method in CreateBlackEmulator createColorEmulator; do
    dbus-send --session --type=method_call --print-reply=literal --dest=com.quorvant.Facsimor /EmulatorConnection \
      "com.quorvant.Facsimor.EmulatorConnection.$method" || true
  done
fi

if [ ${#started[@]} -eq 0 ]; then
  echo "Built the suite's libraries; no program of the suite is ready to start yet."
  exit 0
fi

echo "Started: ${started[*]} (Ctrl+C ends them)"
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM EXIT
wait
