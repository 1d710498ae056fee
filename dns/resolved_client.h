#pragma once
// The tunnel's name servers through systemd-resolved's D-Bus API (org.freedesktop.resolve1 on the
// system bus): the link's servers (SetLinkDNS), its domains (SetLinkDomains, with the routing
// domain "~." when the tunnel takes the default route, so that every lookup goes to the tunnel's
// servers) and its default-route flag (SetLinkDefaultRoute). resolved forgets a link's settings
// when the link disappears, so nothing has to be undone after a crash; RevertLink undoes them while
// the link still exists.

#include <QDBusConnection>
#include <string>

#include "dns/pushed_options.h"

namespace quelin {

class ResolvedClient {
 public:
  explicit ResolvedClient(QDBusConnection bus);

  // Whether resolved is running on the bus now (one that can merely be activated is not).
  bool Runs() const;
  // false with error set (the bus's words) when a call failed; what was set is reverted.
  bool Apply(int linkIndex, const TunnelDnsPlan& plan, std::string& error);
  void Revert(int linkIndex);

 private:
  bool Call(const QString& method, const QVariantList& arguments, std::string& error);

  QDBusConnection bus_;
};

}  // namespace quelin
