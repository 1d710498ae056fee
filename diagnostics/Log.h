#pragma once
// The client's one diagnostic record: "log.txt" in LogFolder() (beside the executable when that
// folder is writable, else the user's state folder), one UTF-16LE line per
// event ("[" time "] " message CR LF, no byte-order mark), appended from any thread.
//
// Each line opens the file for appending (created readable by its owner only), takes an exclusive
// flock on it, writes the whole line with one call and closes it, all under one process-wide lock.
// A file that cannot be opened loses the line silently, and so does a symbolic link or a named
// pipe at the path. The lock is advisory: only writers that flock the file (another copy of the
// client) keep their lines apart. Such a writer holds it for one line, so a line waits a short
// while for it; a holder that keeps it longer makes the lines drop, without further waits, until
// it lets go, and the next line written is preceded by one line that says how many were lost.

#include <ctime>
#include <string>
#include <string_view>

namespace quelin {

// The process-wide lock lives for the whole process, so that a worker thread's late line after
// DestroyLogLock is still written rather than meeting a destroyed lock. These two mark the
// window's lifetime and stay for callers written against that pair.
void CreateLogLock();
// Appends one line. Never fails visibly: a line that cannot be written is dropped.
void WriteLog(std::u16string_view message);
void DestroyLogLock();

// The file the lines go to, for telling the user where to look.
const std::string& LogFilePath();

// WriteLog's line with the file and the clock given: for tests and the benchmark.
using LocalTimeSource = std::tm (*)();
void WriteLogLineTo(const std::string& path, std::u16string_view message, LocalTimeSource now);

}  // namespace quelin
