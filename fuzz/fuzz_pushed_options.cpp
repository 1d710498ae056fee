// What a VPN server pushes (openvpn's foreign_option_<n> variables, the device name first, each
// ended by a NUL byte, so that a value may hold line breaks): whatever it sends, the resolver texts
// made from it hold only the comment, name server and search lines that the plan asks for, so a
// server can never add an option or a line of its own to the system's resolver.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "dns/pushed_options.h"
#include "dns/resolv_conf.h"
#include "dns/resolvconf_program.h"
#include "dns/tunnel_dns.h"

namespace {

void CheckLines(const std::string& text, const quelin::TunnelDnsPlan& plan) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bool allowed = (line.rfind("# Written by Quelin while the tunnel ", 0) == 0 &&
                          quelin::IsDeviceName(plan.device)) ||
                         line.rfind("nameserver ", 0) == 0 || line.rfind("search ", 0) == 0;
    const std::string value = line.substr(line.find(' ') + 1);
    const bool checked = line.rfind("nameserver ", 0) != 0 || quelin::IsIpAddress(value);
    if (!allowed || !checked) {
      std::fprintf(stderr, "unexpected resolver line: %s\n", line.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::string> environment;
  std::istringstream values(std::string(reinterpret_cast<const char*>(data), size));
  std::string value;
  std::getline(values, value, '\0');
  environment["dev"] = value;
  for (int n = 1; std::getline(values, value, '\0'); ++n)
    environment["foreign_option_" + std::to_string(n)] = value;
  const quelin::TunnelDnsPlan plan =
      quelin::ReadPushedOptions([&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      });
  // Only the device name is never checked here: the program refuses an unsafe one before use.
  if (quelin::IsDeviceName(plan.device)) {
    CheckLines(quelin::TunnelResolvConf(plan, {}), plan);
    CheckLines(quelin::ResolvconfRecord(plan), plan);
  }
  return 0;
}
