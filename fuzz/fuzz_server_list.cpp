// The downloaded server list: the body cut into lines, each line into fields, the records taken.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/server_list.h"
#include "catalogue/split.h"
#include "catalogue/text.h"
#include "fuzz/drop_log_lines.h"

namespace {

// Every separator is either dropped (it ends a field) or kept in place of the backslash before it,
// so the fields together are one unit shorter per separator than the text.
void CheckSplit(std::u16string_view text, char16_t separator) {
  const auto fields = quelin::Split(text, separator);
  std::size_t length = 0;
  for (const auto& field : *fields)
    length += field.size();
  std::size_t separators = 0;
  for (const char16_t unit : text)
    separators += unit == separator ? 1 : 0;
  if (fields->empty() || length != text.size() - separators)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool logDropped = quelin::fuzz::DropLogLines();
  (void)logDropped;

  const std::u16string body =
      quelin::DecodeLocal8Bit(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckSplit(body, u'\n');
  const auto lines = quelin::Split(body, u'\n');
  for (const auto& line : *lines)
    CheckSplit(line, u';');

  // Downloaded lines carry the version; the built-in ones do not.
  for (const std::size_t fieldCount : {std::size_t{5}, std::size_t{4}}) {
    quelin::ServerCatalogue catalogue;
    quelin::AppendServerLines(catalogue, *lines, fieldCount);
    if (catalogue.size() > lines->size())
      std::abort();
  }
  return 0;
}
