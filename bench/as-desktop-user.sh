#!/usr/bin/env bash
# Runs a command as an unprivileged user, without CAP_SYS_NICE and with
# RLIMIT_RTPRIO and RLIMIT_NICE at 0, as a desktop's user runs programs.
#   as-desktop-user.sh --realtimekit USER COMMAND...
#     the user of the seat's active session: a system bus of its own (the
#     machine's, if any, is left alone) on which RealtimeKit (rtkit-daemon)
#     grants real-time and polkit authorizes it, as polkit's defaults do for
#     an active session;
#   as-desktop-user.sh --plain USER COMMAND...
#     the same user with no system bus to ask.
# Must run as root (to start the daemons and to become the user); needs
# Debian's rtkit and polkitd (scripts/deps.sh installs them).
set -euo pipefail

mode=${1:-}
user=${2:-}
[ "$mode" = --realtimekit ] || [ "$mode" = --plain ] && [ -n "$user" ] && [ $# -ge 3 ] || {
  echo "usage: $0 --realtimekit|--plain USER COMMAND..." >&2
  exit 2
}
shift 2
[ "$(id -u)" -eq 0 ] || { echo "$0 must run as root" >&2; exit 1; }
group=$(id -gn "$user")

place=$(mktemp -d)
chmod 0755 "$place"
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$place"
}
trap finish EXIT

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$place/system_bus_socket"

# Names on the bus, polled (the daemons give no other sign that they are up).
has_owner() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}
wait_for_name() {
  for _ in $(seq 200); do
    has_owner "$1" && return 0
    sleep 0.05
  done
  echo "$1 did not appear on the test system bus" >&2
  return 1
}

if [ "$mode" = --realtimekit ]; then
  for daemon in /usr/libexec/rtkit-daemon /usr/lib/polkit-1/polkitd; do
    [ -x "$daemon" ] || { echo "$daemon is missing: run scripts/deps.sh" >&2; exit 1; }
  done
  cat >"$place/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$place/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$place/bus.conf" --nofork --nopidfile 2>"$place/bus.log" &
  pids+=($!)
  for _ in $(seq 200); do [ -S "$place/system_bus_socket" ] && break; sleep 0.05; done

  # No login manager runs here to say whose session is active; this rule
  # answers for the user as polkit's defaults answer for an active session.
  # It is seen by this polkitd alone, through a mount of its own.
  mkdir "$place/rules"
  cat >"$place/rules/50-active-session.rules" <<EOF
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("org.freedesktop.RealtimeKit1.") == 0 && subject.user == "$user")
        return polkit.Result.YES;
});
EOF
  chmod -R a+rX "$place/rules"
  unshare --mount --propagation private sh -c \
    'mount --bind "$1" /etc/polkit-1/rules.d && exec /usr/lib/polkit-1/polkitd --no-debug' sh "$place/rules" \
    >"$place/polkitd.log" 2>&1 &
  pids+=($!)
  wait_for_name org.freedesktop.PolicyKit1 || { cat "$place/polkitd.log" >&2; exit 1; }

  # Limits above the defaults: a benchmark asks for a real-time thread per
  # pass, more often than a desktop's programs do. The daemon caps its own
  # file size at 0, so it logs into a pipe.
  /usr/libexec/rtkit-daemon --stderr --actions-per-burst-max=10000 --threads-per-user-max=200 \
    --processes-per-user-max=100 > >(cat >"$place/rtkit.log") 2>&1 &
  pids+=($!)
  wait_for_name org.freedesktop.RealtimeKit1 || { cat "$place/rtkit.log" >&2; exit 1; }
fi

home="$place/home"
mkdir "$home"
chown "$user:$group" "$home"
status=0
(
  ulimit -r 0
  ulimit -e 0
  exec env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS HOME="$home" \
    setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps=-all "$@"
) || status=$?
exit $status
