#pragma once
// The protocol, country, server and port choices that narrow each other, and the address the
// connect command uses. Kept apart from the window's controls so that it runs without them.

#include <functional>
#include <string>
#include <string_view>

#include "catalogue/server.h"

namespace quelin {

// One drop-down list as the cascade sees it. Entries may carry a profile name (the port list's
// entries do). Changes made through this interface never raise the list's change event: where the
// next step of the cascade must run, the cascade calls it.
class IChoiceList {
 public:
  static constexpr int kNoEntry = -1;

  virtual ~IChoiceList() = default;

  // Empties the list; the entries' profile names go with them and nothing is selected.
  virtual void Clear() = 0;
  // Adds an entry: at the end, or at its alphabetical place in a list kept sorted. `profile` may
  // be empty.
  virtual void Add(const std::u16string& text, const std::u16string& profile) = 0;
  virtual void RemoveAt(int index) = 0;
  virtual int Count() const = 0;
  virtual std::u16string TextAt(int index) const = 0;
  // The profile name the entry carries; empty when it carries none.
  virtual std::u16string ProfileAt(int index) const = 0;
  // Drops the profile names of every entry; the entries themselves stay.
  virtual void ReleaseProfiles() = 0;
  // The selected entry, or kNoEntry.
  virtual int Selected() const = 0;
  // kNoEntry selects nothing.
  virtual void SelectFromCode(int index) = 0;
  virtual void SetEnabled(bool enabled) = 0;

  // The first entry whose text equals `text` exactly, or kNoEntry.
  int FindExact(std::u16string_view text) const;
  // The same, with letter case ignored by the locale's rules.
  int FindIgnoringCase(std::u16string_view text) const;
};

// The window's four lists, in the order they appear.
struct SelectionLists {
  IChoiceList& cbProtocol;
  IChoiceList& cbPort;
  IChoiceList& cbCountry;
  IChoiceList& cbServer;
};

// The remembered choices: the saved settings set the first four before the cascade first runs,
// the cascade keeps all five, the connect command reads `selProtocol` and `selAddress`.
struct RememberedSelection {
  std::u16string selProtocol;
  std::u16string selCountry;
  std::u16string selServer;
  std::u16string selPort;
  // The host to dial (PPTP, L2TP) or the profile file to start OpenVPN with.
  std::u16string selAddress;
};

// The transport and port of a profile ("udp 1194"), empty when unknown: GetPort in production.
using ProfilePortLookup = std::function<std::u16string(const std::u16string& profile)>;

inline constexpr std::u16string_view kOpenVpnProtocol = u"OpenVPN";
inline constexpr std::u16string_view kAutoPort = u"Auto";

class SelectionCascade {
 public:
  // The lists and the catalogue must outlive the cascade.
  SelectionCascade(SelectionLists lists, const ServerCatalogue& catalogue,
                   ProfilePortLookup profilePort);

  RememberedSelection& Remembered() { return remembered_; }
  const RememberedSelection& Remembered() const { return remembered_; }

  // The change handlers of the four lists, run when the user picks an entry; each runs the
  // handlers of the lists below it.
  void cbProtocolChange();
  void cbCountryChange();
  void cbServerChange();
  void cbPortChange();

  // Drops the profile names carried by the port entries, for the window's close.
  void ReleasePortProfiles();

 private:
  bool IsOpenVpn() const { return remembered_.selProtocol == kOpenVpnProtocol; }
  void ShowOpenVpnPorts();
  void ShowAutoPort();

  SelectionLists lists_;
  const ServerCatalogue& catalogue_;
  ProfilePortLookup profilePort_;
  RememberedSelection remembered_;
};

}  // namespace quelin
