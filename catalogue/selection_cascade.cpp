#include "catalogue/selection_cascade.h"

#include <set>
#include <utility>

#include "catalogue/text.h"

namespace quelin {
namespace {

// A chosen value compared with record fields regardless of letter case; the chosen side is
// upper-cased once per walk, and an exact match needs no upper-casing at all.
class CaseBlindValue {
 public:
  explicit CaseBlindValue(std::u16string_view chosen)
      : chosen_(chosen), upper_(LocaleUpper(chosen)) {}
  bool Matches(const std::u16string& field) const {
    return field == chosen_ || LocaleUpper(field) == upper_;
  }

 private:
  std::u16string_view chosen_;
  std::u16string upper_;
};

// std::u16string orders code unit by code unit as unsigned 16-bit values, a prefix first.
using SortedTexts = std::set<std::u16string>;

void Refill(IChoiceList& list, const SortedTexts& texts) {
  list.Clear();
  for (const std::u16string& text : texts)
    list.Add(text, {});
}

// Selects the entry found, else the first one; an empty list stays without selection.
void SelectFoundOrFirst(IChoiceList& list, int found) {
  if (found == IChoiceList::kNoEntry && list.Count() > 0)
    found = 0;
  if (found != IChoiceList::kNoEntry)
    list.SelectFromCode(found);
}

}  // namespace

int IChoiceList::FindExact(std::u16string_view text) const {
  for (int index = 0; index < Count(); ++index) {
    if (TextAt(index) == text)
      return index;
  }
  return kNoEntry;
}

int IChoiceList::FindIgnoringCase(std::u16string_view text) const {
  const CaseBlindValue wanted(text);
  for (int index = 0; index < Count(); ++index) {
    if (wanted.Matches(TextAt(index)))
      return index;
  }
  return kNoEntry;
}

SelectionCascade::SelectionCascade(SelectionLists lists, const ServerCatalogue& catalogue,
                                   ProfilePortLookup profilePort)
    : lists_(lists), catalogue_(catalogue), profilePort_(std::move(profilePort)) {}

void SelectionCascade::cbProtocolChange() {
  IChoiceList& protocols = lists_.cbProtocol;
  const int selected = protocols.Selected();
  if (selected == IChoiceList::kNoEntry)
    return;
  remembered_.selProtocol = protocols.TextAt(selected);

  const CaseBlindValue protocol(remembered_.selProtocol);
  SortedTexts countries;
  for (const auto& server : catalogue_) {
    if (protocol.Matches(server->protocol))
      countries.insert(server->country);
  }
  Refill(lists_.cbCountry, countries);
  SelectFoundOrFirst(lists_.cbCountry, lists_.cbCountry.FindExact(remembered_.selCountry));
  cbCountryChange();

  if (IsOpenVpn())
    ShowOpenVpnPorts();
  else
    ShowAutoPort();
}

void SelectionCascade::ShowOpenVpnPorts() {
  IChoiceList& ports = lists_.cbPort;
  ports.SetEnabled(true);
  if (const int autoEntry = ports.FindExact(kAutoPort); autoEntry != IChoiceList::kNoEntry)
    ports.RemoveAt(autoEntry);
  SelectFoundOrFirst(ports, ports.FindIgnoringCase(remembered_.selPort));
}

// The port entries of an earlier OpenVPN choice stay behind "Auto" in the disabled list; the
// remembered port and address are left as they are.
void SelectionCascade::ShowAutoPort() {
  IChoiceList& ports = lists_.cbPort;
  ports.SetEnabled(false);
  if (ports.FindExact(kAutoPort) == IChoiceList::kNoEntry)
    ports.Add(std::u16string(kAutoPort), {});
  // Found by its text: in the sorted list it is normally, but not always, the first entry.
  ports.SelectFromCode(ports.FindExact(kAutoPort));
}

void SelectionCascade::cbCountryChange() {
  IChoiceList& countries = lists_.cbCountry;
  const int selected = countries.Selected();
  if (selected == IChoiceList::kNoEntry)
    return;
  remembered_.selCountry = countries.TextAt(selected);

  const CaseBlindValue protocol(remembered_.selProtocol);
  const CaseBlindValue country(remembered_.selCountry);
  SortedTexts cities;
  for (const auto& server : catalogue_) {
    if (protocol.Matches(server->protocol) && country.Matches(server->country))
      cities.insert(server->city);
  }
  Refill(lists_.cbServer, cities);
  SelectFoundOrFirst(lists_.cbServer, lists_.cbServer.FindExact(remembered_.selServer));
  cbServerChange();
}

void SelectionCascade::cbServerChange() {
  IChoiceList& servers = lists_.cbServer;
  const int selected = servers.Selected();
  if (selected == IChoiceList::kNoEntry)
    return;
  remembered_.selServer = servers.TextAt(selected);

  const CaseBlindValue protocol(remembered_.selProtocol);
  const CaseBlindValue country(remembered_.selCountry);
  const CaseBlindValue city(remembered_.selServer);
  const auto matches = [&](const AServer& server) {
    return protocol.Matches(server.protocol) && country.Matches(server.country) &&
           city.Matches(server.city);
  };

  if (!IsOpenVpn()) {
    for (const auto& server : catalogue_) {
      if (matches(*server)) {
        remembered_.selAddress = server->address;
        return;
      }
    }
    return;
  }

  // Read afresh on every run: the profiles may have changed on disk.
  std::set<APortPair> pairs;
  for (const auto& server : catalogue_) {
    if (!matches(*server))
      continue;
    const std::u16string port = LocaleUpper(profilePort_(server->address));
    // A port already listed keeps the profile of the earlier line.
    if (!port.empty())
      pairs.insert(APortPair{port, server->address});
  }

  IChoiceList& ports = lists_.cbPort;
  ports.Clear();
  for (const APortPair& pair : pairs)
    ports.Add(pair.port, pair.address);
  if (ports.Count() == 0) {
    // No usable profile for this city: an address left from another city or protocol would
    // connect somewhere the user did not choose.
    remembered_.selAddress.clear();
    return;
  }
  SelectFoundOrFirst(ports, ports.FindExact(remembered_.selPort));
  cbPortChange();
}

void SelectionCascade::cbPortChange() {
  IChoiceList& ports = lists_.cbPort;
  const int selected = ports.Selected();
  if (selected == IChoiceList::kNoEntry)
    return;
  remembered_.selPort = ports.TextAt(selected);
  remembered_.selAddress = ports.ProfileAt(selected);
}

void SelectionCascade::ReleasePortProfiles() {
  lists_.cbPort.ReleaseProfiles();
}

}  // namespace quelin
