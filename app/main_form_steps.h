#pragma once
// The window's steps that bring back the saved settings, load the server catalogue, offer the
// protocols and, at close, let go of the port list's profile names.
//
// The server list is asked for in the background once the window is on screen: the window opens
// with the stand-in list (the last one downloaded, else the built-in servers), and when the service
// answers with a usable list the catalogue and the lists are filled again, keeping the user's
// choices where they still exist, before any version notice. While a tunnel is starting or up its
// choices stay as they are: the lists are filled only once it is down. A window closed first
// cancels the request. The saved password's lookup in the credential store and the engine's last
// check, where one is left (finishOpenVpn), run then as well; OpenVPN is offered until that check
// fails.

#include <functional>
#include <string>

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
  // Starts the OpenVPN engine; true when it is ready, or, with finishOpenVpn, ready but for
  // that check.
  std::function<bool(TfrmMainForm&)> initializeOpenVpn;
  // Where the last downloaded server list is kept between starts; empty: nowhere.
  std::string serverListCache{};
  // The engine's check that initializeOpenVpn left, run after the window is shown; true when it
  // passed. Empty: initializeOpenVpn leaves none.
  std::function<bool(TfrmMainForm&)> finishOpenVpn{};
};

// ReadParameters, GetServerList, FillProtocols, AfterShown, ReleasePortProfiles, WriteParameters
// and TestConnection; the other steps stay empty.
MainFormHooks MainFormSteps(const MainFormStepServices& services);

}  // namespace quelin
