#pragma once
// The registry stand-in: IRegistry over two hive files in the .reg text format, one per root
// (see registry_hive_file.h for how they are read, written and kept whole). Every call reads the
// file as it is now, so several processes share one view of the settings.
//
// Notices (a damaged hive moved aside, a write that failed for another reason than access) go to
// the callback given at construction; the program hands them to its log.

#include <filesystem>
#include <memory>

#include "platform/registry.h"
#include "platform/registry_hive_file.h"

namespace quelin {

struct HivePaths {
  std::filesystem::path user;     // HKEY_CURRENT_USER
  std::filesystem::path machine;  // HKEY_LOCAL_MACHINE
};

// Per user $XDG_CONFIG_HOME/quelin/user.reg (~/.config when unset or not absolute); machine-wide
// $QUELIN_MACHINE_HIVE when set, else /etc/quelin/machine.reg.
HivePaths DefaultHivePaths();

class HiveRegistry final : public IRegistry {
 public:
  HiveRegistry(std::filesystem::path userHive, std::filesystem::path machineHive,
               RegistryNoticeSink notice, HiveAccess access = HiveAccess::ReadWrite);
  ~HiveRegistry() override;

  RegResult OpenKey(RegRoot root, std::string_view path) override;
  RegResult CreateKey(RegRoot root, std::string_view path) override;
  RegResult GetValue(RegRoot root, std::string_view path, std::string_view name,
                     RegValue& out) override;
  RegResult SetValue(RegRoot root, std::string_view path, std::string_view name,
                     const RegValue& value) override;
  RegResult SetValues(RegRoot root, std::string_view path,
                      const std::vector<RegNamedValue>& values) override;
  RegResult DeleteValue(RegRoot root, std::string_view path, std::string_view name) override;

 private:
  HiveFile& FileOf(RegRoot root);

  std::unique_ptr<HiveFile> user_;
  std::unique_ptr<HiveFile> machine_;
};

}  // namespace quelin
