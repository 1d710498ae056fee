#pragma once
// The output monitor of one openvpn run: its thread reads openvpn's output line by line, logs each
// line, moves the connection's state on the lines it recognises, and, once the output has ended,
// lets go of the run and settles the final state (Disconnected, or started again).
//
// Recognised texts (plain, case-sensitive substring search):
//   the connected text        engineOptions.connectedText
//   authentication failures   "TLS Error: Need PEM pass phrase for private key",
//                             "EVP_DecryptFinal:bad decrypt", "PKCS12_parse:mac verify failure",
//                             "Received AUTH_FAILED control message", "Auth username is empty",
//                             and openvpn 2.6's "AUTH: Received control message: AUTH_FAILED"
//   certificate expired       "error=certificate has expired"           (stop, message 1225)
//   not yet valid             "error=certificate is not yet valid"      (stop, message 1226)
//   restart report            "process restarting" (while connecting or reconnecting, once the
//                             run's refused logins have reached passphraseAttempts, the run is
//                             ended instead of letting openvpn try again)
// A verification failure reported on the management channel counts as an authentication failure
// line.

#include <string_view>

namespace quelin {

// The monitor thread's body for a started run of connection.
void MonitorOutput(int connection);

// The line handlers for each state; one line can pass through two of them.
void OnConnectingLine(int connection, std::string_view line);
void OnConnectedLine(int connection, std::string_view line);
void OnReconnectingLine(int connection, std::string_view line);

// Writes engine text (8-bit, the system's code page) to the log as one line.
void WriteEngineLog(std::string_view text);

}  // namespace quelin
