#pragma once
// The dial-up service (Windows Remote Access Service, wide-character entry points) as the client
// uses it. Every operation returns 0 on success or a Windows / RAS error code.
//
// Kept from Windows: result codes, the caller-supplied capacity of enumerations (more entries
// than room gives kRasBufferTooSmall), connection handles as opaque non-zero words.
// Left out: the byte layout of the Windows records (their size fields are a Windows calling
// convention; callers pass capacities instead), phonebooks other than the default one.
// Backends: "none" (no devices, no connections) and "simulated" (a scenario file); see
// ras_backend.h. Operations for dialling and hanging up are added beside these.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelin {

using RasHandle = std::uintptr_t;  // 0 means no connection

inline constexpr std::uint32_t kRasSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kRasBufferTooSmall = 603;

// Connection states (RASCONNSTATE) that callers test for; ras_states.h names them all.
inline constexpr std::uint32_t kRasConnected = 0x2000;
inline constexpr std::uint32_t kRasDisconnected = 0x2001;

// A device of the service (RASDEVINFOW): type at most 16 characters, name at most 128.
struct RasDevice {
  std::u16string deviceType;
  std::u16string deviceName;
  bool operator==(const RasDevice&) const = default;
};

struct RasConnection {
  RasHandle handle = 0;
  std::u16string entryName;
  std::u16string deviceType;
  std::u16string deviceName;
};

class IRas {
 public:
  virtual ~IRas() = default;

  // RasEnumDevicesW: the service's devices in the system's order. `count` is set to the number of
  // devices the service has; more of them than `capacity` gives kRasBufferTooSmall and leaves
  // `out` empty, so a call with no room asks for the size.
  virtual std::uint32_t EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                                    std::size_t& count) = 0;

  // RasEnumConnectionsW: the active connections. More than `capacity` of them gives
  // kRasBufferTooSmall and leaves `out` empty.
  virtual std::uint32_t EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) = 0;
};

}  // namespace quelin
