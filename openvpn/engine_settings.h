#pragma once
// The engine's settings: machine-wide under SOFTWARE\Morvane, all text values, read into the
// fixed fields of engineOptions. A missing, too long or numeric value is replaced by its default,
// which is written back, so that an administrator finds every setting in the hive; all the defaults
// of one read go back in one hive write. A field that is not empty on entry is only expanded
// (%VAR% references from the environment). A user who may
// not write the machine hive (an installed client run by an ordinary user) gets the defaults in
// memory, said once in the log, not as an error.
//
// The install folder of openvpn is the unnamed value of SOFTWARE\OpenVPN; when the machine hive
// lacks that key, the folder of the installed openvpn program (on PATH, else /usr/sbin) stands
// in for it, so that exe_path defaults to the real program.

#include "platform/registry.h"

namespace quelin {

inline constexpr const char* kEngineSettingsKey = "SOFTWARE\\Morvane";
inline constexpr const char* kOpenVpnInstallKey = "SOFTWARE\\OpenVPN";

// Reads every setting in order into engineOptions and checks the numeric ones. false when a
// step failed; its engine message has been shown then, and the settings read before it stay.
// Call after ResetEngineOptions, on one thread, before any engine thread exists.
bool ReadEngineSettings(IRegistry& registry);

}  // namespace quelin
