#!/bin/sh
# Writes the configuration of a private system bus for the test rigs (the NetworkManager rig and
# the private polkit daemon), so that both run under one policy:
#
#   system_bus_config.sh <file> <socket path> [<name prefix that root may own>...]
#
# A dbus-daemon of type system listening on <socket path>. Every user may connect (polkitd runs
# as its own user, pkexec as the caller's); method calls are refused but to the bus itself and
# where the machine's own bus policies allow them, as on the machine's bus; names are owned only
# as those policies allow, and by root under each prefix given (the stand-in plugins that
# NetworkManager starts have no policy file of their own).
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 <file> <socket path> [<name prefix that root may own>...]" >&2
  exit 2
fi
file=$1
socket=$2
shift 2

{
  cat <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
EOC
  if [ $# -gt 0 ]; then
    echo '  <policy user="root">'
    for prefix in "$@"; do
      echo "    <allow own_prefix=\"$prefix\"/>"
    done
    echo '  </policy>'
  fi
  cat <<EOC
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
EOC
} >"$file"
