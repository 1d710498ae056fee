#pragma once
// Cuts openvpn's combined output into lines, one line per call.
//
// Each connection index has a slot that keeps what was read but has not yet formed a line. The
// slots live as long as the process: what one run leaves behind (for example the rest of the
// version query's output) comes out first in the next run of the same index. While waiting for a
// line end the reader lets the credential prompts answer a question at the start of the pending
// text. Nothing is allocated while reading.

#include <cstddef>
#include <span>

namespace quelin {

inline constexpr std::size_t kOutputLineSize = 1024;

// Reads the next line of pipe (a read end) for connection slot 0..49 into line: at most 1023
// characters, zero-terminated, without the LF that ended it or a CR right before that LF. A
// longer line arrives in pieces of 1023 characters.
// 1: a line was placed; 0: the writer has closed the pipe (nothing pending is lost: it stays in
// the slot); -1: the read failed otherwise, after engine message 1235.
// A slot is used by one thread at a time.
int ReadOutputLine(int pipe, int slot, std::span<char, kOutputLineSize> line);

}  // namespace quelin
