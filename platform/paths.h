#pragma once
// Where the running program lives.

#include <string>

namespace quelin {

// The folder of the running executable with its trailing separator, for example "/opt/quelin/".
// Read from /proc/self/exe.
std::string ExecutableFolder();

}  // namespace quelin
