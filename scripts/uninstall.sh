#!/usr/bin/env bash
# Removes an install of the suite: the files `cmake --install` put under the
# prefix (as the build's install manifest lists them, or, without one, the
# suite's own files and folders found there), then the folders they leave
# empty. It leaves the user's settings and profiles and any copy made by
# hand outside the prefix (the udev rule in /etc/udev/rules.d, the agent's
# login entry in /etc/xdg/autostart).
#
#   scripts/uninstall.sh PREFIX [BUILD_FOLDER]
#
# Run it as the user that installed (root for /usr or /usr/local). With a
# build folder, its install_manifest.txt is used when it names that prefix.
set -euo pipefail

[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
prefix=$(realpath -m "$1")
build=${2:-}
[ -d "$prefix" ] || { echo "$prefix is not a folder" >&2; exit 1; }

suite=quorvant
id=com.quorvant
files=()
manifest=${build:+$build/install_manifest.txt}
if [ -n "$manifest" ] && [ -f "$manifest" ] && grep -q "^$prefix/" "$manifest"; then
  mapfile -t files < <(grep "^$prefix/" "$manifest")
else
  # What the suite installs, by name: its programs, its library and data
  # folders, its desktop entries, pictures and udev rule.
  for program in HalvexZentrik Vistrel VistrelPane QVDDevAgent Facsimor; do
    files+=("$prefix/bin/$program")
  done
  while IFS= read -r -d '' file; do
    files+=("$file")
  done < <(find "$prefix/lib/$suite" "$prefix/share/$suite" \
                "$prefix/share/applications" "$prefix/share/icons" "$prefix/etc/xdg/autostart" \
                "$prefix/lib/udev/rules.d" \
                \( -type f -o -type l \) \( -path "$prefix/lib/$suite/*" -o -path "$prefix/share/$suite/*" \
                -o -name "$id.*" -o -name '*-quorvant-devices.rules' \) -print0 2>/dev/null)
fi

removed=0
folders=()
for file in "${files[@]}"; do
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
    removed=$((removed + 1))
    folders+=("$(dirname "$file")")
  fi
done
# The folders the install made and left empty, deepest first; the prefix
# itself and folders still holding something stay.
while IFS= read -r folder; do
  while [ "$folder" != "$prefix" ] && [ "${folder#"$prefix"/}" != "$folder" ] && rmdir -- "$folder" 2>/dev/null; do
    folder=$(dirname "$folder")
  done
done < <(printf '%s\n' "${folders[@]}" | sort -ru)

echo "Removed $removed files of the suite from $prefix."
echo "Left in place: each user's settings (~/.config/com.quorvant.*.plist, ~/.config/QVLCDDB.plist),"
echo "profiles (~/.local/share/$suite), login entries (~/.config/autostart/$id.*.desktop),"
echo "and copies made by hand: /etc/udev/rules.d/70-quorvant-devices.rules,"
echo "/etc/xdg/autostart/$id.QVDDevAgent.desktop."
