#pragma once
// openvpn's own words for why it stopped before the tunnel was up, picked from its output lines as
// they pass. Two shapes, as openvpn 2.6 prints them:
//   Options error: --ca fails with 'ca.crt': No such file or directory (errno=2)
//       a profile it cannot use (a missing file it names, an unknown option, an unreadable
//       profile); openvpn ends at once, before its management socket exists
//   2026-12-13 09:03:57 ERROR: Cannot ioctl TUNSETIFF tun: Operation not permitted (errno=1)
//   2026-12-13 09:03:57 Exiting due to fatal error
//       any other fatal error: the line before the last one says what it was
// The first error of a run is the one kept.

#include <string>
#include <string_view>

namespace quelin {

class FatalErrorWatch {
 public:
  enum class Kind {
    None,
    Options,       // the profile or its files
    TunnelDevice,  // the tun device could not be opened or set up
    Other,
  };

  void See(std::string_view line);

  Kind kind() const { return kind_; }
  // openvpn's words, without its time stamp and "ERROR: " prefix; empty for Kind::None.
  const std::string& text() const { return text_; }

 private:
  Kind kind_ = Kind::None;
  std::string text_;
  std::string previous_;
};

}  // namespace quelin
