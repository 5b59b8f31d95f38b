#!/usr/bin/env bash
# Runs the user's-road benchmarks from the normal build (build/normal, as
# scripts/run.sh makes it; another build folder may be given) inside a
# private session bus and X server, and prints one table: each row's figure
# on the user's road beside the machine's floor measured in the same run,
# their ratio at p50 and p99, and the load average when the row ended.
# BENCH_FILTER picks rows by name (a Google Benchmark filter).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/normal}
bench=$build/bench/users_road_bench
[ -x "$bench" ] || { echo "no $bench: build the normal configuration first" >&2; exit 1; }
for tool in dbus-run-session xvfb-run python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

json=$(mktemp)
trap 'rm -f "$json"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  "$bench" --benchmark_filter="${BENCH_FILTER:-.}" --benchmark_out="$json" --benchmark_out_format=json \
  >/dev/null

python3 - "$json" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["benchmarks"]
print(f"{'row':<34}{'road p50':>11}{'road p99':>11}{'floor p50':>11}{'floor p99':>11}{'x p50':>8}{'x p99':>8}{'load':>7}")
for row in rows:
    name = row["name"].replace("BM_", "").split("/iterations")[0]
    if row.get("error_occurred"):
        print(f"{name:<34}  not measured: {row.get('error_message', '')}")
        continue
    load = row.get("load", 0)
    unit = "us" if "road_p50_us" in row else "ms"
    if f"road_p50_{unit}" in row:
        get = lambda key: row.get(f"{key}_{unit}", 0)
        print(f"{name:<34}{get('road_p50'):>9.1f}{unit}{get('road_p99'):>9.1f}{unit}"
              f"{get('floor_p50'):>9.1f}{unit}{get('floor_p99'):>9.1f}{unit}"
              f"{row.get('ratio_p50', 0):>8.2f}{row.get('ratio_p99', 0):>8.2f}{load:>7.1f}")
    extras = {k: v for k, v in row.items()
              if isinstance(v, (int, float)) and k not in ("ratio_p50", "ratio_p99", "iterations")
              and (k.endswith(("_pct", "_mb", "_fps", "_per_min")) or "ratio" in k)}
    if extras:
        figures = "  ".join(f"{k}={v:.2f}" for k, v in sorted(extras.items()))
        print(f"{name:<34}{figures}  load {load:.1f}")
PY
