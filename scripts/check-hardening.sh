#!/usr/bin/env bash
# Checks with readelf that programs and shared objects carry the hardening of
# the normal build (cmake/SuiteHardening.cmake):
#   - position-independent (an executable is PIE),
#   - full RELRO: a GNU_RELRO segment and binding at start (BIND_NOW),
#   - stack protectors (__stack_chk_fail referenced, or else the flag in the
#     debug information or recorded command line of every C and C++ unit),
#   - with --fortify=yes: fortified libc calls (__*_chk) in the build.
#
#   scripts/check-hardening.sh [--fortify=yes|no] FILE...
#
# One readelf reads each file's header, segments, dynamic section and dynamic
# symbols; the files are checked in parallel, one worker per core.
set -uo pipefail

# Worker: checks the files given with one readelf and prints one line per
# file,  ok <fortified 0|1> <file>  or  FAIL <file>: <problems>
if [ "${1:-}" = --worker ]; then
  shift
  # One line per file: <problems, comma-separated>|<stack protector 0|1>|
  # <fortified 0|1>|<file>. readelf names each file ("File: ...") only when
  # given several.
  verdicts=$(readelf -hldW --dyn-syms "$@" 2>/dev/null | awk -v only="$([ $# -eq 1 ] && echo "$1")" '
    function verdict(   problems) {
      if (!elf) return
      problems = ""
      if (!dyn) problems = problems ",not position-independent"
      if (interp && !pie) problems = problems ",executable not PIE"
      if (!relro) problems = problems ",no RELRO segment"
      if (!now) problems = problems ",not bound at start (-z now)"
      printf "%s|%d|%d|%s\n", substr(problems, 2), protector, fortified, file
    }
    function start(name) {
      verdict(); file = name; part = ""
      elf = dyn = interp = relro = now = pie = protector = fortified = 0
    }
    BEGIN                            { start(only) }
    /^File: /                        { start(substr($0, 7)); next }
    /^ELF Header:/                   { part = "header"; elf = 1; next }
    /^Program Headers:/              { part = "segments"; next }
    /^ Section to Segment mapping:/  { part = "mapping"; next }
    /^Dynamic section at offset/     { part = "dynamic"; next }
    /^Symbol table /                 { part = "symbols"; next }
    part == "header" && /Type:[[:space:]]*DYN/ { dyn = 1 }
    part == "segments" && $1 == "INTERP"       { interp = 1 }
    part == "segments" && $1 == "GNU_RELRO"    { relro = 1 }
    part == "dynamic" {
      if ($2 == "(BIND_NOW)") now = 1
      for (i = 3; i <= NF; i++) {
        if ($2 == "(FLAGS)" && $i == "BIND_NOW") now = 1
        if ($2 == "(FLAGS_1)" && $i == "NOW") now = 1
        if ($2 == "(FLAGS_1)" && $i == "PIE") pie = 1
      }
    }
    part == "symbols" && $7 == "UND" {
      name = $8; sub(/@.*/, "", name)
      if (name == "__stack_chk_fail") protector = 1
      if (name ~ /^__.*_chk$/) fortified = 1
    }
    END { verdict() }')
  declare -A seen=()
  while IFS='|' read -r problems protector fortified file; do
    [ -n "$file" ] || continue
    seen[$file]=1
    # A file whose functions have nothing to protect calls no
    # __stack_chk_fail; then the compiler's flags of each C and C++ unit must
    # show it: in its debug information (only the units' own entries are
    # read, depth 1) or, in a build without, in the command lines the
    # compiler recorded.
    if [ "$protector" = 0 ]; then
      if ! { readelf --debug-dump=info --dwarf-depth=1 "$file" | grep DW_AT_producer
             readelf -p .GCC.command.line "$file"; } 2>/dev/null | awk '
          /GNU C/ { units++; if ($0 !~ /-fstack-protector-(strong|all)/) bare++ }
          END { exit !(units > 0 && bare == 0) }'; then
        problems=${problems:+$problems,}"no stack protector"
      fi
    fi
    if [ -n "$problems" ]; then
      echo "FAIL $file: ${problems//,/, }"
    else
      echo "ok $fortified $file"
    fi
  done <<<"$verdicts"
  # readelf names a file it could not read in an error only.
  for file in "$@"; do
    [ -n "${seen[$file]+x}" ] || echo "FAIL $file: not readable by readelf"
  done
  exit 0
fi

fortify=yes
case "${1:-}" in
  --fortify=*) fortify=${1#--fortify=}; shift ;;
esac
[ $# -gt 0 ] || { echo "usage: $0 [--fortify=yes|no] FILE..." >&2; exit 2; }

jobs=$(nproc)
results=$(printf '%s\0' "$@" | xargs -0 -n $(( ($# + jobs - 1) / jobs )) -P "$jobs" "$0" --worker)
failed=0
checked=$(grep -c '^ok ' <<<"$results")
# The compiler fortifies only the calls whose buffer sizes it knows, so a
# file may rightly keep plain calls (a memmove of a run-time length); the
# flag shows in the build as a whole.
fortified_files=$(grep -c '^ok 1 ' <<<"$results")
if grep '^FAIL' <<<"$results" >&2; then
  failed=1
fi
if [ "$checked" -ne $# ] && [ $failed -eq 0 ]; then
  echo "FAIL: $checked of $# files checked" >&2
  failed=1
fi
if [ "$fortify" = yes ] && [ "$fortified_files" -eq 0 ]; then
  echo "FAIL: no file calls a fortified libc function (_FORTIFY_SOURCE missing)" >&2
  failed=1
fi
[ $failed -eq 0 ] && echo "$# files hardened, $fortified_files with fortified libc calls"
exit $failed
