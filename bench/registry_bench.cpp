// Registry stand-in: calls per second over a hive of the size the client keeps (the engine's 21
// settings and the window's 8 values), where every call sees the file as it is now: a read of a
// file unchanged since the last read costs a stat, one of a file another writer changed a parse.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/registry_hive.h"

namespace {

using quelin::HiveRegistry;
using quelin::RegRoot;
using quelin::RegValue;

constexpr const char* kKey = "SOFTWARE\\Morvane";

// Times call alone; prepare, when given, runs untimed before each call.
void Measure(const char* what, int calls, const std::function<void(int)>& call,
             const std::function<void(int)>& prepare = nullptr) {
  std::chrono::steady_clock::duration took{};
  for (int i = 0; i < calls; ++i) {
    if (prepare)
      prepare(i);
    const auto start = std::chrono::steady_clock::now();
    call(i);
    took += std::chrono::steady_clock::now() - start;
  }
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("%-44s %10.0f calls/s  (%.1f us each)\n", what, calls / seconds,
              seconds * 1e6 / calls);
}

}  // namespace

int main() {
  std::string pattern = "/tmp/quelin-registry-bench-XXXXXX";
  if (!mkdtemp(pattern.data()))
    return 1;
  const std::filesystem::path folder = pattern;
  HiveRegistry registry(folder / "user.reg", folder / "machine.reg", nullptr);
  for (int i = 0; i < 29; ++i) {
    registry.SetValue(RegRoot::LocalMachine, kKey, "setting_" + std::to_string(i),
                      RegValue{quelin::RegType::String, "C:\\Program Files\\OpenVPN\\config", 0});
  }
  std::printf("hive of %ju bytes, 29 values\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(folder / "machine.reg")));

  RegValue value;
  // Reads from now on may keep the content: its last change is older than the clock's tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Measure("GetValue, hive unchanged (stat)", 5000, [&](int i) {
    registry.GetValue(RegRoot::LocalMachine, kKey, "setting_" + std::to_string(i % 29), value);
  });
  char buffer[260];
  Measure("QueryValue into a 260-byte buffer, unchanged", 5000, [&](int i) {
    std::uint32_t size = sizeof buffer;
    registry.QueryValue(RegRoot::LocalMachine, kKey, "setting_" + std::to_string(i % 29), nullptr,
                        buffer, &size);
  });
  HiveRegistry other(folder / "user.reg", folder / "machine.reg", nullptr);
  Measure(
      "GetValue, hive changed by another (parse)", 200,
      [&](int) { registry.GetValue(RegRoot::LocalMachine, kKey, "counter", value); },
      [&](int i) {
        other.SetValue(RegRoot::LocalMachine, kKey, "counter",
                       RegValue{quelin::RegType::Dword, {}, static_cast<unsigned>(i)});
      });
  Measure("SetValue, same value (lock, no rewrite)", 2000, [&](int) {
    registry.SetValue(RegRoot::LocalMachine, kKey, "setting_0",
                      RegValue{quelin::RegType::String, "C:\\Program Files\\OpenVPN\\config", 0});
  });
  Measure("SetValue, new value (temp, fsync, rename)", 200, [&](int i) {
    registry.SetValue(RegRoot::LocalMachine, kKey, "counter",
                      RegValue{quelin::RegType::Dword, {}, static_cast<unsigned>(i)});
  });
  std::filesystem::remove_all(folder);
  return 0;
}
