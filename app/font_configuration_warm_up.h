#pragma once
// Reading the system's font configuration (dozens of XML files) is the largest single cost of
// showing the window, and Qt does it only when the first text is laid out. Started first thing in
// main, it runs beside the application's own start on a thread of its own; the window waits for
// it before its first control.

#include <thread>

namespace quelin {

class FontConfigurationWarmUp {
 public:
  FontConfigurationWarmUp();
  ~FontConfigurationWarmUp();
  FontConfigurationWarmUp(const FontConfigurationWarmUp&) = delete;
  FontConfigurationWarmUp& operator=(const FontConfigurationWarmUp&) = delete;

  // Returns once the configuration is read. Safe to call more than once.
  void Wait();

 private:
  std::thread reader_;
};

}  // namespace quelin
