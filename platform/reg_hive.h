#pragma once
// The keys and values of one registry root, as a hive file holds them.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace quelin {

// Whether two key paths or value names name the same thing: equal without regard to case.
bool SameRegName(std::string_view a, std::string_view b);

struct RegKeyRecord {
  std::string path;  // below the root, components joined by '\'; empty for the root itself
  std::vector<RegNamedValue> values;
};

// One root's keys and values in the order first written. Key paths and value names compare
// without regard to case (Unicode case folding) and keep the case they were first written with.
// A key exists when it is listed or is a parent of a listed key. Empty path components (a doubled,
// leading or trailing '\') are dropped.
class RegHive {
 public:
  const std::vector<RegKeyRecord>& keys() const { return keys_; }

  bool HasKey(std::string_view path) const;
  // Null when the key or the value is missing.
  const RegValue* FindValue(std::string_view path, std::string_view name) const;

  // Each returns whether the content changed.
  bool AddKey(std::string_view path);
  bool SetValue(std::string_view path, std::string_view name, const RegValue& value);
  bool DeleteValue(std::string_view path, std::string_view name);

 private:
  RegKeyRecord* FindKey(std::string_view path);
  const RegKeyRecord* FindKey(std::string_view path) const;
  RegKeyRecord& KeyFor(std::string_view path);

  std::vector<RegKeyRecord> keys_;
};

}  // namespace quelin
