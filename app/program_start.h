#pragma once
// The program from process start to its window: the application object, the service's settings
// for the title, the refusal of a second start, and the hives opened for the window. A refused
// start writes nothing: the settings are read through a view of the hives that changes nothing
// and reports nothing.

#include <functional>
#include <memory>

#include "app/qt_dialogs.h"
#include "app/quelin_application.h"
#include "catalogue/service_settings.h"
#include "platform/dialogs.h"
#include "platform/ras.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"

namespace quelin {

inline constexpr int kNoDisplayExitCode = 1;

// Creates the application object. Where Qt would abort because no display can be opened, the
// reason goes to standard error instead and the process ends with kNoDisplayExitCode.
std::unique_ptr<QuelinApplication> CreateApplication(int& argc, char** argv,
                                                     IDialogs& errorDisplay);

// The service's domain as the application's title, carried by plain message boxes and the error
// display. A box with a caption of its own (the engine's "Morvane") carries that caption alone.
void UseServiceTitle(QtDialogs& dialogs, const ServiceSettings& settings);

struct StartedProgram {
  IRas& ras;
  IRegistry& registry;  // both hives, read and written; notices go to the log
  const ServiceSettings& settings;
};

// Reads the service's settings and hands them to `applySettings` (the title), then runs the
// program entry: refused while the client's own dial-up connection is up, otherwise `runWindow`.
// Errors are shown by `dialogs`. The exit code, always 0.
int StartProgram(const HivePaths& hives, IDialogs& dialogs,
                 const std::function<void(const ServiceSettings&)>& applySettings,
                 const std::function<std::unique_ptr<IRas>()>& openRas,
                 const std::function<void(const StartedProgram&)>& runWindow);

}  // namespace quelin
