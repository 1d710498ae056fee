/*
 * Keeps the keys and values of one registry root in a vector, in the order they were first
 * written, and compares names without regard to case. Every lookup first normalises the path, then
 * scans the vector linearly with SameRegName. The writing methods build on KeyFor, which finds a
 * key or appends one. ASCII names are compared byte by byte; any other text goes through a
 * case-insensitive QString comparison.
 */
#include "platform/reg_hive.h"

#include <QString>

#include <algorithm>
#include <utility>

namespace quelin {
namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether path is ancestor itself or a key below it.
bool IsAtOrBelow(std::string_view path, std::string_view ancestor) {
  if (ancestor.empty())
    return true;
  if (IsAscii(path) && IsAscii(ancestor)) {
    // The check at the boundary keeps "Soft" from counting as an ancestor of "Software", while
    // "Software" is an ancestor of both "software" and "Software\Quelin".
    return path.size() >= ancestor.size() &&
           SameRegName(path.substr(0, ancestor.size()), ancestor) &&
           (path.size() == ancestor.size() || path[ancestor.size()] == '\\');
  }
  const QString full = ToQString(path);
  const QString head = ToQString(ancestor);
  if (!full.startsWith(head, Qt::CaseInsensitive))
    return false;
  // The boundary is looked up by UTF-16 index, in the same units that startsWith compared.
  return full.size() == head.size() || full.at(head.size()) == u'\\';
}

std::string NormalPath(std::string_view path) {
  std::string result;
  std::size_t start = 0;
  // The loop runs once past the last backslash to take the final component. "\A\\B\" becomes
  // "A\B", and an empty path gives an empty result.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos)
      end = path.size();
    if (end > start) {
      if (!result.empty())
        result += '\\';
      result.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return result;
}

bool SameValue(const RegValue& a, const RegValue& b) {
  if (a.type != b.type)
    return false;
  // Strings compare their text only and a Dword compares its number only; the field that the type
  // does not use is ignored.
  return a.type == RegType::Dword ? a.number == b.number : a.text == b.text;
}

}  // namespace

// Names are nearly always ASCII; only the others pay for a conversion.
bool SameRegName(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
  }
  return QString::compare(ToQString(a), ToQString(b), Qt::CaseInsensitive) == 0;
}

const RegKeyRecord* RegHive::FindKey(std::string_view path) const {
  const std::string normal = NormalPath(path);
  const auto found = std::find_if(keys_.begin(), keys_.end(), [&](const RegKeyRecord& key) {
    return SameRegName(key.path, normal);
  });
  return found == keys_.end() ? nullptr : &*found;
}

RegKeyRecord* RegHive::FindKey(std::string_view path) {
  return const_cast<RegKeyRecord*>(std::as_const(*this).FindKey(path));
}

RegKeyRecord& RegHive::KeyFor(std::string_view path) {
  if (RegKeyRecord* key = FindKey(path))
    return *key;
  // A new key keeps the case of the first path it was written with. Later spellings that differ
  // only in case find this same record.
  return keys_.emplace_back(RegKeyRecord{NormalPath(path), {}});
}

bool RegHive::HasKey(std::string_view path) const {
  const std::string normal = NormalPath(path);
  // The root key always exists, even in an empty hive.
  if (normal.empty())
    return true;
  // A key that was never listed still exists if a listed key lies below it: listing "A\B" makes
  // "A" exist.
  return std::any_of(keys_.begin(), keys_.end(),
                     [&](const RegKeyRecord& key) { return IsAtOrBelow(key.path, normal); });
}

const RegValue* RegHive::FindValue(std::string_view path, std::string_view name) const {
  const RegKeyRecord* key = FindKey(path);
  if (!key)
    return nullptr;
  for (const RegNamedValue& named : key->values) {
    if (SameRegName(named.name, name))
      return &named.value;
  }
  return nullptr;
}

bool RegHive::AddKey(std::string_view path) {
  if (FindKey(path))
    return false;
  KeyFor(path);
  return true;
}

bool RegHive::SetValue(std::string_view path, std::string_view name, const RegValue& value) {
  RegKeyRecord& key = KeyFor(path);
  for (RegNamedValue& named : key.values) {
    if (!SameRegName(named.name, name))
      continue;
    // Writing an equal value reports no change, which lets callers skip a write. The key, however,
    // is created by KeyFor even then.
    if (SameValue(named.value, value))
      return false;
    named.value = value;
    return true;
  }
  key.values.push_back({std::string(name), value});
  return true;
}

bool RegHive::DeleteValue(std::string_view path, std::string_view name) {
  RegKeyRecord* key = FindKey(path);
  if (!key)
    return false;
  // Every value with a matching name is removed, not only the first one.
  const auto removed =
      std::remove_if(key->values.begin(), key->values.end(),
                     [&](const RegNamedValue& v) { return SameRegName(v.name, name); });
  if (removed == key->values.end())
    return false;
  key->values.erase(removed, key->values.end());
  return true;
}

}  // namespace quelin
