/*
 * Checks how ReadServiceSettings turns values in a machine-wide registry hive file into settings.
 * Defaults apply when the file is absent, values are read when present, and defaults are kept when
 * a value has the wrong type, is empty or is zero. Each test builds its hive through the fixture's
 * Read, which writes the file only for non-empty input, so the empty case also shows that reading
 * creates no file.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/service_settings.h"
#include "platform/registry_hive.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

namespace fs = std::filesystem;

// Every hive file starts with this header and the key that holds the values, so each test passes
// only its value lines.
constexpr const char* kHead =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quelin]\n";

// Settings read from a machine-wide hive file holding the given value lines.
class ServiceSettingsTest : public ::testing::Test {
 protected:
  fs::path MachineHive() const { return temp_ / "machine.reg"; }

  ServiceSettings Read(const std::string& valueLines) {
    // Writing nothing for empty input leaves the machine hive absent, which the defaults test
    // relies on.
    if (!valueLines.empty())
      std::ofstream(MachineHive()) << kHead << valueLines;
    // The user hive is never written, so only the machine file can supply values.
    HiveRegistry registry(temp_ / "user.reg", MachineHive(), nullptr);
    return ReadServiceSettings(registry);
  }

  testing::TempDir temp_;
};

TEST_F(ServiceSettingsTest, MissingHiveGivesTheDefaultsAndWritesNothing) {
  const ServiceSettings settings = Read("");
  EXPECT_EQ(settings.serviceDomain, "quelin.example");
  EXPECT_EQ(settings.WebBase(), "http://www.quelin.example");
  EXPECT_EQ(settings.IpCheckBase(), "http://www.quelin.example");
  EXPECT_EQ(settings.l2tpPresharedKey, "QUELN");
  EXPECT_EQ(settings.httpConnectTimeoutSeconds, 10u);
  EXPECT_EQ(settings.httpTimeoutSeconds, 30u);
  EXPECT_FALSE(fs::exists(MachineHive()));
}

TEST_F(ServiceSettingsTest, PresentValuesAreRead) {
  const ServiceSettings settings = Read(
      "\"ServiceDomain\"=\"vpn.test\"\n"
      "\"webhost\"=\"https://www.vpn.test:8443/\"\n"
      "\"IpCheckHost\"=\"ip.vpn.test\"\n"
      "\"L2tpPresharedKey\"=\"k3y\"\n"
      "\"HttpConnectTimeout\"=dword:00000005\n"
      "\"HttpTimeout\"=dword:0000003c\n");
  EXPECT_EQ(settings.serviceDomain, "vpn.test");
  // The trailing slash is dropped from the web host, though its name was written in lower case as
  // "webhost".
  EXPECT_EQ(settings.WebBase(), "https://www.vpn.test:8443");
  EXPECT_EQ(settings.IpCheckBase(), "http://ip.vpn.test");
  EXPECT_EQ(settings.l2tpPresharedKey, "k3y");
  EXPECT_EQ(settings.httpConnectTimeoutSeconds, 5u);
  // dword 0x3c is 60 seconds.
  EXPECT_EQ(settings.httpTimeoutSeconds, 60u);
}

TEST_F(ServiceSettingsTest, AddressCheckFollowsTheWebHostWhenUnset) {
  const ServiceSettings settings = Read("\"WebHost\"=\"http://127.0.0.1:8080\"\n");
  EXPECT_EQ(settings.IpCheckBase(), "http://127.0.0.1:8080");
}

TEST_F(ServiceSettingsTest, MistypedOrEmptyValuesKeepTheirDefaults) {
  const ServiceSettings settings = Read(
      "\"ServiceDomain\"=dword:00000001\n"
      "\"WebHost\"=\"\"\n"
      "\"HttpConnectTimeout\"=\"45\"\n"
      "\"HttpTimeout\"=dword:00000000\n");
  EXPECT_EQ(settings.serviceDomain, "quelin.example");
  EXPECT_EQ(settings.webHost, "www.quelin.example");
  EXPECT_EQ(settings.httpConnectTimeoutSeconds, 10u);
  EXPECT_EQ(settings.httpTimeoutSeconds, 30u) << "no time-out at all is never what is meant";
}

}  // namespace
}  // namespace quelin
