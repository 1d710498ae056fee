// Registry stand-in: calls per second over a hive of the size the client keeps (the engine's 21
// settings and the window's 8 values), where every call reads the file as it is now.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/registry_hive.h"

namespace {

using quelin::HiveRegistry;
using quelin::RegRoot;
using quelin::RegValue;

constexpr const char* kKey = "SOFTWARE\\Morvane";

void Measure(const char* what, int calls, const std::function<void(int)>& call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    call(i);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%-44s %10.0f calls/s  (%.1f us each)\n", what, calls / took.count(),
              took.count() * 1e6 / calls);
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
  Measure("GetValue (read and parse the hive)", 5000, [&](int i) {
    registry.GetValue(RegRoot::LocalMachine, kKey, "setting_" + std::to_string(i % 29), value);
  });
  char buffer[260];
  Measure("QueryValue into a 260-byte buffer", 5000, [&](int i) {
    std::uint32_t size = sizeof buffer;
    registry.QueryValue(RegRoot::LocalMachine, kKey, "setting_" + std::to_string(i % 29), nullptr,
                        buffer, &size);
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
