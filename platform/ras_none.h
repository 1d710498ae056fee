#pragma once
// The dial-up service of a machine without one: no devices, no entries and no connections, so
// the client offers no dial-up protocol and never finds its own connection up. What would write
// or dial answers that the service does not exist.

#include "platform/ras.h"

namespace quelin {

class NoneRas final : public IRas {
 public:
  std::uint32_t EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                            std::size_t& count) override;
  std::uint32_t SetEntryProperties(std::u16string_view entryName, const RasEntry& entry) override;
  std::uint32_t SetCredentials(std::u16string_view entryName, const RasCredentials& credentials,
                               bool clear) override;
  std::uint32_t SetEntryDialParams(const RasDialParams& params, bool removePassword) override;
  std::uint32_t Dial(const RasDialParams& params, RasDialNotifier notifier,
                     std::atomic<RasHandle>& connection) override;
  std::uint32_t GetErrorString(std::uint32_t error, std::span<char16_t> room) override;
  std::uint32_t HangUp(RasHandle connection) override;
  std::uint32_t GetConnectStatus(RasHandle connection, RasConnStatus& status) override;
  std::uint32_t GetProjectionInfo(RasHandle connection, std::uint32_t projection,
                                  RasPppIp& info) override;
  std::uint32_t EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) override;
};

// One shared instance, for those that have no dial-up service of their own to name.
IRas& NoDialUpService();

}  // namespace quelin
