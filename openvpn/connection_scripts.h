#pragma once
// Optional shell scripts beside a connection's profile, run at three moments of a run:
// - pre-connect: displayName + "_pre.sh", before openvpn starts; waited for
//   preconnectScriptTimeout.
// - connect: profileFile without "." + configExt, then "_up.sh", when the tunnel is up; waited
//   for connectScriptTimeout (0: not waited for).
// - disconnect: displayName + "_down.sh", before openvpn is stopped; waited for
//   disconnectScriptTimeout.
// Each runs as "/bin/sh <path>" in profileDir, with its standard streams on /dev/null and no other
// descriptor of the engine, so it can never hold openvpn's pipes open. A missing script is
// skipped without a word. A script still running when its wait ends goes on running; it is
// reaped by a later script's run once it has ended.
//
// Each call blocks its thread for up to (time-out + 1) seconds.

namespace quelin {

void RunPreconnectScript(int connection);
// Reports its outcome as engine messages 1246 to 1249; the other two report nothing.
void RunConnectScript(int connection);
void RunDisconnectScript(int connection);

}  // namespace quelin
