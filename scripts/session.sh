# shellcheck shell=bash disable=SC2034
# Sourced by the scripts that run tests (test.sh, stress-test.sh): the
# sanitizers' options and the private X server and session bus the tests run
# in. Expects $top, the source tree.

# The build folders of the test command: the optimised one (scripts/run.sh
# makes the same) and the clang one with AddressSanitizer and
# UndefinedBehaviorSanitizer.
normal_build=build/normal
sanitize_build=build/sanitize-clang

# No strict_string_checks: libxkbcommon (key names, Qt's X11 platform) hands
# strndup bounded buffers without a terminator, which that check reports wrongly.
# No intercept_tls_get_addr: the runtime then guesses where each thread-local
# block of a loaded module (Qt's platform plug-ins, the GL libraries) begins
# and how long it is from the bytes before it; for about one block in 256 the
# guess is garbage, and the leak check at exit crashes scanning it ("Tracer
# caught signal 11" after a passed test). The leak check still reaches those
# blocks, through the thread's own table of them.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$top/cmake/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A test case about to overrun its time limit prints every thread's stack
# (testsupport/HangWatchdog.h).
export SUITE_TEST_WATCHDOG=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/cmake/tsan.supp"

# Tests get a private X server (Xvfb) and a private D-Bus session bus. The
# server keeps running when its last client leaves (-noreset), so a test that
# connects just then is not cut off by a reset.
run_in_session() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
}
