#!/usr/bin/env bash
# Runs one test many times in a row with every core kept busy, to catch a
# test that fails now and then:
#
#   scripts/stress-test.sh [--normal] NAME [COUNT]
#
# NAME is a test's full CTest name, matched exactly (for example
# Program.SmokeTestAnAppletOnBothEmulatedLCDs). It runs COUNT times (50) in
# the sanitizer build, or in the normal build with --normal, or in the build
# folder STRESS_BUILD names; the build must be made already. One spinning
# process per core runs the whole time. The runs share one private X server
# and session bus and the sanitizers' options, as in scripts/test.sh. The
# first failure stops the runs; its output is kept in
# <build>/stress/<NAME>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
source scripts/session.sh

args=("$@")
usage() { echo "usage: $0 [--normal] NAME [COUNT]" >&2; exit 2; }
build=${STRESS_BUILD:-$sanitize_build}
if [ "${1:-}" = --normal ]; then build=$normal_build; shift; fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
name=$1 count=${2:-50}
[[ $count =~ ^[1-9][0-9]*$ ]] || usage
case $build in /*) ;; *) build=$top/$build ;; esac
[ -f "$build/CTestTestfile.cmake" ] || { echo "no build in $build: build it first" >&2; exit 2; }

# ctest takes a regular expression: escape the name so it matches itself only.
pattern="^$(printf '%s' "$name" | sed 's/[][\\.*^$+?()|]/\\&/g')\$"
# The fixtures a test needs run with it but are not counted (-FA).
found=$(cd "$build" && ctest -N -R "$pattern" -FA '.*' | grep -c '^ *Test *#' || true)
[ "$found" = 1 ] || { echo "no test named $name in $build" >&2; exit 2; }

log="$build/stress/${name//\//_}.log"
mkdir -p "$(dirname "$log")"

# The runs, inside the private session: stops at the first failure.
runs() {
  local passed=0 failed=0 i start
  cd "$build"
  for i in $(seq "$count"); do
    start=$SECONDS
    if ctest --output-on-failure --no-tests=error -R "$pattern" >"$log" 2>&1; then
      passed=$((passed + 1))
      echo "run $i/$count passed ($((SECONDS - start)) s)"
    else
      failed=1
      echo "run $i/$count FAILED ($((SECONDS - start)) s); its output: $log"
      tail -n 40 "$log"
      break
    fi
  done
  echo "$name: $passed passed, $failed failed (of $count, $(nproc) spinning processes beside)"
  [ "$failed" = 0 ]
}
# This script again, inside the session, does the runs.
if [ -n "${STRESS_TEST_IN_SESSION:-}" ]; then
  runs
  exit
fi

spinners=()
stop_spinners() { [ ${#spinners[@]} -eq 0 ] || kill "${spinners[@]}" 2>/dev/null || true; }
trap stop_spinners EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  spinners+=($!)
done

STRESS_TEST_IN_SESSION=1 run_in_session "$0" "${args[@]}"
