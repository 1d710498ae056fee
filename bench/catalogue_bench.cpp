// Loading a 100,000-line server list into the catalogue, against a bare split-and-parse loop over
// the same text. Prints both figures; the difference is what records, address checks and the
// locale's case mapping cost.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "catalogue/server_list.h"
#include "catalogue/split.h"
#include "catalogue/text.h"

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

}  // namespace

int main() {
  const std::string body = ServerListText();
  std::size_t records = 0;
  std::size_t fiveFieldLines = 0;

  const double load = BestMilliseconds([&] {
    quelin::ServerCatalogue catalogue;
    quelin::AppendServerLines(catalogue, *quelin::Split(quelin::DecodeLocal8Bit(body), u'\n'), 5);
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

  std::printf("server list: %d lines, %zu bytes (best of %d runs)\n", kLines, body.size(), kRuns);
  std::printf("  load into the catalogue: %8.1f ms  (%zu records)\n", load, records);
  std::printf("  bare split-and-parse:    %8.1f ms  (%zu five-field lines)\n", bare,
              fiveFieldLines);
  return 0;
}
