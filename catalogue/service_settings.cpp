/*
 * Reads the service's settings from the machine-wide registry key and forms base addresses from
 * its host names. A registry value replaces a field's default only when it has the right type and
 * is non-empty text or a positive number.
 */
#include "catalogue/service_settings.h"

namespace quelin {
namespace {

std::string BaseAddress(const std::string& host) {
  std::string base = host;
  if (base.find("://") == std::string::npos)
    base = "http://" + base;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

void ReadText(IRegistry& registry, const char* name, std::string& target) {
  RegValue value;
  if (registry.GetValue(RegRoot::LocalMachine, kServiceSettingsKey, name, value) == kRegSuccess &&
      value.type != RegType::Dword && !value.text.empty()) {
    target = value.text;
  }
}

void ReadSeconds(IRegistry& registry, const char* name, std::uint32_t& target) {
  RegValue value;
  if (registry.GetValue(RegRoot::LocalMachine, kServiceSettingsKey, name, value) == kRegSuccess &&
      value.type == RegType::Dword && value.number > 0) {
    target = value.number;
  }
}

}  // namespace

std::string ServiceSettings::WebBase() const {
  return BaseAddress(webHost);
}

std::string ServiceSettings::IpCheckBase() const {
  return BaseAddress(ipCheckHost.empty() ? webHost : ipCheckHost);
}

ServiceSettings ReadServiceSettings(IRegistry& registry) {
  ServiceSettings settings;
  ReadText(registry, "ServiceDomain", settings.serviceDomain);
  ReadText(registry, "WebHost", settings.webHost);
  ReadText(registry, "IpCheckHost", settings.ipCheckHost);
  ReadText(registry, "L2tpPresharedKey", settings.l2tpPresharedKey);
  ReadSeconds(registry, "HttpConnectTimeout", settings.httpConnectTimeoutSeconds);
  ReadSeconds(registry, "HttpTimeout", settings.httpTimeoutSeconds);
  ReadSeconds(registry, "DialUpHangUpTimeout", settings.dialUpHangUpTimeoutSeconds);
  return settings;
}

}  // namespace quelin
