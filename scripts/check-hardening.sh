#!/usr/bin/env bash
# Checks with readelf that programs and shared objects carry the hardening of
# the normal build (cmake/SuiteHardening.cmake):
#   - position-independent (an executable is PIE),
#   - full RELRO: a GNU_RELRO segment and binding at start (BIND_NOW),
#   - stack protectors (__stack_chk_fail referenced, or else the flag in the
#     debug information of every C and C++ unit),
#   - with --fortify=yes: fortified libc calls (__*_chk) in the build.
#
#   scripts/check-hardening.sh [--fortify=yes|no] FILE...
set -uo pipefail

fortify=yes
case "${1:-}" in
  --fortify=*) fortify=${1#--fortify=}; shift ;;
esac
[ $# -gt 0 ] || { echo "usage: $0 [--fortify=yes|no] FILE..." >&2; exit 2; }

failed=0
fortified_files=0
for file in "$@"; do
  problems=()
  header=$(readelf -hW "$file" 2>&1) || { echo "FAIL $file: not readable by readelf" >&2; failed=1; continue; }
  segments=$(readelf -lW "$file")
  dynamic=$(readelf -dW "$file")
  symbols=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

  grep -q 'Type:[[:space:]]*DYN' <<<"$header" || problems+=("not position-independent")
  if grep -q 'INTERP' <<<"$segments"; then
    grep -Eq 'FLAGS_1.*\bPIE\b' <<<"$dynamic" || problems+=("executable not PIE")
  fi
  grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no RELRO segment")
  grep -Eq '\(BIND_NOW\)|\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || problems+=("not bound at start (-z now)")
  # A file whose functions have nothing to protect calls no __stack_chk_fail;
  # then its debug information must show the flag on each C and C++ unit.
  if ! grep -qx '__stack_chk_fail' <<<"$symbols"; then
    producers=$(readelf --debug-dump=info "$file" 2>/dev/null | grep 'DW_AT_producer' | grep 'GNU C' || true)
    if [ -z "$producers" ] || grep -vEq -- '-fstack-protector-(strong|all)' <<<"$producers"; then
      problems+=("no stack protector")
    fi
  fi
  # The compiler fortifies only the calls whose buffer sizes it knows, so a
  # file may rightly keep plain calls (a memmove of a run-time length); the
  # flag shows in the build as a whole.
  if grep -Eq '^__.*_chk$' <<<"$symbols"; then
    fortified_files=$((fortified_files + 1))
  fi

  if [ ${#problems[@]} -gt 0 ]; then
    (IFS=,; echo "FAIL $file: ${problems[*]}" | sed 's/,/, /g') >&2
    failed=1
  fi
done
if [ "$fortify" = yes ] && [ $fortified_files -eq 0 ]; then
  echo "FAIL: no file calls a fortified libc function (_FORTIFY_SOURCE missing)" >&2
  failed=1
fi
[ $failed -eq 0 ] && echo "$# files hardened, $fortified_files with fortified libc calls"
exit $failed
