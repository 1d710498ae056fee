// Loading a 100,000-line server list into the catalogue, and the first run of the selection
// cascade over it, against a bare split-and-parse loop over the same text. Prints the figures side
// by side; the difference is what records, address checks and the locale's case mapping cost.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "catalogue/profile_port.h"
#include "catalogue/selection_cascade.h"
#include "catalogue/server_list.h"
#include "catalogue/split.h"
#include "catalogue/text.h"
#include "tests/support/memory_choice_list.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kLines = 100'000;
constexpr int kRuns = 5;

std::string ServerListText() {
  const char* const protocols[] = {"openvpn", "pptp", "l2tp"};
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    const std::string protocol = protocols[i % 3];
    const std::string address = protocol == "openvpn" ? "ovpn-city" + n + ".quelin.example.ovpn"
                                                      : protocol + "-city" + n + ".quelin.example";
    text +=
        protocol + ";" + address + ";Country " + std::to_string(i % 200) + ";City " + n + ";1.0\n";
  }
  return text;
}

// Best of several runs, in milliseconds.
double BestMilliseconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void LoadCatalogue(quelin::ServerCatalogue& catalogue, const std::string& body) {
  quelin::AppendServerLines(catalogue, *quelin::Split(quelin::DecodeLocal8Bit(body), u'\n'), 5);
}

// What the protocol fill does at start: OpenVPN chosen, nothing remembered, fresh lists.
struct FirstCascadeRun {
  std::size_t countries = 0;
  std::size_t cities = 0;
  std::size_t ports = 0;

  void Run(const quelin::ServerCatalogue& catalogue, const std::filesystem::path& profiles) {
    using quelin::testing::MemoryChoiceList;
    MemoryChoiceList protocols, countryList, serverList;
    MemoryChoiceList portList(MemoryChoiceList::Order::kSorted);
    quelin::SelectionCascade cascade(
        {protocols, portList, countryList, serverList}, catalogue,
        [&profiles](const std::u16string& profile) { return quelin::GetPort(profile, profiles); });
    protocols.Add(u"OpenVPN", {});
    protocols.SelectFromCode(0);
    cascade.cbProtocolChange();
    countries = countryList.entries().size();
    cities = serverList.entries().size();
    ports = portList.entries().size();
  }
};

}  // namespace

int main() {
  const std::string body = ServerListText();
  std::size_t records = 0;
  std::size_t fiveFieldLines = 0;

  const double load = BestMilliseconds([&] {
    quelin::ServerCatalogue catalogue;
    LoadCatalogue(catalogue, body);
    records = catalogue.size();
  });
  const double bare = BestMilliseconds([&] {
    fiveFieldLines = 0;
    const auto lines = quelin::Split(quelin::DecodeLocal8Bit(body), u'\n');
    for (const std::u16string& line : *lines) {
      if (quelin::Split(line, u';')->size() == 5)
        ++fiveFieldLines;
    }
  });

  // The first city of the first country has its profile on disk, as a shipped one would.
  const quelin::testing::TempDir profiles;
  std::ofstream(profiles / "ovpn-city0.quelin.example.ovpn")
      << "client\nproto udp\nremote ovpn-city0.quelin.example 1194\n";
  FirstCascadeRun first;
  quelin::ServerCatalogue loaded;
  LoadCatalogue(loaded, body);
  const double cascadeOnly = BestMilliseconds([&] { first.Run(loaded, profiles.path()); });
  const double loadAndCascade = BestMilliseconds([&] {
    quelin::ServerCatalogue catalogue;
    LoadCatalogue(catalogue, body);
    first.Run(catalogue, profiles.path());
  });

  std::printf("server list: %d lines, %zu bytes (best of %d runs)\n", kLines, body.size(), kRuns);
  std::printf("  load into the catalogue: %8.1f ms  (%zu records)\n", load, records);
  std::printf(
      "  load and first cascade:  %8.1f ms  (cascade alone %.1f ms: %zu countries, %zu "
      "cities, %zu ports)\n",
      loadAndCascade, cascadeOnly, first.countries, first.cities, first.ports);
  std::printf("  bare split-and-parse:    %8.1f ms  (%zu five-field lines)\n", bare,
              fiveFieldLines);
  return 0;
}
