// The transport and port read from OpenVPN profiles written by the test.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/builtin_servers.h"
#include "catalogue/profile_port.h"
#include "catalogue/split.h"
#include "catalogue/text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

// Each test gets its own log capture, which holds the shared log lock for the test's lifetime, and
// an empty temporary folder for its profiles.
class ProfilePortTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Looks the profile up by file name inside the temporary folder, since GetPort takes a name and
  // a folder.
  std::u16string Port(const std::string& name) { return GetPort(FromUtf8(name), dir_.path()); }

  testing::LogCapture log_;
  testing::TempDir dir_;
};

// By these cases, a proto line needs exactly two words and a remote line exactly three, split by
// single blanks. The first word need only contain the keyword, in matching case. Words come back
// as written, and the last line of each kind decides. A line holding proto is never read as a
// remote line, and a file without a usable proto line gives an empty result.
TEST_F(ProfilePortTest, WordRules) {
  struct Case {
    const char* name;
    std::string profile;
    std::u16string port;
  } const cases[] = {
      {"udp profile", "client\nproto udp\nremote vpn.example 1194\n", u"udp 1194"},
      {"words as written", "proto TCP-client\nremote vpn.example 0443\n", u"TCP-client 0443"},
      {"four-word remote", "proto udp\nremote vpn.example 1194 udp\n", u""},
      {"remote-cert-tls passed over", "proto udp\nremote h 1194\nremote-cert-tls server\n",
       u"udp 1194"},
      {"commented remote counts", "proto udp\n#remote h 1194\n", u"udp 1194"},
      {"commented proto of three words", "# proto udp\nremote h 1194\n", u""},
      {"tab between words", "proto\tudp\nremote h 1194\n", u""},
      {"two blanks", "proto  udp\nremote h 1194\n", u""},
      {"blank at the end", "proto udp \nremote h 1194\n", u""},
      {"later proto decides", "proto udp\nremote h 1194\nproto tcp\n", u"tcp 1194"},
      {"later remote decides", "proto udp\nremote h 1194\nremote h 443\n", u"udp 443"},
      {"no proto line", "remote h 1194\n", u""},
      {"proto inside a longer word", "myprotocol udp\nremote h 1194\n", u"udp 1194"},
      {"a proto line is never a remote line", "proto udp\nremote h 1194\nproto remote 443\n",
       u"udp 1194"},
      {"CR line ends", "proto udp\rremote h 1194\r", u"udp 1194"},
      {"CR LF line ends", "proto udp\r\nremote h 1194\r\n", u"udp 1194"},
      {"last line without line end", "proto udp\nremote h 1194", u"udp 1194"},
      {"case-sensitive words", "PROTO udp\nREMOTE h 1194\n", u""},
      {"empty file", "", u""},
  };
  for (const Case& c : cases) {
    Write("profile.ovpn", c.profile);
    EXPECT_EQ(Port("profile.ovpn"), c.port) << c.name;
  }
  // None of these inputs, the empty file included, writes anything to the log.
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(ProfilePortTest, EncodingsByByteOrderMark) {
  const std::u16string text = u"proto üdp\r\nremote hôst 1194\r\n";
  std::string utf16le = "\xFF\xFE";
  std::string utf16be = "\xFE\xFF";
  // Each UTF-16 unit is split into its low and high byte: low first for little endian, reversed
  // for big endian. For 'p' (0x70), little endian adds 70 00 and big endian adds 00 70.
  for (const char16_t c : text) {
    utf16le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    utf16be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  }
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + ToUtf8(text)},
      {"UTF-16 LE", utf16le},
      {"UTF-16 BE", utf16be},
      {"locale charset", ToUtf8(text)},
  };
  for (const Case& c : cases) {
    Write("encoded.ovpn", c.bytes);
    EXPECT_EQ(Port("encoded.ovpn"), u"üdp 1194") << c.name;
  }
}

// A missing file and a folder named like a profile both give an empty result with nothing logged,
// unlike a file whose reading fails.
TEST_F(ProfilePortTest, MissingProfilesAreSilent) {
  std::filesystem::create_directory(dir_ / "folder.ovpn");
  EXPECT_EQ(Port("absent.ovpn"), u"");
  EXPECT_EQ(Port("folder.ovpn"), u"");
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(ProfilePortTest, UnreadableProfileIsLogged) {
  // A regular file whose reading fails even for root: this process's memory at address 0.
  std::filesystem::create_symlink("/proc/self/mem", dir_ / "unreadable.ovpn");
  EXPECT_EQ(Port("unreadable.ovpn"), u"");
  // The read error is caught inside GetPort and becomes one log line, and the result is empty.
  EXPECT_EQ(log_.Messages(), std::vector<std::u16string>{u"Catch(...) block in GetPort"});
}

// A profile over the size bound is refused unread, however little of it holds the two words.
TEST_F(ProfilePortTest, ProfilesOverTheSizeBoundAreLoggedAndGiveNothing) {
  const std::string lines = "proto udp\nremote vpn.example 1194\n";
  struct Case {
    const char* name;
    std::uintmax_t size;
    std::u16string port;
    std::vector<std::u16string> log;
  } const cases[] = {
      {"at the bound", 1024 * 1024, u"udp 1194", {}},
      {"one byte over", 1024 * 1024 + 1, u"", {u"Catch(...) block in GetPort"}},
      {"300 MB", 300ull * 1024 * 1024, u"", {u"Catch(...) block in GetPort"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarting per case means only this case's lines are compared. A file of exactly 1024 * 1024
    // bytes (1,048,576) is still read, and one byte more is refused.
    log_.Restart();
    Write("big.ovpn", lines);
    std::filesystem::resize_file(dir_ / "big.ovpn", c.size);  // the rest reads as NUL bytes
    EXPECT_EQ(Port("big.ovpn"), c.port);
    EXPECT_EQ(log_.Messages(), c.log);
  }
}

TEST_F(ProfilePortTest, ShippedProfilesMatchTheBuiltInServers) {
  std::vector<std::u16string> ports;
  // Only openvpn lines name a profile file, in their second field. Their ports are collected in
  // line order from the shipped profile folder.
  for (const std::u16string& line : BuiltinServerLines(u"quelin.example")) {
    const auto fields = Split(line, u';');
    if ((*fields)[0] == u"openvpn")
      ports.push_back(GetPort((*fields)[1], QUELIN_SHIPPED_SERVERS));
  }
  EXPECT_EQ(ports, (std::vector<std::u16string>{u"udp 1194", u"tcp 110", u"udp 1194", u"tcp 110",
                                                u"udp 1194", u"tcp 110"}));
}

}  // namespace
}  // namespace quelin
