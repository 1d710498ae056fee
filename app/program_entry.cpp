/*
 * Refuses to start while the client's own dial-up connection is up: ProgramEntry opens the
 * service, asks TestConnection, then either shows a notice or runs the window, all inside the
 * error display.
 */
#include "app/program_entry.h"

#include <stdexcept>
#include <vector>

#include "app/error_display.h"

namespace quelin {

bool TestConnection(IRas& ras) {
  std::vector<RasConnection> connections;
  if (ras.EnumConnections(kEnumeratedConnections, connections) != kRasSuccess) {
    throw std::runtime_error("RasEnumConnections call error");
  }
  for (const RasConnection& connection : connections) {
    if (connection.entryName == kOwnConnectionName)
      return true;
  }
  return false;
}

int ProgramEntry(IDialogs& dialogs, const std::function<std::unique_ptr<IRas>()>& openRas,
                 const std::function<void(IRas&)>& runWindow) {
  RunShowingErrors(dialogs, [&] {
    const std::unique_ptr<IRas> ras = openRas();
    if (TestConnection(*ras)) {
      dialogs.ShowMessage("Connection already exist");
      return;
    }
    runWindow(*ras);
  });
  // 0 even after a shown error or a refusal.
  return 0;
}

}  // namespace quelin
