#include "openvpn/version_check.h"

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <QString>

#include "diagnostics/Log.h"
#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/output_reader.h"
#include "platform/process.h"

namespace quelin {

namespace {

// openvpn --version answers at once; one that does not is not waited for at the window's start.
constexpr std::chrono::seconds kVersionQueryBound{10};

constexpr char kVersionCommandLine[] = "openvpn --version";

// Characters counted from 1, as the version line is described; 0 when the line is shorter.
char CharacterAt(std::string_view line, std::size_t position) {
  return position <= line.size() ? line[position - 1] : '\0';
}

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

void LogVersionCheck(const std::string& text) {
  WriteLog(QString::fromLocal8Bit("OpenVPN version check: " + text).toStdU16String());
}

}  // namespace

OpenVpnVersion ClassifyVersionLine(std::string_view line) {
  const char major = CharacterAt(line, 9);
  const char minor = CharacterAt(line, 11);
  if (major == '2' && minor == '0') {
    const std::size_t beta = line.find("beta");
    if (beta == std::string_view::npos)
      return {0, kNewConnectedText};
    const char betaNumber = CharacterAt(line, beta + 5);
    if (CharacterAt(line, beta + 6) == ' ')
      return {betaNumber < '6' ? 1 : 0, kOldConnectedText};
    return {0, kNewConnectedText};
  }
  if (major == '2')
    return {0, kNewConnectedText};
  if (major == '1')
    return {1, kOldConnectedText};
  return {0, kOldConnectedText};
}

bool CheckOpenVpnVersion() {
  // No named kernel objects here: the old versions' exit event cannot be refused, so the query
  // always runs.
  ProcessSpec spec;
  spec.program = engineOptions.exePath;
  spec.arguments = {"openvpn", "--version"};
  spec.workingFolder = FolderOf(engineOptions.exePath);
  std::string error;
  const std::unique_ptr<Process> query = Process::Start(spec, error);
  if (!query) {
    LogVersionCheck(error);
    ShowEngineMessage(1217, {engineOptions.exePath, kVersionCommandLine, spec.workingFolder});
    return false;
  }
  // Nothing is ever written to the query's input.
  query->CloseInputWriter();

  // A query that neither prints a line nor exits is ended, which ends the read below.
  std::thread watchdog([&query] {
    if (!query->WaitForExit(kVersionQueryBound)) {
      query->Signal(SIGKILL);
      query->WaitForExit(kVersionQueryBound);
    }
  });

  CopyToField(engineOptions.connectedText, kOldConnectedText);
  char line[kOutputLineSize];
  // The query itself is watched: a program it left behind may hold the pipe open.
  ChildOutputPipe output(query->OutputReader(), query->ExitWatch());
  const bool gotLine = ReadOutputLine(output, 0, line) == 1;
  // The rest of the output is not read: closing the end lets the query finish at once, and
  // nothing of it reaches the first run.
  query->CloseOutputReader();
  ForgetPendingOutput(0);
  watchdog.join();
  if (!gotLine) {
    LogVersionCheck(std::string(engineOptions.exePath) + " --version printed no line.");
    return false;
  }

  const OpenVpnVersion version = ClassifyVersionLine(line);
  engineOptions.oldVersion = version.oldVersion;
  CopyToField(engineOptions.connectedText, version.connectedText);
  return true;
}

}  // namespace quelin
