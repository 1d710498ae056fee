#pragma once
// The client's one diagnostic record: "log.txt" beside the executable, one UTF-16LE line per
// event ("[" time "] " message CR LF), appended from any thread.

#include <string_view>

namespace quelin {

void CreateLogLock();
// Appends one line. Never fails visibly: a line that cannot be written is dropped.
void WriteLog(std::u16string_view message);
void DestroyLogLock();

}  // namespace quelin
