#!/bin/sh
# A real NetworkManager for tests, on a private system bus, in a network namespace and a mount
# namespace of its own, so that nothing of the machine's own network or NetworkManager state is
# touched:
#
#   nm_rig.sh up <folder> <name> [<plugin folder>]
#   nm_rig.sh down <folder> <name>
#
# up: namespaces <name>n (NetworkManager's) and <name>p (a peer) joined by a veth pair; a
# dbus-daemon of type system listening on <folder>/bus with the machine's bus policies; then
# NetworkManager with its configuration, state, keyfiles (<folder>/system-connections) and run
# folder in <folder>, a tmpfs on /run and /sys read-only (it then manages devices without
# udev). A <plugin folder> replaces /usr/lib/NetworkManager/VPN for NetworkManager alone. Once
# NetworkManager answers, the ethernet connection "rig-base" is brought up on the veth end: a VPN
# needs an active connection beneath it. The pids are in <folder>/bus.pid and
# <folder>/networkmanager.pid. When <folder>/owner.lock exists, the caller holds a lock on it
# (flock) for as long as the rig is its own: a guard, started first, brings the rig down as soon
# as the lock is let go, also when the caller was killed, crashed or timed out before its own
# "down".
#
# down: ends every process in the namespace and the bus, and deletes both namespaces. It may run
# more than once (the caller's, then the guard's).
set -eu

nm_address=10.215.0.2
peer_address=10.215.0.1

up() {
  folder=$1
  name=$2
  plugins=${3:-}
  if [ -e "$folder/owner.lock" ]; then
    # In a session of its own and outside the caller's process tree, so that whatever ends the
    # caller does not end the guard with it.
    setsid flock "$folder/owner.lock" sh "$0" down "$folder" "$name" </dev/null >/dev/null 2>&1 &
  fi
  mkdir -p "$folder/run" "$folder/lib" "$folder/conf.d" "$folder/system-connections"
  ip netns add "${name}n"
  ip netns add "${name}p"
  ip link add "${name}a" type veth peer name "${name}b"
  ip link set "${name}a" netns "${name}n"
  ip link set "${name}b" netns "${name}p"
  ip -n "${name}p" addr add "$peer_address/24" dev "${name}b"
  ip -n "${name}p" link set "${name}b" up
  ip -n "${name}p" link set lo up

  # The plugins NetworkManager starts take names under its own.
  sh "$(dirname "$0")/system_bus_config.sh" "$folder/bus.conf" "$folder/bus" \
    org.freedesktop.NetworkManager
  cat >"$folder/NetworkManager.conf" <<EOC
[main]
plugins=keyfile
auth-polkit=false
dns=none
no-auto-default=*
[keyfile]
path=$folder/system-connections
EOC
  dbus-daemon --config-file="$folder/bus.conf" --fork --print-pid >"$folder/bus.pid"
  mounts="mount -t tmpfs tmpfs /run && mkdir -p /run/NetworkManager"
  mounts="$mounts && mount --bind $folder/run /run/NetworkManager"
  mounts="$mounts && mount --bind $folder/lib /var/lib/NetworkManager"
  mounts="$mounts && mount -o remount,ro /sys"
  if [ -n "$plugins" ]; then
    mounts="$mounts && mount --bind $plugins /usr/lib/NetworkManager/VPN"
  fi
  # Its --pid-file must not name a live process, so the rig's own record of it is elsewhere.
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/bus" ip netns exec "${name}n" \
    unshare -m --propagation private sh -c "$mounts && exec NetworkManager --no-daemon \
      --config=$folder/NetworkManager.conf --config-dir=$folder/conf.d \
      --system-config-dir=$folder/conf.d --intern-config=$folder/intern.conf \
      --state-file=$folder/state --pid-file=$folder/run/nm.pid" >"$folder/networkmanager.log" 2>&1 &
  echo $! >"$folder/networkmanager.pid"

  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/bus"
  tries=0
  until nmcli -t general status >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ]; then
      echo "NetworkManager did not come up:" >&2
      cat "$folder/networkmanager.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  nmcli connection add type ethernet ifname "${name}a" con-name rig-base \
    ipv4.method manual ipv4.addresses "$nm_address/24" ipv4.gateway "$peer_address" \
    ipv6.method ignore >/dev/null
  nmcli --wait 20 connection up rig-base >/dev/null
}

# Signals a process of this rig by the pid recorded for it, only while its command line still
# names the rig's folder: once it has ended, the pid may be another process's.
kill_ours() {
  signal=$1
  pid_file=$2
  if [ -s "$pid_file" ]; then
    pid=$(cat "$pid_file")
    if tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -F "$folder/"; then
      kill "-$signal" "$pid" 2>/dev/null || true
    fi
  fi
}

down() {
  folder=$1
  name=$2
  kill_ours KILL "$folder/networkmanager.pid"
  if ip netns list | grep -q "^${name}n\( \|\$\)"; then
    for pid in $(ip netns pids "${name}n"); do
      kill -9 "$pid" 2>/dev/null || true
    done
  fi
  kill_ours TERM "$folder/bus.pid"
  for side in n p; do
    if ip netns list | grep -q "^${name}$side\( \|\$\)"; then
      ip netns delete "${name}$side"
    fi
  done
}

case "${1:-}" in
  up) up "$2" "$3" "${4:-}" ;;
  down) down "$2" "$3" ;;
  *) echo "usage: $0 up <folder> <name> [<plugin folder>] | down <folder> <name>" >&2; exit 2 ;;
esac
