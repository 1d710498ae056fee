// Split, the port pair's ordering, the address rules and the built-in servers.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/address_rules.h"
#include "catalogue/builtin_servers.h"
#include "catalogue/server.h"
#include "catalogue/split.h"

namespace quelin {
namespace {

// Checks four small catalogue rules against tables of cases. Split cuts a line into fields, where
// a backslash escapes only the separator right after it. APortPair is ordered and compared by its
// port text alone. IsPlainFileName and IsHostNameOrIp decide which addresses are accepted.
// BuiltinServerLines builds its fixed lines from a service domain. Each row holds its input and
// its expected result, and the text streamed after each expectation names the row that failed.
struct SplitCase {
  const char* name;
  std::u16string text;
  char16_t separator;
  Fields expected;
};

// The escape rule, traced on the cases: in a\;b;c the backslash before ';' keeps that separator in
// the field, giving a;b and c. In a\\;b;c the first backslash is not before a separator, so it
// stays, and the second escapes the ';', giving a\;b and c. When the separator is itself a
// backslash, a\\b gives a, an empty field and b, so nothing escapes there.
TEST(Split, CutsFieldsByTheRules) {
  // Ten thousand characters, so a field longer than 7999 must come through whole rather than be
  // cut or refused.
  const std::u16string longField(10000, u'x');
  const SplitCase cases[] = {
      {"five fields", u"a;b;c;d;e", u';', {u"a", u"b", u"c", u"d", u"e"}},
      {"four fields", u"a;b;c;d", u';', {u"a", u"b", u"c", u"d"}},
      {"trailing separator", u"a;b;c;d;", u';', {u"a", u"b", u"c", u"d", u""}},
      {"leading separator", u";a", u';', {u"", u"a"}},
      {"empty text", u"", u';', {u""}},
      {"two separators in a row", u"a;;b", u';', {u"a", u"", u"b"}},
      {"escaped separator", u"a\\;b;c", u';', {u"a;b", u"c"}},
      {"escaped separator first", u"\\;", u';', {u";"}},
      {"escape before a plain separator", u"a\\;;b", u';', {u"a;", u"b"}},
      {"second backslash escapes", u"a\\\\;b;c", u';', {u"a\\;b", u"c"}},
      {"backslash elsewhere stays", u"a\\b;c\\", u';', {u"a\\b", u"c\\"}},
      {"blanks, tabs and CR stay", u" a\t; b\r", u';', {u" a\t", u" b\r"}},
      {"line feed", u"l1\nl2\n", u'\n', {u"l1", u"l2", u""}},
      {"blank", u"remote host 1194", u' ', {u"remote", u"host", u"1194"}},
      {"backslash as separator", u"a\\\\b", u'\\', {u"a", u"", u"b"}},
      {"field over 7999 characters", longField + u";y", u';', {longField, u"y"}},
  };
  for (const SplitCase& c : cases) {
    // Split's result is dereferenced, so each case also expects Split to yield a result, even for
    // empty text.
    EXPECT_EQ(*Split(c.text, c.separator), c.expected) << c.name;
  }
}

// Ordering uses raw char16_t values. "UDP 1194" sorts before "UDP 11940" because a prefix comes
// first, and 'B' (0x42) sorts before 'a' (0x61). 0x7F sorts before 0x80, and the surrogate 0xD800
// before 0xFFFF, because the values are compared as unsigned.
TEST(APortPair, OrdersByPortCodeUnitsAlone) {
  struct Case {
    std::u16string a;
    std::u16string b;
    bool less;
  } const cases[] = {
      {u"TCP 110", u"UDP 1194", true},
      {u"UDP 1194", u"UDP 11940", true},  // a prefix first
      {u"UDP 11940", u"UDP 1194", false},
      {u"B", u"a", true},  // by code unit, not by letter
      {std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xFFFF)), true},  // unsigned
      {std::u16string(1, char16_t(0x7F)), std::u16string(1, char16_t(0x80)), true},
  };
  for (const Case& c : cases) {
    // The two profile texts always differ ("x" and "y"), so the result can depend only on the port
    // text. The message narrows each code unit to a char and is readable only for ASCII.
    EXPECT_EQ((APortPair{c.a, u"x"} < APortPair{c.b, u"y"}), c.less)
        << std::string(c.a.begin(), c.a.end());
  }
}

// Two pairs with the same port are equal, so a std::set ignores the second insert and keeps
// "first.ovpn". "TCP 110" sorts ahead of "UDP 1194", so it comes out first.
TEST(APortPair, SamePortIsEqualWhateverTheProfile) {
  const APortPair first{u"UDP 1194", u"first.ovpn"};
  const APortPair second{u"UDP 1194", u"second.ovpn"};
  EXPECT_EQ(first, second);
  std::set<APortPair> ports{first};
  ports.insert(second);
  ports.insert(APortPair{u"TCP 110", u"tcp.ovpn"});
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports.begin()->address, u"tcp.ovpn");
  EXPECT_EQ(std::next(ports.begin())->address, u"first.ovpn");
}

// Accepted names may begin with dots, hold spaces or non-ASCII letters, but must not be "." or
// "..". Any slash or backslash, NUL, line feed, DEL (0x7F) or the C1 control 0x85 rejects a name.
// The NUL row passes length 3 so the string keeps its NUL.
TEST(AddressRules, PlainFileNames) {
  struct Case {
    std::u16string name;
    bool plain;
  } const cases[] = {
      {u"ovpn-chicago.quelin.example.ovpn", true},
      {u"..hidden.ovpn", true},
      {u"Zürich udp.ovpn", true},
      {u"", false},
      {u".", false},
      {u"..", false},
      {u"../x.ovpn", false},
      {u"/etc/passwd", false},
      {u"sub/x.ovpn", false},
      {u"..\\x.ovpn", false},
      {std::u16string(u"a\0b", 3), false},
      {u"a\nb", false},
      {u"a\x7f", false},
      {u"a\x85", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << std::string(c.name.begin(), c.name.end());
  }
}

// Each dot-separated label may have up to 63 characters, so 64 'a's fail. A trailing dot is
// allowed, and IPv4, IPv6 and the IPv4-mapped IPv6 form pass. Empty labels, a leading or trailing
// hyphen, blanks, ';', '/', non-ASCII letters, a line feed and "1:2" are all refused.
TEST(AddressRules, HostNamesAndIpAddresses) {
  struct Case {
    std::u16string host;
    bool valid;
  } const cases[] = {
      {u"pptp-chicago.quelin.example", true},
      {u"vpn1.example.", true},
      {u"localhost", true},
      {u"192.0.2.10", true},
      {u"2001:db8::1", true},
      {u"::ffff:192.0.2.1", true},
      {std::u16string(63, u'a') + u".example", true},
      {std::u16string(64, u'a') + u".example", false},
      {u"", false},
      {u".", false},
      {u"a..b", false},
      {u"-oProxyCommand=x", false},
      {u"host-.example", false},
      {u"evil host", false},
      {u"host;rm", false},
      {u"host/path", false},
      {u"höst.example", false},
      {u"a\nb", false},
      {u"1:2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHostNameOrIp(c.host), c.valid) << std::string(c.host.begin(), c.host.end());
  }
}

// The expected list is laid out per city (Chicago, Sofia, Amsterdam). First come an l2tp and a
// pptp host for each city, named with the domain. Then come two OpenVPN profile names per city,
// the second with "-tcp110" before ".ovpn". The order of lines counts as well.
TEST(BuiltinServers, TwelveLinesUnderTheServiceDomain) {
  const std::vector<std::u16string> expected = {
      u"l2tp;l2tp-chicago.test.example;United States;Chicago",
      u"pptp;pptp-chicago.test.example;United States;Chicago",
      u"l2tp;l2tp-sofia.test.example;Bulgaria;Sofia",
      u"pptp;pptp-sofia.test.example;Bulgaria;Sofia",
      u"l2tp;l2tp-amsterdam.test.example;Netherlands;Amsterdam",
      u"pptp;pptp-amsterdam.test.example;Netherlands;Amsterdam",
      u"openvpn;ovpn-chicago.test.example.ovpn;United States;Chicago",
      u"openvpn;ovpn-chicago.test.example-tcp110.ovpn;United States;Chicago",
      u"openvpn;ovpn-sofia.test.example.ovpn;Bulgaria;Sofia",
      u"openvpn;ovpn-sofia.test.example-tcp110.ovpn;Bulgaria;Sofia",
      u"openvpn;ovpn-amsterdam.test.example.ovpn;Netherlands;Amsterdam",
      u"openvpn;ovpn-amsterdam.test.example-tcp110.ovpn;Netherlands;Amsterdam",
  };
  EXPECT_EQ(BuiltinServerLines(u"test.example"), expected);
}

}  // namespace
}  // namespace quelin
