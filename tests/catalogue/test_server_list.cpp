// Loading the server list from a real HTTP server on 127.0.0.1.

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/builtin_servers.h"
#include "catalogue/server_list.h"
#include "catalogue/text.h"
#include "platform/http.h"
#include "platform/process.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_requests.h"

namespace quelin {
namespace {

using testing::HttpServer;
using testing::ScriptedResponse;

// Runs GetServerList and LoadStandInServers against a scripted local HTTP server, a local openssl
// TLS server, and cache files written by each test, then checks the catalogue, the dialogs shown
// and the log lines. A usable list fills the catalogue in line order. Each failure shown here logs
// one line and leaves the built-in servers, or the cached last download when a cache path is
// given. Other tests pin down the version notice, fields kept as sent, per-line address checks and
// how a cache is read. kException is the start every failure line shares.
const std::u16string kException = u"Exception on getting server list: ";

// Rebuilds each record as four ';'-joined fields without the version, the form BuiltinServerLines
// returns, so downloaded and built-in catalogues compare directly. Fields are not escaped, so a
// field holding ';' is checked field by field instead.
std::vector<std::u16string> Lines(const ServerCatalogue& catalogue) {
  std::vector<std::u16string> lines;
  for (const auto& server : catalogue) {
    lines.push_back(server->protocol + u";" + server->address + u";" + server->country + u";" +
                    server->city);
  }
  return lines;
}

// server_ is optional so that a case can drop it and leave no one listening. "test.example" as the
// service domain fixes the built-in names that the fallbacks expect.
class ServerListTest : public ::testing::Test {
 protected:
  ServerListTest() {
    settings_.webHost = server_->BaseUrl();
    settings_.serviceDomain = "test.example";
  }

  // "1.0" is the client's own version, which the version tests compare with the version on the
  // list's last accepted line.
  void Load() { GetServerList(catalogue_, *http_, settings_, u"1.0", dialogs_); }
  void LoadBody(const std::string& body) {
    server_->Script("/serverstxt.php", ScriptedResponse::Ok(body));
    Load();
  }
  // The expected notice names the new version and the configured web host.
  std::string Notice(const std::string& version) const {
    return "There is a new version " + version + " of the VPN client. Go to " + server_->BaseUrl() +
           " and download the latest version";
  }

  testing::LogCapture log_;
  std::optional<HttpServer> server_{std::in_place};
  std::unique_ptr<IHttp> http_ = testing::CreateBuildHttp();
  ServiceSettings settings_;
  ServerCatalogue catalogue_;
  testing::RecordingDialogs dialogs_;
};

// The duplicate first and third lines are both kept, the version field is dropped, and UTF-8 bytes
// come through as the UTF-16 city. Because every line says 1.0, no notice appears. Exactly one GET
// is expected, with the given headers.
TEST_F(ServerListTest, TakesTheServiceListInLineOrder) {
  LoadBody(
      "openvpn;nl-udp.ovpn;Netherlands;Amsterdam;1.0\n"
      "pptp;pptp-zh.example;Schweiz;Z\xC3\xBCrich;1.0\n"
      "openvpn;nl-udp.ovpn;Netherlands;Amsterdam;1.0\n");

  EXPECT_EQ(Lines(catalogue_), (std::vector<std::u16string>{
                                   u"openvpn;nl-udp.ovpn;Netherlands;Amsterdam",
                                   u"pptp;pptp-zh.example;Schweiz;Zürich",
                                   u"openvpn;nl-udp.ovpn;Netherlands;Amsterdam",
                               }));
  EXPECT_TRUE(dialogs_.Boxes().empty());
  EXPECT_TRUE(log_.Messages().empty());

  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET /serverstxt.php HTTP/1.1");
  EXPECT_EQ(requests[0].headers.at("accept"), "text/html, */*");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
}

// Each row starts a fresh server, scripts its answer or drops the server, and expects only the
// built-in lines plus one log line. causeParts are substrings the log must hold; "imed out"
// matches either case of "Timed out". A 500 answer's body is not read as a list even though it
// holds a line. The 404 and 500 rows skip the host check because their cause is the status line.
TEST_F(ServerListTest, FailuresFallBackToTheBuiltInServers) {
  struct Case {
    const char* name;
    std::optional<ScriptedResponse> response;  // none: nothing listens any more
    std::vector<std::string> causeParts;       // what the logged cause must name
    std::string webHost = {};                  // empty: the test's own server
    bool namesTheHost = true;                  // once, however the cause came about
  };
  // One byte over the cap, sent both with and without an announced length.
  const std::string bigBody(kMaxServerListBytes + 1, 'x');
  const std::vector<std::string> noList = {"holds no usable server line", "127.0.0.1"};
  const Case cases[] = {
      {"unreachable", std::nullopt, {"127.0.0.1"}},
      {"404", ScriptedResponse::Status(404, "Not Found"), {"HTTP/1.1 404 Not Found"}, {}, false},
      {"500",
       ScriptedResponse::Status(500, "Internal Server Error", "openvpn;a;b;c;1.0\n"),
       {"HTTP/1.1 500 Internal Server Error"},
       {},
       false},
      {"cut-off body", ScriptedResponse::CutOff("openvpn;a.ovpn;b;c;1.0\n", 5), {"127.0.0.1"}},
      {"body over the cap",
       ScriptedResponse::Ok(bigBody),
       {"larger than " + std::to_string(kMaxServerListBytes) + " bytes", "127.0.0.1"}},
      {"body over the cap, its length not announced",
       ScriptedResponse::Unannounced(bigBody),
       {"larger than " + std::to_string(kMaxServerListBytes) + " bytes", "127.0.0.1"}},
      // A name that never resolves: the lookup fails at once, or at the connect time-out.
      {"name lookup", std::nullopt, {"nothing.invalid"}, "http://nothing.invalid"},
      {"stall past the time-out", ScriptedResponse::Stalled(), {"imed out", "127.0.0.1"}},
      // A 200 answer without one usable line is no list.
      {"empty body", ScriptedResponse::Ok(""), noList},
      {"a captive portal's page",
       ScriptedResponse::Ok(
           "<html><head><title>Sign in</title></head>\n<body>Wi-Fi</body></html>\n"),
       noList},
      {"no five-field line", ScriptedResponse::Ok("pptp;h.example;C;X\n"), noList},
  };
  // The one-second connect time-out holds for every row and keeps the unreachable and name-lookup
  // rows short.
  settings_.httpConnectTimeoutSeconds = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the stall needs a short time-out; the other answers must end by their own cause even
    // when a loaded machine moves 16 MiB slowly.
    settings_.httpTimeoutSeconds = c.response && c.response->stall ? 1 : 60;
    log_.Restart();
    // A fresh server gets a new port, so webHost is set again after it; it also clears the
    // previous row's script and requests.
    server_.emplace();
    settings_.webHost = c.webHost.empty() ? server_->BaseUrl() : c.webHost;
    if (c.response) {
      server_->Script("/serverstxt.php", *c.response);
    } else {
      server_.reset();
    }
    // The catalogue is emptied so that each row's result is only its own.
    catalogue_ = ServerCatalogue();

    Load();

    EXPECT_EQ(Lines(catalogue_), BuiltinServerLines(u"test.example"));
    EXPECT_TRUE(dialogs_.Boxes().empty());
    const auto messages = log_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with(kException)) << ToUtf8(messages[0]);
    for (const std::string& part : c.causeParts) {
      EXPECT_NE(messages[0].find(FromUtf8(part)), std::u16string::npos) << ToUtf8(messages[0]);
    }
    if (c.namesTheHost) {
      const std::u16string host = FromUtf8(HostOfAddress(settings_.webHost));
      const std::u16string name = host.substr(0, host.find(u':'));
      const std::size_t first = messages[0].find(name);
      EXPECT_NE(first, std::u16string::npos) << ToUtf8(messages[0]);
      EXPECT_EQ(messages[0].find(name, first + 1), std::u16string::npos) << ToUtf8(messages[0]);
    }
  }
}

// One log line per event: control characters the server put in its status line (a carriage
// return that starts a forged line, a terminal escape) are spelled out.
TEST_F(ServerListTest, AnErrorStatusLogsItsStatusLineOnOneLine) {
  struct Case {
    const char* name;
    std::string reason;
    std::u16string logged;
  };
  // Each control code unit becomes a backslash, an x and two uppercase hex digits: carriage return
  // is written \x0D, tab \x09, escape \x1B and delete \x7F. Printable text in between stays as
  // sent.
  const Case cases[] = {
      {"plain", "Not Found", u"HTTP/1.1 404 Not Found"},
      {"a forged line", "Not Found\r[12/13/26 14:00:00] OpenVPN connected\x1B[2J",
       u"HTTP/1.1 404 Not Found\\x0D[12/13/26 14:00:00] OpenVPN connected\\x1B[2J"},
      {"a tab and a delete", "Not\tFound\x7F", u"HTTP/1.1 404 Not\\x09Found\\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Restart();
    server_->Script("/serverstxt.php", ScriptedResponse::Status(404, c.reason));
    Load();
    EXPECT_EQ(log_.Messages(), std::vector<std::u16string>{kException + c.logged});
  }
}

// An ftp address is refused before any request is made: the server records none, and the catalogue
// holds the twelve built-in servers.
TEST_F(ServerListTest, AnAddressThatIsNoWebAddressFallsBack) {
  settings_.webHost = "ftp://127.0.0.1:" + std::to_string(server_->port());
  Load();
  EXPECT_EQ(catalogue_.size(), 12u);
  ASSERT_EQ(log_.Messages().size(), 1u);
  EXPECT_TRUE(server_->Requests().empty());
}

// A real TLS server (openssl s_server) with a certificate of its own making, serving the files of
// a folder; the client does not trust that certificate.
class UntrustedTlsServer {
 public:
  // Writes the list where s_server's -WWW mode serves files from its working folder, so a request
  // for /serverstxt.php returns it. The certificate is self-signed, with an unencrypted P-256 key
  // and CN localhost, valid for one day. Port 0 lets the system choose a port, which is then read
  // from the server's output. Each failure throws, so a test never runs against a half-started
  // server.
  explicit UntrustedTlsServer(const std::string& listBody) {
    std::ofstream(folder_ / "serverstxt.php") << listBody;
    std::string error;
    auto makeCertificate =
        OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-subj", "/CN=localhost", "-days", "1", "-keyout", "key.pem", "-out", "cert.pem"},
                error);
    if (!makeCertificate || !makeCertificate->WaitForExit(std::chrono::seconds(30)) ||
        makeCertificate->ExitCode() != 0) {
      throw std::runtime_error("openssl could not make a certificate: " + error);
    }
    server_ = OpenSsl(
        {"s_server", "-WWW", "-accept", "127.0.0.1:0", "-cert", "cert.pem", "-key", "key.pem"},
        error);
    if (!server_)
      throw std::runtime_error("openssl s_server did not start: " + error);
    // It names its port on a line "ACCEPT 127.0.0.1:<port>".
    std::string output;
    char buffer[256];
    // Reads until a line feed follows "ACCEPT", or Read returns zero or less. Before "ACCEPT"
    // arrives, find yields npos, and a search for '\n' from npos also yields npos, so reading goes
    // on.
    for (long got; output.find('\n', output.find("ACCEPT")) == std::string::npos &&
                   (got = server_->Read(buffer, sizeof buffer)) > 0;) {
      output.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t colon = output.find(':', output.find("ACCEPT"));
    if (output.find("ACCEPT") == std::string::npos || colon == std::string::npos)
      throw std::runtime_error("openssl s_server named no port: " + output);
    port_ = std::stoi(output.substr(colon + 1));
  }
  // server_ is set whenever the constructor returned, so the signal always has a process to reach;
  // the wait is bounded at ten seconds.
  ~UntrustedTlsServer() {
    server_->Signal(SIGTERM);
    server_->WaitForExit(std::chrono::seconds(10));
  }

  // The URL names localhost, which matches the certificate's CN, so a refusal rests on the
  // untrusted certificate rather than on a name mismatch.
  std::string BaseUrl() const { return "https://localhost:" + std::to_string(port_); }

 private:
  // The arguments start with "openssl" as the program name. Running in the folder makes key.pem,
  // cert.pem and the served files resolve there.
  std::unique_ptr<Process> OpenSsl(std::vector<std::string> arguments, std::string& error) const {
    ProcessSpec spec;
    spec.program = "/usr/bin/openssl";
    spec.arguments = {"openssl"};
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    spec.workingFolder = folder_.path().string();
    return Process::Start(spec, error);
  }

  testing::TempDir folder_;
  std::unique_ptr<Process> server_;
  int port_ = 0;
};

// The served line never reaches the catalogue: the built-in servers remain, and the single log
// line starts with the failure prefix followed by "SSL" and mentions the certificate.
TEST_F(ServerListTest, HttpsWithAnUntrustedCertificateIsRefusedNotReadInsecurely) {
  UntrustedTlsServer tls("openvpn;a.ovpn;Nowhere;Nothing;1.0\n");
  settings_.webHost = tls.BaseUrl();
  Load();

  EXPECT_EQ(Lines(catalogue_), BuiltinServerLines(u"test.example"));
  const auto messages = log_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with(kException + u"SSL")) << ToUtf8(messages[0]);
  EXPECT_NE(messages[0].find(u"certificate"), std::u16string::npos) << ToUtf8(messages[0]);
}

// A notice appears when the version on the last accepted line differs from "1.0" as text, so "0.9"
// and "1.00" both raise it. A CR before the line feed is not part of the version. Lines with other
// field counts or blank lines count neither as records nor for the version. A rejected version is
// logged and ignored, yet its line stays a record.
TEST_F(ServerListTest, TheLastAcceptedLineNamesTheVersion) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> noticeVersion;
    std::size_t records;
    std::vector<std::u16string> log = {};
  } const cases[] = {
      {"same version", "pptp;h.example;C;X;1.0\n", std::nullopt, 1},
      {"newer version", "pptp;h.example;C;X;1.1\n", "1.1", 1},
      {"older version", "pptp;h.example;C;X;0.9\n", "0.9", 1},
      {"not the same text", "pptp;h.example;C;X;1.00\n", "1.00", 1},
      {"last line decides", "pptp;h.example;C;X;1.1\npptp;h.example;C;Y;1.0\n", std::nullopt, 2},
      {"CR LF lines", "pptp;h.example;C;X;1.1\r\npptp;h.example;C;Y;1.0\r\n", std::nullopt, 2},
      {"CR LF lines with a new version", "pptp;h.example;C;X;1.0\r\npptp;h.example;C;Y;2.0\r\n",
       "2.0", 2},
      {"last line without line feed", "pptp;h.example;C;X;1.0\npptp;h.example;C;Y;1.2", "1.2", 2},
      {"other field counts do not count",
       "pptp;h.example;C;X;1.0\npptp;h.example;C;Y;2.0;extra\npptp;h.example;C;Z\n\n", std::nullopt,
       1},
      {"a version that is no version number",
       "pptp;h.example;C;X;<b>2.0 is out!</b>\n",
       std::nullopt,
       1,
       {u"Server list: the version \"<b>2.0 is out!</b>\" is not a version number and is "
        u"ignored"}},
      {"a version with a control character",
       "pptp;h.example;C;X;2.0\x1b[2J\n",
       std::nullopt,
       1,
       {u"Server list: the version \"2.0\\x1B[2J\" is not a version number and is ignored"}},
      {"a version too long to be one",
       "pptp;h.example;C;X;1.2.3.4.5.6.7.8.9.10.11\n",
       std::nullopt,
       1,
       {u"Server list: the version \"1.2.3.4.5.6.7.8.9.10.11\" is not a version number and is "
        u"ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dialogs are recorded afresh for each row, so the boxes of earlier rows do not add up.
    testing::RecordingDialogs dialogs;
    catalogue_ = ServerCatalogue();
    log_.Restart();
    server_->Script("/serverstxt.php", ScriptedResponse::Ok(c.body));

    GetServerList(catalogue_, *http_, settings_, u"1.0", dialogs);

    EXPECT_EQ(catalogue_.size(), c.records);
    if (c.noticeVersion) {
      ASSERT_EQ(dialogs.Boxes().size(), 1u);
      EXPECT_EQ(dialogs.Boxes()[0].kind, testing::RecordedBox::Kind::Message);
      EXPECT_EQ(dialogs.Boxes()[0].text, Notice(*c.noticeVersion));
    } else {
      EXPECT_TRUE(dialogs.Boxes().empty());
    }
    EXPECT_EQ(log_.Messages(), c.log);
  }
}

// Blanks around the address and the protocol's case are kept, and the escaped ';' in the city is
// kept as ';'. The address with blanks still passes the file-name check.
TEST_F(ServerListTest, FieldsAreKeptAsSent) {
  LoadBody("OpenVPN; spaced name.ovpn ;United States;Chicago\\;IL;1.0\r\n");
  ASSERT_EQ(catalogue_.size(), 1u);
  EXPECT_EQ(catalogue_[0].protocol, u"OpenVPN");
  EXPECT_EQ(catalogue_[0].address, u" spaced name.ovpn ");
  EXPECT_EQ(catalogue_[0].city, u"Chicago;IL");
}

// OpenVPN addresses must be plain file names and dial-up ones host names, whatever the case of the
// protocol. Log lines count body lines from 1, and control characters are spelled as \xHH. The
// rejected lines' version 6.6 raises no notice, because the last accepted line says 1.0. The
// length 26 keeps the NUL byte in the line.
TEST_F(ServerListTest, UnsafeAddressesNeverEnterTheCatalogue) {
  LoadBody(
      "openvpn;good.ovpn;C;X;1.0\n"
      "openvpn;../../etc/passwd;C;X;6.6\n"
      "OpenVPN;/etc/shadow;C;X;6.6\n"
      "openvpn;..;C;X;6.6\n"
      "openvpn;;C;X;6.6\n"
      "openvpn;a\\b.ovpn;C;X;6.6\n"
      "openvpn;new\rline.ovpn;C;X;6.6\n" +
      std::string("openvpn;nul\0.ovpn;C;X;6.6\n", 26) +
      "pptp;-oProxyCommand=x;C;X;6.6\n"
      "L2TP;evil host;C;X;6.6\n"
      "pptp;good.example;C;X;1.0\n");

  EXPECT_EQ(Lines(catalogue_),
            (std::vector<std::u16string>{u"openvpn;good.ovpn;C;X", u"pptp;good.example;C;X"}));
  EXPECT_TRUE(dialogs_.Boxes().empty()) << "skipped lines announce no version";
  const std::u16string file = u"\" is not a plain profile file name";
  const std::u16string host = u"\" is not a host name or IP address";
  EXPECT_EQ(log_.Messages(),
            (std::vector<std::u16string>{
                u"Server list line 2 skipped: the address \"../../etc/passwd" + file,
                u"Server list line 3 skipped: the address \"/etc/shadow" + file,
                u"Server list line 4 skipped: the address \".." + file,
                u"Server list line 5 skipped: the address \"" + file,
                u"Server list line 6 skipped: the address \"a\\b.ovpn" + file,
                u"Server list line 7 skipped: the address \"new\\x0Dline.ovpn" + file,
                u"Server list line 8 skipped: the address \"nul\\x00.ovpn" + file,
                u"Server list line 9 skipped: the address \"-oProxyCommand=x" + host,
                u"Server list line 10 skipped: the address \"evil host" + host,
            }));
}

// The last downloaded list stands in when the service fails; a fresh download always wins.
TEST_F(ServerListTest, TheLastDownloadedListStandsInButNeverOverAFreshOne) {
  // A download is stored in the cache byte for byte, CR LF included. The 503 answer then yields
  // the cached Oslo line, not the built-in servers, and still logs one line. The next download
  // replaces the cache, which LoadStandInServers alone then reads back.
  testing::TempDir cacheFolder;
  const std::string cache = (cacheFolder / "servers.txt").string();
  const std::string first = "openvpn;oslo.ovpn;Norway;Oslo;1.0\r\n";
  const std::string second = "pptp;pptp-rome.example;Italy;Rome;1.0\n";
  const auto load = [&] {
    catalogue_ = ServerCatalogue();
    GetServerList(catalogue_, *http_, settings_, u"1.0", dialogs_, cache);
  };

  server_->Script("/serverstxt.php", ScriptedResponse::Ok(first));
  load();
  EXPECT_EQ(Lines(catalogue_), std::vector<std::u16string>{u"openvpn;oslo.ovpn;Norway;Oslo"});
  std::ifstream kept(cache, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), first);

  server_->Script("/serverstxt.php", ScriptedResponse::Status(503, "Service Unavailable"));
  load();
  EXPECT_EQ(Lines(catalogue_), std::vector<std::u16string>{u"openvpn;oslo.ovpn;Norway;Oslo"});
  ASSERT_EQ(log_.Messages().size(), 1u);
  EXPECT_TRUE(log_.Messages()[0].starts_with(kException));

  server_->Script("/serverstxt.php", ScriptedResponse::Ok(second));
  load();
  EXPECT_EQ(Lines(catalogue_), std::vector<std::u16string>{u"pptp;pptp-rome.example;Italy;Rome"});
  catalogue_ = ServerCatalogue();
  LoadStandInServers(catalogue_, settings_, cache);
  EXPECT_EQ(Lines(catalogue_), std::vector<std::u16string>{u"pptp;pptp-rome.example;Italy;Rome"});
  EXPECT_TRUE(dialogs_.Boxes().empty());
}

// Whatever lies in the cache is read as a download is: the same cap, the same parsing, the same
// address checks; a cache that yields nothing gives the built-in servers.
TEST_F(ServerListTest, ACacheIsReadLikeADownloadAndADamagedOneGivesTheBuiltInServers) {
  const std::vector<std::u16string> builtIn = BuiltinServerLines(u"test.example");
  const std::string line = "openvpn;oslo.ovpn;Norway;Oslo;1.0\n";
  std::string overCap;
  // Whole lines are repeated until the size passes the cap, so the file is larger than the cap and
  // must yield the built-in servers.
  while (overCap.size() <= kMaxServerListBytes)
    overCap += line;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::vector<std::u16string> expected;
  };
  // The bytes are captured by value, so each maker outlives this call. The file is written in
  // binary mode, so the bytes land unchanged.
  const auto file = [](std::string bytes) {
    return [bytes](const std::string& path) { std::ofstream(path, std::ios::binary) << bytes; };
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, builtIn},
      {"empty", file(""), builtIn},
      {"binary garbage", file(std::string("\x00\xff\x01;\n\xfe;;\r\n\x80", 11)), builtIn},
      {"the built-in four-field form", file("openvpn;oslo.ovpn;Norway;Oslo\n"), builtIn},
      {"over the download's cap", file(overCap), builtIn},
      {"only unsafe addresses", file("openvpn;../../etc/passwd;X;Y;1.0\n"), builtIn},
      {"unsafe lines are dropped, the others kept",
       file("openvpn;/etc/shadow;X;Y;1.0\n" + line),
       {u"openvpn;oslo.ovpn;Norway;Oslo"}},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       builtIn},
      // Read without blocking: a pipe nobody writes to must not hold up the start.
      {"a pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       builtIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per row means the cache path starts out absent, which the "missing" row
    // relies on.
    testing::TempDir folder;
    const std::string cache = (folder / "servers.txt").string();
    c.make(cache);
    catalogue_ = ServerCatalogue();
    LoadStandInServers(catalogue_, settings_, cache);
    EXPECT_EQ(Lines(catalogue_), c.expected);
  }
}

}  // namespace
}  // namespace quelin
