/*
 * Answers as a machine without a dial-up service would. Both enumerations succeed with nothing in
 * them. Calls that write settings or dial return kErrorServiceDoesNotExist, calls on a connection
 * handle return kErrorInvalidHandle, and an error text is refused with kErrorInvalidParameter. No
 * call reads its inputs or keeps any state.
 */
#include "platform/ras_none.h"

namespace quelin {

// A function-local static is built once, even when the first calls come from several threads at
// the same time.
IRas& NoDialUpService() {
  // Stateless, so one instance serves every thread.
  static NoneRas none;
  return none;
}

// Both outputs are reset, so a caller reading them after the success code sees zero devices and no
// stale data.
std::uint32_t NoneRas::EnumDevices(std::size_t /*capacity*/, std::vector<RasDevice>& out,
                                   std::size_t& count) {
  out.clear();
  count = 0;
  return kRasSuccess;
}

std::uint32_t NoneRas::SetEntryProperties(std::u16string_view /*entryName*/,
                                          const RasEntry& /*entry*/) {
  return kErrorServiceDoesNotExist;
}

std::uint32_t NoneRas::SetCredentials(std::u16string_view /*entryName*/,
                                      const RasCredentials& /*credentials*/, bool /*clear*/) {
  return kErrorServiceDoesNotExist;
}

std::uint32_t NoneRas::SetEntryDialParams(const RasDialParams& /*params*/,
                                          bool /*removePassword*/) {
  return kErrorServiceDoesNotExist;
}

std::uint32_t NoneRas::Dial(const RasDialParams& /*params*/, RasDialNotifier /*notifier*/,
                            std::atomic<RasHandle>& /*connection*/) {
  return kErrorServiceDoesNotExist;
}

std::uint32_t NoneRas::GetErrorString(std::uint32_t /*error*/, std::span<char16_t> /*room*/) {
  // Nothing is written into room, so the caller must not read it after this return.
  return kErrorInvalidParameter;
}

std::uint32_t NoneRas::HangUp(RasHandle /*connection*/) {
  return kErrorInvalidHandle;
}

std::uint32_t NoneRas::GetConnectStatus(RasHandle /*connection*/, RasConnStatus& /*status*/) {
  return kErrorInvalidHandle;
}

std::uint32_t NoneRas::GetProjectionInfo(RasHandle /*connection*/, std::uint32_t /*projection*/,
                                         RasPppIp& /*info*/) {
  return kErrorInvalidHandle;
}

// There is no count here, so the emptied vector alone tells the caller that no connection is up.
std::uint32_t NoneRas::EnumConnections(std::size_t /*capacity*/, std::vector<RasConnection>& out) {
  out.clear();
  return kRasSuccess;
}

}  // namespace quelin
