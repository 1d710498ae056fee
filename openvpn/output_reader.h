#pragma once
// Cuts openvpn's combined output into lines, one line per call.
//
// Each connection index has a slot that keeps what was read but has not yet formed a line. A
// line is the bytes up to its line end, whatever they hold (a NUL too). The output's unfinished
// last line is returned when the output ends, and nothing of one run is carried into the next.
// While waiting for a line end the reader lets the credential prompts answer a question at the
// start of the pending text. Nothing is allocated while reading.

#include <cstddef>
#include <span>

#include "platform/process.h"

namespace quelin {

inline constexpr std::size_t kOutputLineSize = 1024;

// Reads the next line of output for connection slot 0..49 into line: at most 1023 bytes and a
// terminating zero, without the LF that ended it or a CR right before that LF; lineLength (when
// given) gets its length, which counts a NUL inside the line. A longer line arrives in pieces of
// 1023 bytes.
// 1: a line was placed; 0: the output has ended (after its unfinished last line, if any); -1: the
// read failed otherwise, after engine message 1235. Both end the slot's pending text.
// A slot is used by one thread at a time.
int ReadOutputLine(ChildOutputPipe& output, int slot, std::span<char, kOutputLineSize> line,
                   std::size_t* lineLength = nullptr);

// Drops what the slot holds: for a reader that stops before the output's end (the version
// check takes one line).
void ForgetPendingOutput(int slot);

}  // namespace quelin
