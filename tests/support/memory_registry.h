/*
 * Implements IRegistry over two in-memory containers guarded by one mutex, so tests can read and
 * write keys and values and make writes fail on demand. Each key is stored as a root prefix plus
 * the lower-cased path, and each value name is lower-cased, so lookups ignore case. Once
 * FailWrites sets a result other than kRegSuccess, every later write returns it, except CreateKey
 * on a key that already exists. Reads keep working.
 */
#pragma once
// An in-memory registry for fault injection: it can refuse every write with access denied, which
// a hive file cannot do for a test that runs as root, or with any other error.

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/registry.h"

namespace quelin::testing {

class MemoryRegistry : public IRegistry {
 public:
  // Every CreateKey and SetValue answers kRegAccessDenied from now on.
  void DenyWrites() { FailWrites(kRegAccessDenied); }
  // Every write answers `error` from now on.
  void FailWrites(RegResult error) {
    std::lock_guard lock(mutex_);
    // Passing kRegSuccess turns writes back on; no other call resets this.
    writeFailure_ = error;
  }

  RegResult OpenKey(RegRoot root, std::string_view path) override {
    std::lock_guard lock(mutex_);
    return keys_.count(KeyOf(root, path)) ? kRegSuccess : kRegNotFound;
  }
  RegResult CreateKey(RegRoot root, std::string_view path) override {
    std::lock_guard lock(mutex_);
    // An existing key counts as created even while writes fail, so opening or creating a key that
    // is already present still succeeds.
    if (keys_.count(KeyOf(root, path)))
      return kRegSuccess;
    if (writeFailure_ != kRegSuccess)
      return writeFailure_;
    keys_.insert(KeyOf(root, path));
    return kRegSuccess;
  }
  RegResult GetValue(RegRoot root, std::string_view path, std::string_view name,
                     RegValue& out) override {
    std::lock_guard lock(mutex_);
    const auto found = values_.find({KeyOf(root, path), Lower(name)});
    if (found == values_.end())
      return kRegNotFound;
    out = found->second;
    return kRegSuccess;
  }
  RegResult SetValue(RegRoot root, std::string_view path, std::string_view name,
                     const RegValue& value) override {
    std::lock_guard lock(mutex_);
    if (writeFailure_ != kRegSuccess)
      return writeFailure_;
    // Writing a value also creates its key, so OpenKey finds the path afterwards without a
    // CreateKey.
    keys_.insert(KeyOf(root, path));
    values_[{KeyOf(root, path), Lower(name)}] = value;
    return kRegSuccess;
  }
  RegResult SetValues(RegRoot root, std::string_view path,
                      const std::vector<RegNamedValue>& values) override {
    std::lock_guard lock(mutex_);
    // The failure check comes before any insertion, so a refused batch writes none of its values.
    if (writeFailure_ != kRegSuccess)
      return writeFailure_;
    keys_.insert(KeyOf(root, path));
    for (const RegNamedValue& named : values)
      values_[{KeyOf(root, path), Lower(named.name)}] = named.value;
    return kRegSuccess;
  }
  RegResult DeleteValue(RegRoot root, std::string_view path, std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (writeFailure_ != kRegSuccess)
      return writeFailure_;
    // Erasing an absent value still returns kRegSuccess, and the key itself is kept.
    values_.erase({KeyOf(root, path), Lower(name)});
    return kRegSuccess;
  }

 private:
  static std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
  }
  static std::string KeyOf(RegRoot root, std::string_view path) {
    // For example, CurrentUser with "Software\\X" gives "hkcu\\software\\x"; any root other than
    // CurrentUser maps to the "hklm" prefix.
    return (root == RegRoot::CurrentUser ? "hkcu\\" : "hklm\\") + Lower(path);
  }

  std::mutex mutex_;
  RegResult writeFailure_ = kRegSuccess;
  std::set<std::string> keys_;
  // Indexed by the KeyOf string and the lower-cased value name.
  std::map<std::pair<std::string, std::string>, RegValue> values_;
};

}  // namespace quelin::testing
