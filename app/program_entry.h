#pragma once
// The program's start: the refusal while the client's own dial-up connection is up, and the
// error display around everything up to the message loop.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/ras.h"

namespace quelin {

// The phonebook entry of the client's dial-up connection.
inline constexpr std::u16string_view kOwnConnectionName = u"Quelin";
inline constexpr std::size_t kEnumeratedConnections = 20;

// Whether an active dial-up connection is named exactly kOwnConnectionName (letter case counts).
// Throws std::runtime_error "RasEnumConnections call error" when the connections cannot be
// listed, including when more than kEnumeratedConnections are up.
bool TestConnection(IRas& ras);

// Gets the dial-up service from `openRas`; when the client's connection is up, shows "Connection
// already exist" and returns without calling `runWindow`. Otherwise runs `runWindow`, which
// creates the window and runs the message loop. An error escaping any of this is shown by
// `dialogs`. The exit code, always 0.
int ProgramEntry(IDialogs& dialogs, const std::function<std::unique_ptr<IRas>()>& openRas,
                 const std::function<void(IRas&)>& runWindow);

}  // namespace quelin
