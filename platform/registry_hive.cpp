/*
 * Serves the IRegistry calls from two hive files, one for the current user's root and one for the
 * machine's root, and picks the file by root. Reads load the file's hive and search it. Writes
 * pass a lambda to the file's Update, and the lambda reports whether the hive changed. Before any
 * access, names that the text file could not hold are rejected, and the result depends on the
 * call's meaning: such a key or value is not found, cannot be written, or counts as already
 * deleted.
 */
#include "platform/registry_hive.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quelin {
namespace {

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  // When HOME is unset or empty, the account database is used, and "/" is the last fallback.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
    return entry->pw_dir;
  return "/";
}

std::filesystem::path ConfigFolder() {
  // Relative values are invalid by the XDG base directory rules and are ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return config;
  }
  return HomeFolder() / ".config";
}

// The file keeps each key path and value name on one line.
bool Storable(std::string_view path, std::string_view name = {}) {
  return FitsRegFile(path) && FitsRegFile(name);
}

}  // namespace

HivePaths DefaultHivePaths() {
  HivePaths paths;
  paths.user = ConfigFolder() / "quelin" / "user.reg";
  const char* machine = std::getenv("QUELIN_MACHINE_HIVE");
  // An empty QUELIN_MACHINE_HIVE counts as unset.
  paths.machine = machine && *machine ? machine : "/etc/quelin/machine.reg";
  return paths;
}

HiveRegistry::HiveRegistry(std::filesystem::path userHive, std::filesystem::path machineHive,
                           RegistryNoticeSink notice, HiveAccess access)
    : user_(std::make_unique<HiveFile>(std::move(userHive), RegRoot::CurrentUser, notice, access)),
      machine_(std::make_unique<HiveFile>(std::move(machineHive), RegRoot::LocalMachine,
                                          std::move(notice), access)) {}

HiveRegistry::~HiveRegistry() = default;

HiveFile& HiveRegistry::FileOf(RegRoot root) {
  return root == RegRoot::CurrentUser ? *user_ : *machine_;
}

RegResult HiveRegistry::OpenKey(RegRoot root, std::string_view path) {
  // A name that the file cannot hold can never be stored, so reads report it as missing rather
  // than as a bad parameter.
  if (!Storable(path))
    return kRegNotFound;
  std::shared_ptr<const RegHive> hive;
  if (const RegResult result = FileOf(root).Load(hive); result != kRegSuccess)
    return result;
  return hive->HasKey(path) ? kRegSuccess : kRegNotFound;
}

RegResult HiveRegistry::CreateKey(RegRoot root, std::string_view path) {
  if (!Storable(path))
    return kRegInvalidParameter;
  return FileOf(root).Update([&](RegHive& hive) { return hive.AddKey(path); });
}

RegResult HiveRegistry::GetValue(RegRoot root, std::string_view path, std::string_view name,
                                 RegValue& out) {
  if (!Storable(path, name))
    return kRegNotFound;
  std::shared_ptr<const RegHive> hive;
  if (const RegResult result = FileOf(root).Load(hive); result != kRegSuccess)
    return result;
  const RegValue* value = hive->FindValue(path, name);
  if (!value)
    return kRegNotFound;
  out = *value;
  return kRegSuccess;
}

RegResult HiveRegistry::SetValue(RegRoot root, std::string_view path, std::string_view name,
                                 const RegValue& value) {
  if (!Storable(path, name))
    return kRegInvalidParameter;
  return FileOf(root).Update([&](RegHive& hive) { return hive.SetValue(path, name, value); });
}

RegResult HiveRegistry::SetValues(RegRoot root, std::string_view path,
                                  const std::vector<RegNamedValue>& values) {
  // Every name is checked before Update runs, so one bad name stops the whole batch and nothing is
  // stored.
  for (const RegNamedValue& named : values) {
    if (!Storable(path, named.name))
      return kRegInvalidParameter;
  }
  return FileOf(root).Update([&](RegHive& hive) {
    bool changed = false;
    for (const RegNamedValue& named : values)
      changed = hive.SetValue(path, named.name, named.value) || changed;
    return changed;
  });
}

RegResult HiveRegistry::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
  // A value that could never be stored is already absent, and deleting a missing value succeeds.
  if (!Storable(path, name))
    return kRegSuccess;
  return FileOf(root).Update([&](RegHive& hive) { return hive.DeleteValue(path, name); });
}

}  // namespace quelin
