#include "app/font_configuration_warm_up.h"

#include <fontconfig/fontconfig.h>

namespace quelin {

// fontconfig initialises its current configuration once, safely from any thread; Qt's font
// database later finds it in place.
FontConfigurationWarmUp::FontConfigurationWarmUp() : reader_([] { FcInit(); }) {}

FontConfigurationWarmUp::~FontConfigurationWarmUp() {
  Wait();
}

void FontConfigurationWarmUp::Wait() {
  if (reader_.joinable())
    reader_.join();
}

}  // namespace quelin
