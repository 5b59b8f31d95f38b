#!/usr/bin/env bash
# Installs the build into temporary folders and checks that the installed
# programs find what was installed with them: the shared libraries, device
# plug-ins and applets in lib/<suite> beside bin (where the programs look
# for them), and the desktop entries start those programs: the menu entries in
# share/applications and the device agent's system-wide login entry in
# <sysconfdir>/xdg/autostart, for an install to another prefix than the
# configured one (cmake --install --prefix) and for a packager's staged
# install (DESTDIR) to /usr, whose login entry goes to /etc.
#
#   scripts/check-install.sh BUILD_FOLDER
set -uo pipefail

build=$1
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

prefix="$work/prefix"
if cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  check "" "$prefix" "$prefix/etc"
else
  fail "cmake --install --prefix $prefix failed"; cat "$work/install.log"
fi

staged="$work/staged"
if DESTDIR="$staged" cmake --install "$build" --prefix /usr >"$work/staged.log" 2>&1; then
  check "$staged" /usr /etc
else
  fail "DESTDIR=$staged cmake --install --prefix /usr failed"; cat "$work/staged.log"
fi

[ "$failures" -eq 0 ] && echo "install: ok"
exit $((failures > 0))
