#pragma once
// The application's error display: an error that escapes a step is shown in a box with its
// message, and the caller carries on.

#include <exception>
#include <utility>

#include "platform/dialogs.h"

namespace quelin {

// Runs `step`. An error escaping it is shown through `dialogs`: a std::exception with its
// message, anything else with an empty one. Returns true when the step ran to its end.
template <typename Step>
bool RunShowingErrors(IDialogs& dialogs, Step&& step) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const std::exception& error) {
    dialogs.ShowError(error.what());
  } catch (...) {
    dialogs.ShowError({});
  }
  return false;
}

}  // namespace quelin
