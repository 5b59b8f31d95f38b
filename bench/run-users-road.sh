#!/usr/bin/env bash
# Runs the user's-road benchmarks from the normal build (build/normal, as
# scripts/run.sh makes it; another build folder may be given) inside a
# private session bus and X server, and prints one table: each row's figure
# on the user's road beside the machine's floor measured in the same run,
# their ratio at p50 and p99, and the load average when the row ended.
# BENCH_FILTER picks rows by name (a Google Benchmark filter).
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: bench/run-users-road.sh [BUILD-FOLDER]
Runs the user's-road benchmarks of BUILD-FOLDER (build/normal by default)
on a private session bus and X server and prints one table.
  BENCH_FILTER=REGEX  only the rows whose names match
  MACRO_ROWS=0        leave out the macro timing rows (they need root)
  ROAD_USER=NAME      the unprivileged user of the macro rows (nobody)
  ROAD_MOVIEGLANCE=FILE  the movie row plays through this Movieglance
                      (another build's, for A/B turns)
  ROAD_VISTREL=FILE   the rows run this Vistrel (another build's, for
                      A/B turns)
USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
# A build folder given is taken from where the script was called.
build=$(realpath -m "${1:-$(dirname "$0")/../build/normal}")
cd "$(dirname "$0")/.."
bench=$build/bench/users_road_bench
for program in "$bench" "$build/bench/photoglance_bench"; do
  [ -x "$program" ] || { echo "no $program: build the normal configuration first" >&2; exit 1; }
done
for tool in dbus-run-session xvfb-run python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

results=$(mktemp -d)
chmod 1777 "$results"
trap 'rm -rf "$results"' EXIT
# A private session bus and X server for one benchmark program.
in_session() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
}
in_session "$bench" --benchmark_filter="${BENCH_FILTER:-.}" --benchmark_out="$results/road.json" --benchmark_out_format=json \
  >/dev/null
# A filter that picks none of these rows leaves the file empty.
tables=()
[ -s "$results/road.json" ] && tables+=("$results/road.json")

# Photoglance's automatic slide-show step (the fade to the next picture and
# the still picture after it, with the decodes it made) beside a bare decode
# at the fitted size.
if [ -z "${BENCH_FILTER:-}" ] || grep -qE -- "$BENCH_FILTER" <<<"SlideShowStep"; then
  mkdir -m 700 "$results/runtime"
  XDG_RUNTIME_DIR=$results/runtime in_session "$build/bench/photoglance_bench" --benchmark_filter='^SlideShowStep' \
    --benchmark_out="$results/photo.json" --benchmark_out_format=json >/dev/null
  [ -s "$results/photo.json" ] && tables+=("$results/photo.json")
fi

# Macro timing and the P-key's first key in the three ways a user runs the
# profiler: as root (SCHED_FIFO of its own), as the unprivileged user of an
# active session with RealtimeKit, and as an unprivileged user without it.
# ROAD_USER names the unprivileged user (nobody by default); MACRO_ROWS=0
# leaves these rows out.
if [ "${MACRO_ROWS:-1}" != 0 ]; then
  scheduling=$build/bench/input_scheduling_bench
  pkey=$build/bench/playback_latency_bench
  user=${ROAD_USER:-nobody}
  [ "$(id -u)" -eq 0 ] || { echo "the macro rows need root (MACRO_ROWS=0 leaves them out)" >&2; exit 1; }
  as_user=$(pwd)/bench/as-desktop-user.sh
  macro_run() { # row-name, then how to run the benchmark
    local out="$results/$1.json"
    shift
    "$@" "$scheduling" --benchmark_filter='/macros:20' --benchmark_out="$out" --benchmark_out_format=json >/dev/null
    tables+=("$out")
  }
  macro_run "macro steps root" env
  macro_run "macro steps rtkit" "$as_user" --realtimekit "$user"
  macro_run "macro steps plain" "$as_user" --plain "$user"
  "$as_user" --realtimekit "$user" "$pkey" --benchmark_filter='/other_macros:0' \
    --benchmark_out="$results/pkey rtkit.json" --benchmark_out_format=json >/dev/null
  tables+=("$results/pkey rtkit.json")
fi

python3 - "${tables[@]}" <<'PY'
import json, os, sys
print(f"{'row':<34}{'road p50':>11}{'road p99':>11}{'floor p50':>11}{'floor p99':>11}{'x p50':>8}{'x p99':>8}{'load':>7}")
notes = []
for path in sys.argv[1:]:
    document = json.load(open(path))
    prefix = os.path.basename(path)[:-len(".json")]
    prefix = "" if prefix == "road" else prefix + " "
    for row in document["benchmarks"]:
        name = prefix + row["name"].replace("BM_", "").split("/iterations")[0]
        if row.get("error_occurred"):
            print(f"{name:<34}  not measured: {row.get('error_message', '')}")
            continue
        load = row.get("load", document["context"].get("load_avg", [0])[0])
        if "quiet_p50_step_ms" in row or "quiet_p50_us" in row:
            # Timing rows: each side (quiet, every core busy) on a line.
            for side in ("quiet", "loaded"):
                if "quiet_p50_step_ms" in row:
                    get = lambda key: row.get(f"{side}_{key}_step_ms", 0)
                    road, floor = (get("p50"), get("p99")), (get("floor_p50"), get("floor_p99"))
                    extras = {"p99_over_floor_ms": row.get(f"{side}_p99_over_floor_ms", 0),
                              "worst_end_ms": row.get(f"{side}_worst_end_ms", 0),
                              "floor_worst_end_ms": row.get(f"{side}_floor_worst_end_ms", 0),
                              "start_p99_ms": row.get(f"{side}_start_p99_ms", 0),
                              "late_pct": row.get(f"{side}_late_pct", 0),
                              "floor_late_pct": row.get(f"{side}_floor_late_pct", 0)}
                    unit = "ms"
                else:
                    road = (row.get(f"{side}_p50_us", 0) / 1e3, row.get(f"{side}_p99_us", 0) / 1e3)
                    floor, extras, unit = None, {"max_ms": row.get(f"{side}_max_us", 0) / 1e3}, "ms"
                label = f"{name.split('/')[0]} {'busy' if side == 'loaded' else side}"
                line = f"{label:<34}{road[0]:>9.2f}{unit}{road[1]:>9.2f}{unit}"
                if floor:
                    line += f"{floor[0]:>9.2f}{unit}{floor[1]:>9.2f}{unit}"
                else:
                    line += f"{'':>22}"
                line += f"{'':>16}{load:>7.1f}  " + "  ".join(f"{k}={v:.2f}" for k, v in extras.items())
                print(line)
            if row.get("label"):
                notes.append(f"{name.split('/')[0]}: {row['label']}")
            continue
        if "vistrel_cpu_pct" in row:
            # Vistrel's CPU and wake-ups beside the floor's for the same frames.
            print(f"{name:<34}vistrel {row['vistrel_cpu_pct']:.2f}% of a core (highest window "
                  f"{row.get('vistrel_highest_window_cpu_pct', 0):.2f}%), floor {row.get('floor_cpu_pct', 0):.2f}%; "
                  f"sleeps a frame {row.get('vistrel_sleeps_per_frame', 0):.2f}, floor "
                  f"{row.get('floor_sleeps_per_frame', 0):.2f}  load {load:.1f}")
        unit = "us" if "road_p50_us" in row else "ms"
        if f"road_p50_{unit}" in row:
            get = lambda key: row.get(f"{key}_{unit}", 0)
            print(f"{name:<34}{get('road_p50'):>9.1f}{unit}{get('road_p99'):>9.1f}{unit}"
                  f"{get('floor_p50'):>9.1f}{unit}{get('floor_p99'):>9.1f}{unit}"
                  f"{row.get('ratio_p50', 0):>8.2f}{row.get('ratio_p99', 0):>8.2f}{load:>7.1f}")
        extras = {k: v for k, v in row.items()
                  if isinstance(v, (int, float)) and k not in ("ratio_p50", "ratio_p99", "iterations")
                  and (k.endswith(("_pct", "_mb", "_fps", "_per_min", "_per_frame", "_per_step", "_gap_ms", "_picture"))
                       or "ratio" in k)}
        if extras:
            figures = "  ".join(f"{k}={v:.2f}" for k, v in sorted(extras.items()))
            print(f"{name:<34}{figures}  load {load:.1f}")
        if row.get("label"):
            notes.append(f"{name.split('/')[0]}: {row['label']}")
for note in notes:
    print(note)
PY
