#!/usr/bin/env bash
# Installs the build into temporary folders and checks that the installed
# programs find what was installed with them: the shared libraries, device
# plug-ins and applets in lib/<suite> beside bin (where the programs look
# for them), and the desktop entries start those programs: the menu entries in
# share/applications and the device agent's system-wide login entry in
# <sysconfdir>/xdg/autostart, for an install to another prefix than the
# configured one (cmake --install --prefix) and for a packager's staged
# install (DESTDIR) to /usr, whose login entry goes to /etc. Both installs
# hold the programs, plug-ins and applets the build tree runs, the same
# files, and run paths that stay inside the install. Then it runs what it
# installed to the other prefix: `bin/Vistrel --emulate` in a private
# session (an X server and session bus of its own, an empty home) must open
# Facsimor's two windows, load every plug-in and show an applet's frame on
# the colour LCD without a warning in its log; the profiler started with
# --login-item must answer on the bus; and on SIGTERM everything ends.
#
#   scripts/check-install.sh BUILD_FOLDER
set -uo pipefail

build=$(cd "$1" && pwd -P)
scripts=$(cd "$(dirname "$0")" && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# check <root the files lie under> <prefix as the entries see it>
check() {
  local root=$1 prefix=$2 configuration=$3
  local entry program
  for entry in "$root$prefix/share/applications/com.quorvant.HalvexZentrik.desktop" \
               "$root$prefix/share/applications/com.quorvant.VistrelPane.desktop" \
               "$root$configuration/xdg/autostart/com.quorvant.QVDDevAgent.desktop"; do
    if [ ! -f "$entry" ]; then
      fail "$entry is missing"
      continue
    fi
    # The program: Exec's first word, quoted or not.
    program=$(sed -n 's/^Exec="\{0,1\}\([^" ]*\).*/\1/p' "$entry")
    case $program in
      "$prefix"/*) ;;
      *) fail "$entry starts $program, outside $prefix" ;;
    esac
    [ -x "$root$program" ] || fail "$entry starts $program, which was not installed"
  done
  check_parts "$root$prefix"
}

# check_parts <the install's own root>: the folders the programs look in
# beside their bin folder are there, and the programs and plug-ins that
# link the suite's shared libraries find them inside the install.
check_parts() {
  local top=$1 folder file found
  for folder in lib/quorvant/LCDDevices lib/quorvant/Applets share/quorvant; do
    [ -n "$(ls -A "$top/$folder" 2>/dev/null)" ] || fail "$top/$folder is missing or empty"
  done
  [ -f "$top/lib/quorvant/libqvlcd.so" ] || fail "$top/lib/quorvant/libqvlcd.so is missing"
  for file in "$top/bin/HalvexZentrik" "$top/lib/quorvant/LCDDevices/EDMLarkClient.so"; do
    [ -f "$file" ] || { fail "$file is missing"; continue; }
    found=$(ldd "$file" | sed -n 's/^\s*libqvjoystick\.so => \(\S*\).*/\1/p')
    [ -n "$found" ] && [ "$(realpath -m "$found")" = "$(realpath -m "$top/lib/quorvant/libqvjoystick.so")" ] ||
      fail "$file finds libqvjoystick.so at: ${found:-nowhere}"
  done
}

# The files of the build tree's layout the programs start or load: the
# programs, the suite's libraries, the plug-ins and the applets. Developer
# tools of the build tree (the sample page renderer) are not installed.
built_parts() {
  (cd "$build" && find bin lib/quorvant -type f -perm -u+x ! -name lcd_sample_pages | sort)
}

# check_complete <the install's own root>: everything the build tree runs
# is there.
check_complete() {
  local top=$1 part
  while read -r part; do
    [ -f "$top/$part" ] || fail "$top/$part is missing (the build tree has it)"
  done < <(built_parts)
}

# check_run_paths <root> <the install's own root>: every program and shared
# object looks for libraries only relative to itself or inside the install.
check_run_paths() {
  local root=$1 top=$2 file paths entry
  while read -r file; do
    paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
    for entry in ${paths//:/ }; do
      case $entry in
        '$ORIGIN'*) ;;
        "${top#"$root"}"/*) ;;
        *) fail "${file#"$root"} looks for libraries in $entry, outside the install" ;;
      esac
    done
  done < <(find "$top/bin" "$top/lib/quorvant" -type f -perm -u+x)
}

prefix="$work/prefix"
if cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  check "" "$prefix" "$prefix/etc"
  check_complete "$prefix"
  check_run_paths "" "$prefix"
else
  fail "cmake --install --prefix $prefix failed"; cat "$work/install.log"
fi

staged="$work/staged"
if DESTDIR="$staged" cmake --install "$build" --prefix /usr >"$work/staged.log" 2>&1; then
  check "$staged" /usr /etc
  check_complete "$staged/usr"
  check_run_paths "$staged" "$staged/usr"
  if [ -d "$prefix" ]; then
    diff <(cd "$prefix" && find . ! -path './etc' ! -path './etc/*' | sort) <(cd "$staged/usr" && find . | sort) >"$work/lists.diff" ||
      fail "the staged install to /usr holds other files than the one to $prefix: $(cat "$work/lists.diff")"
  fi
else
  fail "DESTDIR=$staged cmake --install --prefix /usr failed"; cat "$work/staged.log"
fi

# Runs the installed suite. SUITE_CHECK_INSTALL_RUN=0 leaves it out.
if [ "${SUITE_CHECK_INSTALL_RUN:-1}" != 0 ] && [ -x "$prefix/bin/Vistrel" ]; then
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  if ! env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
       QT_MESSAGE_PATTERN='%{type} %{if-category}%{category}: %{endif}%{message}' \
       dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
       "$scripts/check-install-run.sh" "$prefix" "$work" >"$work/run.log" 2>&1; then
    fail "the installed suite does not run as it should:"
    cat "$work/run.log"
  fi
fi

[ "$failures" -eq 0 ] && echo "install: ok"
exit $((failures > 0))
