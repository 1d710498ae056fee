#pragma once
// A fake "openvpn" for tests of the engine's runs: a shell script that records each start (its
// arguments, working folder, nice value and pid) in its folder and then runs the body scripted
// for that start. Bodies print lines with Say and may end with kWaitForTerm, which waits until
// SIGTERM arrives, records it and exits 0; a body that just ends makes the fake exit at once.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace quelin::testing {

class FakeOpenVpn {
 public:
  static constexpr const char* kWaitForTerm = "wait_for_term\n";

  // printf of the lines, each ended by LF, in one write.
  static std::string Say(std::initializer_list<std::string> lines) {
    std::string command = "printf '%s\\n'";
    for (const std::string& line : lines)
      command += " " + Quoted(line);
    return command + "\n";
  }

  // bodies[i] runs at start i + 1; later starts run the last one.
  FakeOpenVpn(std::filesystem::path folder, std::vector<std::string> bodies)
      : folder_(std::move(folder)) {
    std::ofstream script(Path());
    script
        << "#!/bin/sh\n"
        << "F=" << Quoted(folder_.string())
        << "\n"
        // The trap comes first: a SIGTERM right after the start is recorded too.
        << "sleeper=\n"
        << "trap 'echo TERM >> \"$F/terms\"; [ -n \"$sleeper\" ] && kill $sleeper; exit 0' TERM\n"
        << "wait_for_term() {\n"
        << "  while :; do sleep 1 </dev/null >/dev/null 2>&1 & sleeper=$!; wait $sleeper; done\n"
        << "}\n"
        << "echo \"$@\" >> \"$F/args\"\n"
        << "pwd >> \"$F/cwd\"\n"
        << "nice >> \"$F/nice\"\n"
        << "echo $$ >> \"$F/pids\"\n"
        << "case $(wc -l < \"$F/args\") in\n";
    for (std::size_t i = 0; i + 1 < bodies.size(); ++i)
      script << i + 1 << ")\n" << bodies[i] << ";;\n";
    script << "*)\n" << (bodies.empty() ? "" : bodies.back()) << ";;\nesac\n";
    script.close();
    chmod(Path().c_str(), 0755);
  }

  std::string Path() const { return (folder_ / "openvpn").string(); }

  // One entry per start.
  std::vector<std::string> Arguments() const { return Lines("args"); }
  std::vector<std::string> Folders() const { return Lines("cwd"); }
  std::vector<std::string> NiceValues() const { return Lines("nice"); }
  std::vector<pid_t> Pids() const {
    std::vector<pid_t> pids;
    for (const std::string& line : Lines("pids"))
      pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
  }
  // How many times SIGTERM reached a start.
  std::size_t Terms() const { return Lines("terms").size(); }

 private:
  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream file(folder_ / name);
    for (std::string line; std::getline(file, line);)
      lines.push_back(line);
    return lines;
  }

  std::filesystem::path folder_;
};

}  // namespace quelin::testing
