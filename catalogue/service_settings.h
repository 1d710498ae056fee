#pragma once
// The service's own settings, machine-wide under SOFTWARE\Quelin. Missing or mistyped values take
// their defaults; nothing is written back.

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace quelin {

inline constexpr const char* kServiceSettingsKey = "SOFTWARE\\Quelin";

struct ServiceSettings {
  std::string serviceDomain = "quelin.example";  // application title, caption, balloon title
  std::string webHost = "www.quelin.example";    // server list, links, version notice
  std::string ipCheckHost;                       // public-address check; empty means webHost
  std::string l2tpPresharedKey = "QUELN";
  std::uint32_t httpConnectTimeoutSeconds = 10;
  std::uint32_t httpTimeoutSeconds = 30;
  // How long a dial-up hang-up may take before the client goes on without it.
  std::uint32_t dialUpHangUpTimeoutSeconds = 30;

  // webHost as a base address with a scheme and without a trailing slash, such as
  // "http://www.quelin.example"; a bare host name means plain HTTP.
  std::string WebBase() const;
  std::string IpCheckBase() const;
};

ServiceSettings ReadServiceSettings(IRegistry& registry);

}  // namespace quelin
