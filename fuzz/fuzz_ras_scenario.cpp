// Dial-up scenario files: any text must parse or fail with RasScenarioError, never otherwise.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ras_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    quelin::ParseRasScenario(text, "fuzz.scenario");
  } catch (const quelin::RasScenarioError&) {
    // A fault in the file, reported as the contract says.
  }
  return 0;
}
