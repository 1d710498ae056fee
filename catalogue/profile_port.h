#pragma once
// The transport and port of an OpenVPN profile, for the port list.

#include <filesystem>
#include <string>

namespace quelin {

// The folder of the OpenVPN profiles: Servers beside the executable, or the package's data folder
// (ProfileFolder).
std::filesystem::path ServersFolder();

// Reads the profile `address` in `folder` and returns its transport and port words joined by one
// blank ("udp 1194", as written in the file), or the empty text when either is missing. The last
// line with "proto" in it and exactly two words gives the transport; the last line without
// "proto" but with "remote" in it and exactly three words gives the port. A missing file gives
// the empty text silently; a file that cannot be read, or that is larger than 1 MiB, is logged.
// Raises nothing.
std::u16string GetPort(const std::u16string& address,
                       const std::filesystem::path& folder = ServersFolder());

}  // namespace quelin
