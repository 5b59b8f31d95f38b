#!/usr/bin/env bash
# Runs an installed suite, inside the private session scripts/check-install.sh
# gives it (its own X server without a window manager, its own session bus,
# an empty home), and checks what a user sees:
#  - `bin/Vistrel --emulate` opens Facsimor's monochrome and colour windows,
#    and an installed applet's frame shows on the colour LCD (pixels read
#    back from the window);
#  - Vistrel's log has no "cannot load" line and no warning;
#  - the profiler started with --login-item answers on the session bus;
#  - on SIGTERM both end with status 0, and no program of the install is
#    left running.
#
#   scripts/check-install-run.sh PREFIX WORK_FOLDER
set -uo pipefail

prefix=$1
work=$2
probe="$(cd "$(dirname "$0")" && pwd -P)/x11-probe.py"
# Generous: the machine may be busy building; each wait ends as soon as
# what it waits for is there.
patience=${CHECK_INSTALL_PATIENCE:-60}
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# wait_for <command>...: true once the command succeeds, false after $patience seconds.
wait_for() {
  local until=$((SECONDS + patience))
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.2
  done
}

# The emulator windows' sizes and the colour LCD's place in its window
# (Facsimor/EmulatorLayout.cpp).
monochrome_window=380x170
colour_window=500x370
colour_lcd=(90 52 320 240)

both_windows() {
  local windows
  windows=$(python3 "$probe" windows)
  grep -q "^$monochrome_window " <<<"$windows" && grep -q "^$colour_window " <<<"$windows"
}

# An LCD no frame reached shows one colour; an applet's page shows many.
colour_lcd_shows_a_frame() {
  local lit colours
  read -r lit colours < <(python3 "$probe" lit "$colour_window" "${colour_lcd[@]}")
  [ "${colours:-0}" -gt 16 ]
}

profiler_answers() {
  dbus-send --session --print-reply --dest=com.quorvant.HalvexZentrik /SingleInstance \
            org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
}

# The processes running a program of the install.
install_processes() {
  local entry exe
  for entry in /proc/[0-9]*; do
    exe=$(readlink "$entry/exe" 2>/dev/null) || continue
    case ${exe% (deleted)} in
      "$prefix"/*) echo "${entry#/proc/}" ;;
    esac
  done
}

nothing_left() {
  [ -z "$(install_processes)" ]
}

"$prefix/bin/Vistrel" --emulate >"$work/vistrel.log" 2>&1 &
vistrel=$!
"$prefix/bin/HalvexZentrik" --login-item >"$work/profiler.log" 2>&1 &
profiler=$!

wait_for both_windows ||
  fail "Facsimor's two windows did not appear; the X server shows: $(python3 "$probe" windows | tr '\n' ';')"
wait_for colour_lcd_shows_a_frame ||
  fail "no applet's frame shows on the colour LCD (lit pixels and colours: $(python3 "$probe" lit "$colour_window" "${colour_lcd[@]}"))"
wait_for profiler_answers || fail "the profiler started with --login-item does not answer on the session bus"

# What the log holds up to the end asked for: an applet that Vistrel started
# just before it may still be coming up, and says so when it finds Vistrel
# gone.
logged_before_end=$(wc -l <"$work/vistrel.log")
kill -TERM "$vistrel" "$profiler" 2>/dev/null
wait "$vistrel"
status=$?
[ "$status" -eq 0 ] || fail "Vistrel ended with status $status on SIGTERM"
wait "$profiler"
status=$?
[ "$status" -eq 0 ] || fail "the profiler ended with status $status on SIGTERM"
if ! wait_for nothing_left; then
  left=$(install_processes)
  fail "still running after Vistrel and the profiler ended: $(for pid in $left; do readlink "/proc/$pid/exe"; done | tr '\n' ' ')"
  # shellcheck disable=SC2086
  kill -KILL $left 2>/dev/null
fi

if head -n "$logged_before_end" "$work/vistrel.log" | grep -E "cannot load|^(warning|critical|fatal) " >"$work/warnings.log"; then
  fail "Vistrel's log has warnings:"
  cat "$work/warnings.log"
fi
grep "cannot load" "$work/profiler.log" && fail "the profiler could not load a plug-in"

if [ "$failures" -gt 0 ]; then
  echo "--- Vistrel's log"
  cat "$work/vistrel.log"
  echo "--- the profiler's log"
  cat "$work/profiler.log"
fi
exit $((failures > 0))
