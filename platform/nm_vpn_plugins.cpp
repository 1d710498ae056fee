/*
 * Detects which of the PPTP and L2TP NetworkManager VPN plugins are installed by reading the
 * ".name" key files in the given folders, taking service and program from their [VPN Connection]
 * group and checking that the program is executable. Matches set flags indexed like kKnownPlugins,
 * so the result follows that table's order and a plugin named in several folders appears once.
 * NmVpnDevice turns a found plugin into the dial-up device that stands for it.
 */
#include "platform/nm_vpn_plugins.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

namespace quelin {
namespace {

struct KnownPlugin {
  std::u16string_view protocol;
  std::string_view service;
};
constexpr std::array<KnownPlugin, 2> kKnownPlugins{
    {{u"PPTP", kNmPptpService}, {u"L2TP", kNmL2tpService}}};

// A name file is a key file; only "service" and "program" of its [VPN Connection] group matter.
struct NameFile {
  std::string service;
  std::string program;
};

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos)
    return {};
  // For example "  a b \r" gives "a b"; text of spaces only gives an empty view.
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

NameFile ReadNameFile(const std::filesystem::path& file) {
  NameFile found;
  std::ifstream in(file);
  bool inGroup = false;
  std::string line;
  // Name files are a few hundred bytes; a longer one is not a plugin's.
  for (int lines = 0; lines < 200 && std::getline(in, line); ++lines) {
    const std::string_view text = Trimmed(line);
    if (text.starts_with('[')) {
      // Any group header resets the flag, so only keys inside [VPN Connection] count.
      inGroup = text == "[VPN Connection]";
      continue;
    }
    const auto equals = text.find('=');
    if (!inGroup || equals == std::string_view::npos)
      continue;
    const std::string_view key = Trimmed(text.substr(0, equals));
    const std::string_view value = Trimmed(text.substr(equals + 1));
    // A key given twice keeps its last value.
    if (key == "service")
      found.service = value;
    else if (key == "program")
      found.program = value;
  }
  return found;
}

}  // namespace

RasDevice NmVpnDevice(const NmVpnPlugin& plugin) {
  std::u16string name = u"NetworkManager ";
  for (const char16_t letter : plugin.protocol)
    name += letter >= u'A' && letter <= u'Z' ? static_cast<char16_t>(letter - u'A' + u'a') : letter;
  return {u"vpn", name};
}

std::vector<std::filesystem::path> DefaultNmVpnPluginFolders() {
  return {"/usr/lib/NetworkManager/VPN", "/etc/NetworkManager/VPN"};
}

std::vector<NmVpnPlugin> FindNmVpnPlugins(const std::vector<std::filesystem::path>& folders) {
  std::array<bool, kKnownPlugins.size()> installed{};
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    // A folder that is missing or fails to list ends its loop without an error.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
      if (entry->path().extension() != ".name")
        continue;
      const NameFile name = ReadNameFile(entry->path());
      for (std::size_t i = 0; i < kKnownPlugins.size(); ++i) {
        // access checks the program against this process's real user, so a program it cannot
        // execute does not count.
        if (name.service == kKnownPlugins[i].service && !name.program.empty() &&
            access(name.program.c_str(), X_OK) == 0) {
          installed[i] = true;
        }
      }
    }
  }
  std::vector<NmVpnPlugin> plugins;
  for (std::size_t i = 0; i < kKnownPlugins.size(); ++i) {
    if (installed[i]) {
      plugins.push_back(
          {std::u16string(kKnownPlugins[i].protocol), std::string(kKnownPlugins[i].service)});
    }
  }
  return plugins;
}

}  // namespace quelin
