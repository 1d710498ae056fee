#pragma once
// The window's steps that bring back the saved settings, load the server catalogue, offer the
// protocols and, at close, let go of the port list's profile names.

#include <functional>

#include "app/fMainForm.h"
#include "app/saved_settings.h"
#include "catalogue/service_settings.h"
#include "platform/dialogs.h"
#include "platform/http.h"
#include "platform/ras.h"

namespace quelin {

// What the steps use; every reference must outlive the window.
struct MainFormStepServices {
  SavedSettings& savedSettings;
  IHttp& http;
  const ServiceSettings& settings;
  IDialogs& dialogs;
  IRas& ras;
  // Starts the OpenVPN engine; true when it is ready.
  std::function<bool(TfrmMainForm&)> initializeOpenVpn;
};

// ReadParameters, GetServerList, FillProtocols, ReleasePortProfiles, WriteParameters and
// TestConnection; the other steps stay empty.
MainFormHooks MainFormSteps(const MainFormStepServices& services);

}  // namespace quelin
