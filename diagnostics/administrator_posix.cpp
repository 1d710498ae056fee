/*
 * Says whether this user can raise a tunnel, directly or through the installed privileged helper.
 */
#include "diagnostics/administrator.h"

#include "platform/paths.h"
#include "platform/tunnel_rights.h"

namespace quelin {

bool IsAdministrator() {
  return CanStartTunnelDirectly() ||
         PrivilegedHelperInstalled(PrivilegedHelperPath(), kPolkitActionFile, kPkexecPath);
}

}  // namespace quelin
