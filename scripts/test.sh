#!/usr/bin/env bash
# Builds the suite and runs every test: first the normal build (gcc,
# optimised and hardened, in build/normal) with the tests of the programs as
# they are installed and the hardening check, then one clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize-clang)
# that runs every test and also holds the libFuzzer targets, which run last.
#
#   scripts/test.sh            all three steps
#   scripts/test.sh normal     only the normal build and its tests
#   scripts/test.sh sanitize   only the sanitizer build and its tests
#   scripts/test.sh includes   of both builds (already built), each batched
#                              source changed since scripts/check-includes.record
#                              compiled on its own
#   scripts/test.sh tsan       ThreadSanitizer (build/tsan, not part of "all")
#   scripts/test.sh fuzz       the fuzz targets of the sanitizer build,
#                              sharing FUZZ_SECONDS (120) between them,
#                              each at least FUZZ_MIN_SECONDS (10), inputs up to
#                              FUZZ_MAX_LEN (65536) bytes
#
# Extra arguments after the configuration go to ctest (for example -R Format).
# Builds use every core; TEST_JOBS tests run at once (twice the cores below 4).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

./scripts/deps.sh

which=${1:-all}
[ $# -gt 0 ] && shift
ctest_args=("$@")
jobs=$(nproc)
# Most tests spend their time waiting (on child processes, the X server, the
# bus, a deadline), so on a small machine twice as many run at once as there
# are cores.
test_jobs=${TEST_JOBS:-$(( jobs < 4 ? jobs * 2 : jobs ))}

# The sanitizers' options, the build folders and run_in_session.
source scripts/session.sh

# run_configuration <name> <build folder> <cmake options>...
run_configuration() {
  local name=$1 build=$2; shift 2
  echo "=== $name: configure and build"
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "=== $name: tests"
  (cd "$build" && run_in_session ctest --output-on-failure -j "$test_jobs" "${ctest_args[@]}")
}

# Both builds compile in batches (unity build). The normal build is the one
# scripts/run.sh makes: its tests are those of the programs themselves
# (SUITE_TESTS=programs), since every test runs in the sanitizer build, and
# compiling the test programs twice would double the test command's time.
# It batches each target's sources in reverse order (SUITE_UNITY_REVERSED),
# so that a source which forgot an include that the sources before it bring
# in the usual order stops it, as it would a build made by hand.
normal_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_LINE_DEBUG_INFO=ON -DSUITE_UNITY_BUILD=ON
                -DSUITE_UNITY_REVERSED=ON -DSUITE_TESTS=programs)
# The sanitizer build: clang, so that the same objects serve the tests and
# the fuzz targets. Its own folder (session.sh), so that a gcc sanitizer
# build made by hand in build/sanitize is left alone. Its targets share one
# precompiled header of the common headers (SUITE_PRECOMPILED_HEADERS): at
# clang's -O0, parsing them was most of each batch's compile time. The
# normal build goes without, so that it shows a source that does not
# include what it uses.
sanitize_options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                  -DSUITE_SANITIZE=ON -DSUITE_FUZZ=ON -DSUITE_LINE_DEBUG_INFO=ON -DSUITE_BENCH=OFF
                  -DSUITE_UNITY_BUILD=ON -DSUITE_PRECOMPILED_HEADERS=ON)

# Runs the fuzz targets of the sanitizer build (libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer), each from its seed
# corpus, sharing one time budget; any crash, leak, timeout or sanitizer report fails the run.
# Inputs may grow well past libFuzzer's default 4 KB, so that shapes such as
# a document of many entity references are reached. The random seed is fixed
# (FUZZ_SEED, 1) so that a run on a slower machine walks a prefix of the same
# inputs: what fails there fails here too.
# run_fuzzer <build> <seconds> <name> <seed corpus> [<dictionary>]: one fuzz
# target, its output in <build>/<name>.log.
run_fuzzer() {
  local build=$1 seconds=$2 name=$3 seeds=$4 dict=${5:-}
  local work="$build/corpus/$name" artifacts="$build/artifacts/$name/"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  local options=(-seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len="${FUZZ_MAX_LEN:-65536}"
                 -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts")
  [ -n "$dict" ] && options+=(-dict="$dict")
  local corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  "$build/fuzzers/$name" "${options[@]}" "${corpora[@]}" >"$build/$name.log" 2>&1
}

# The targets run as many at once as there are cores, each for its share of
# the budget; their reports follow in the order of fuzzers.txt.
run_fuzzers() {
  local build=$sanitize_build
  echo "=== fuzz: build the fuzz targets"
  cmake -S . -B "$build" -G Ninja "${sanitize_options[@]}" >/dev/null
  cmake --build "$build" -j "$jobs" --target suite_fuzzers
  local count budget=${FUZZ_SECONDS:-120} least=${FUZZ_MIN_SECONDS:-10}
  count=$(grep -c . "$build/fuzzers/fuzzers.txt" || true)
  [ "$count" -gt 0 ] || { echo "no fuzz targets"; return 0; }
  local seconds=$(( budget / count ))
  [ "$seconds" -ge "$least" ] || seconds=$least
  echo "=== fuzz: $count targets, ${seconds}s each, $jobs at once"
  local name seeds dict names=() pids=()
  while read -r name seeds dict; do
    [ -n "$name" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_fuzzer "$build" "$seconds" "$name" "$seeds" "$dict" &
    names+=("$name")
    pids+=($!)
  done < "$build/fuzzers/fuzzers.txt"
  local i failed=0
  for i in "${!names[@]}"; do
    name=${names[$i]}
    echo "--- $name"
    if wait "${pids[$i]}"; then
      tail -n 12 "$build/$name.log"
    else
      tail -n 60 "$build/$name.log"
      echo "fuzz target $name failed; the input is in $build/artifacts/$name/" >&2
      failed=1
    fi
  done
  return "$failed"
}

# Both builds hide a source's missing include behind the sources batched
# before it (and the sanitizer build behind its precompiled header), where a
# build made by hand, file by file, stops. Every batched source compiled on
# its own, syntax only, takes about 27 minutes on 2 cores, so the test
# command compiles only the sources that differ, with the headers of this
# tree they include, from those the record lists as compiled on their own;
# scripts/check-includes.py --update brings the record up to date.
check_includes() {
  echo "=== includes: each source changed since the record, on its own"
  ./scripts/check-includes.py "$sanitize_build" "$normal_build" --record scripts/check-includes.record --jobs "$jobs"
}

case "$which" in
  all)
    run_configuration normal "$normal_build" "${normal_options[@]}"
    run_configuration sanitize "$sanitize_build" "${sanitize_options[@]}"
    check_includes
    run_fuzzers
    ;;
  normal)   run_configuration normal "$normal_build" "${normal_options[@]}" ;;
  sanitize) run_configuration sanitize "$sanitize_build" "${sanitize_options[@]}" ;;
  tsan)     run_configuration tsan build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_TSAN=ON -DSUITE_LINE_DEBUG_INFO=ON -DSUITE_BENCH=OFF ;;
  fuzz)     run_fuzzers ;;
  includes) check_includes ;;
  *) echo "unknown configuration: $which (all, normal, sanitize, tsan, fuzz or includes)" >&2; exit 2 ;;
esac
echo "=== all tests passed"
