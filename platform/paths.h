#pragma once
// Where the running program lives, and where it keeps its files.
//
// The same rules serve a build tree and an installed client: the installed layout is found
// relative to the executable (bin/ -> share/quelin/, libexec/quelin/), so an installation under
// any prefix, or a package unpacked into another root, finds its own files.

#include <string>

namespace quelin {

// The folder of the running executable with its trailing separator, for example "/opt/quelin/".
// Read from /proc/self/exe.
std::string ExecutableFolder();

// The OpenVPN profiles: "Servers" beside the executable when that folder exists (a build tree),
// otherwise the package's data folder (<prefix>/share/quelin/Servers). No trailing separator.
std::string ProfileFolder();

// The folder of log.txt, with its trailing separator: the executable's folder when this user may
// write it and it is no installed client's (a build tree), otherwise $XDG_STATE_HOME/quelin/
// (~/.local/state/quelin/ when unset or not absolute), made private (0700) when missing.
std::string LogFolder();

// The client's own folder in the user's cache: $XDG_CACHE_HOME/quelin (~/.cache/quelin when unset
// or not absolute), made private (0700) when missing. No trailing separator.
std::string UserCacheFolder();

// The privileged helper that starts openvpn for an ordinary user (<prefix>/libexec/quelin/...).
std::string PrivilegedHelperPath();

// quelin-fetch, which makes the client's web requests, in the privileged helper's folder.
std::string WebRequestHelperPath();

}  // namespace quelin
