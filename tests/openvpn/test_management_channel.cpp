/*
 * Tests ManagementChannel against a FakeManagementServer that listens on a Unix socket in a
 * temporary folder. A test fills the engine record's credentials and state, starts a channel,
 * accepts its connection, sends management lines and reads back the commands the channel writes.
 * The two callbacks given at Start count unreachable sockets and exchanges openvpn did not take,
 * and the tests check those counts. Also covered are HoldsControlCharacter, the private socket
 * folder and its cleanup, and one run of an installed openvpn. Looping tests unlink the socket
 * path after each case so that the next case's server finds the path free.
 */
#include "openvpn/management_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "openvpn/engine_options.h"
#include "platform/process.h"
#include "tests/support/command.h"
#include "tests/support/fake_management_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/openvpn_run_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

using testing::FakeManagementServer;

// Every test uses slot 0 of engineOptions.connections.
constexpr int kConnection = 0;
// Default connect bound, also used as the timeout for waits on sockets.
constexpr std::chrono::seconds kBound{10};

class ManagementChannelTest : public ::testing::Test {
 protected:
  // Clears the engine record so that credentials or state from an earlier test do not carry over.
  // Connecting is a state in which verification failures are counted.
  void SetUp() override {
    ResetEngineOptions();
    record().state = Connecting;
  }

  EngineConnection& record() { return engineOptions.connections[kConnection]; }
  std::string SocketPath() const { return (dir / "management").string(); }

  // The bounds go in as {connect, exchange}. The first callback counts an unreachable socket and
  // the second counts credentials that were not taken. EXPECT_TRUE is used because ASSERT macros
  // need a void function, so a failed start returns null here.
  std::unique_ptr<ManagementChannel> StartChannel(
      std::chrono::milliseconds connectBound = kBound,
      std::chrono::milliseconds exchangeBound = ManagementChannel::kExchangeBound) {
    std::string error;
    auto channel =
        ManagementChannel::Start(SocketPath(), kConnection, {connectBound, exchangeBound},
                                 {[this] { ++unreachable; }, [this] { ++notTaken; }}, error);
    EXPECT_TRUE(channel) << error;
    return channel;
  }

  testing::LogCapture logHold;  // the channel logs; keeps this test out of others' captures
  testing::TempDir dir;
  // Atomic because the test thread reads these counts, often inside WaitUntil, while the channel's
  // callbacks may still raise them.
  std::atomic<int> unreachable{0};
  std::atomic<int> notTaken{0};
};

// Concatenates piece times times; a count of zero or less gives the empty string.
std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += piece;
  return text;
}

// Quotes and backslashes get a backslash before them, for example al"ice becomes "al\"ice" and p\a
// ss becomes "p\\a ss". The 49-byte case checks that the longest value still doubles cleanly.
TEST_F(ManagementChannelTest, AnswersTheLoginQuestionWithEscapedCredentials) {
  struct Case {
    std::string userName;
    std::string password;
    std::string userNameCommand;
    std::string passwordCommand;
  } cases[] = {
      {"alice", "s3cret", R"(username "Auth" "alice")", R"(password "Auth" "s3cret")"},
      {R"(al"ice)", R"(p\a ss)", R"(username "Auth" "al\"ice")", R"(password "Auth" "p\\a ss")"},
      {"", "", R"(username "Auth" "")", R"(password "Auth" "")"},
      // The longest values, every byte escaped.
      {std::string(49, '"'), std::string(49, '\\'),
       R"(username "Auth" ")" + Repeat(R"(\")", 49) + '"',
       R"(password "Auth" ")" + Repeat(R"(\\)", 49) + '"'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userNameCommand);
    testing::LogCapture log;
    CopyToField(record().userName, c.userName);
    CopyToField(record().password, c.password);
    FakeManagementServer server(SocketPath());
    auto channel = StartChannel();
    ASSERT_TRUE(server.Accept());

    // As openvpn sends it, the question arriving in two pieces.
    server.Send(
        ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n"
        ">PASSWORD:Need 'Au");
    server.Send("th' username/password\r\n");
    EXPECT_EQ(server.ReadLines(2),
              (std::vector<std::string>{c.userNameCommand, c.passwordCommand}));
    // A question for any other realm than Auth is answered with an empty password. The empty log
    // shows that none of these exchanges was logged as a problem.
    server.Send(">PASSWORD:Need 'Private Key' password\r\n");
    EXPECT_EQ(server.ReadLines(1), std::vector<std::string>{R"(password "Private Key" "")"});
    channel->Stop();
    EXPECT_TRUE(log.Messages().empty());
    unlink(SocketPath().c_str());
  }
  EXPECT_EQ(unreachable, 0);
}

// The channel answers with the texts it read at Start. Writes to the record afterwards, here
// mallory/other, do not reach openvpn.
TEST_F(ManagementChannelTest, AnswersWithTheCredentialsOfItsStartNotWithLaterOnes) {
  CopyToField(record().userName, "alice");
  CopyToField(record().password, "s3cret");
  FakeManagementServer server(SocketPath());
  auto channel = StartChannel();
  ASSERT_TRUE(server.Accept());
  // The next Connect writes its texts while this run still asks for credentials.
  CopyToField(record().userName, "mallory");
  CopyToField(record().password, "other");

  server.Send(">PASSWORD:Need 'Auth' username/password\r\n");
  EXPECT_EQ(server.ReadLines(2), (std::vector<std::string>{R"(username "Auth" "alice")",
                                                           R"(password "Auth" "s3cret")"}));
  channel->Stop();
}

// Each case holds \n, \r, \t or DEL in one credential. Because the Private Key answer is the first
// line read, the Auth question must have produced no line at all, not even the clean user name.
TEST_F(ManagementChannelTest, NeverSendsACredentialThatHoldsAControlCharacter) {
  struct Case {
    const char* userName;
    const char* password;
  } cases[] = {
      {"alice", "Tr0ub4dor\nsecretpart"},
      {"alice", "abc\rsignal SIGTERM"},
      {"al\tice", "s3cret"},
      {"alice", "s3\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    CopyToField(record().userName, c.userName);
    CopyToField(record().password, c.password);
    FakeManagementServer server(SocketPath());
    auto channel = StartChannel();
    ASSERT_TRUE(server.Accept());

    server.Send(">PASSWORD:Need 'Auth' username/password\r\n");
    // The next question's answer is the first line that arrives: nothing went before it.
    server.Send(">PASSWORD:Need 'Private Key' password\r\n");
    EXPECT_EQ(server.ReadLines(1), std::vector<std::string>{R"(password "Private Key" "")"});
    channel->Stop();
    unlink(SocketPath().c_str());
  }
}

// The prefix ">INFO:" plus 4090 x's is exactly 4096 bytes, so the fake question starts past the
// limit. The whole line is discarded up to its \r\n, and the Auth answer is the first thing read.
TEST_F(ManagementChannelTest, ALineTooLongToHoldIsDroppedWholeWithItsRest) {
  CopyToField(record().userName, "alice");
  CopyToField(record().password, "s3cret");
  FakeManagementServer server(SocketPath());
  auto channel = StartChannel();
  ASSERT_TRUE(server.Accept());

  // What lies beyond the first 4096 bytes of a line looks like a question; it is not one.
  server.Send(">INFO:" + std::string(4090, 'x') + ">PASSWORD:Need 'Private Key' password\r\n");
  server.Send(">PASSWORD:Need 'Auth' username/password\r\n");
  EXPECT_EQ(server.ReadLines(1), std::vector<std::string>{R"(username "Auth" "alice")"});
  channel->Stop();
}

// All 256 byte values are tried. Only 0x00 to 0x1F and 0x7F count, so bytes of 0x80 and above,
// such as the UTF-8 é in the last check, do not.
TEST(HoldsControlCharacter, AnyByteBelowBlankAndDeleteCount) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    EXPECT_EQ(HoldsControlCharacter(std::string_view(&c, 1)), byte < 0x20 || byte == 0x7F) << byte;
  }
  EXPECT_FALSE(HoldsControlCharacter("pass word \"\\ \xc3\xa9"));
}

// Stop is called straight after Send, so the failure line must still be read before the channel
// ends. It is counted only in Connecting or Reconnecting.
TEST_F(ManagementChannelTest, KeepsVerificationFailuresWhileConnectingEvenWhenStoppedAtOnce) {
  for (const ConnectionState state : {Connecting, Reconnecting, Connected, Disconnecting}) {
    SCOPED_TRACE(state);
    record().state = state;
    FakeManagementServer server(SocketPath());
    auto channel = StartChannel();
    ASSERT_TRUE(server.Accept());

    server.Send(">PASSWORD:Verification Failed: 'Auth'\r\n");
    // openvpn's last words are read before the channel ends.
    channel->Stop();
    const bool counts = state == Connecting || state == Reconnecting;
    EXPECT_EQ(channel->AuthenticationFailures(), counts ? 1 : 0);
    unlink(SocketPath().c_str());
  }
}

// There are three phases. A socket that appears 200 ms after start is reached within the bound. A
// channel stopped while it waits reports nothing. With a 100 ms bound and no socket, unreachable
// reaches 1.
TEST_F(ManagementChannelTest, WaitsForTheSocketWithinItsBound) {
  auto waiting = StartChannel();
  // openvpn makes its socket a moment after it starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  FakeManagementServer server(SocketPath());
  EXPECT_TRUE(server.Accept());
  waiting->Stop();

  unlink(SocketPath().c_str());
  auto stopped = StartChannel();
  stopped->Stop();
  EXPECT_EQ(unreachable, 0);

  auto givenUp = StartChannel(std::chrono::milliseconds(100));
  EXPECT_TRUE(testing::WaitUntil([&] { return unreachable == 1; }));
}

// openvpn binds its socket a moment before it listens on it: the watch has fired by then, and a
// refused attempt must still be followed by another.
TEST_F(ManagementChannelTest, ASocketThatIsMadeBeforeItListensIsReachedOnceItDoes) {
  auto channel = StartChannel();
  // A raw socket is used instead of the fake so that bind and listen can be 100 ms apart. poll
  // returning 1 shows a connection attempt arrived after listen within kBound.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The last byte of sun_path stays zero from the value-initialised address, so the path is always
  // terminated.
  std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(listen(listener, 1), 0);
  pollfd ready{listener, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
  channel->Stop();
  close(listener);
  EXPECT_EQ(unreachable, 0);
}

// The folder must have mode 0700 and the socket path must be folder/management. Once the
// ManagementSocketFolder goes out of scope, the folder must be gone even though a socket was made
// inside it.
TEST(ManagementSocketFolder, IsPrivateAndRemovedWithItsSocket) {
  std::string error;
  std::string folder;
  {
    auto socketFolder = ManagementSocketFolder::Create(error);
    ASSERT_TRUE(socketFolder) << error;
    folder = socketFolder->Folder();
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(socketFolder->SocketPath(), folder + "/management");
    // A socket left by an openvpn that was killed.
    FakeManagementServer leftOver(socketFolder->SocketPath());
  }
  EXPECT_NE(access(folder.c_str(), F_OK), 0);
}

TEST(ManagementSocketFolder, FoldersLeftByEndedClientsAreRemovedAtStart) {
  testing::TempDir tmp;
  testing::TempDir elsewhere;
  // RemoveStale is expected to look in TMPDIR, so it is pointed at a fresh folder.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  // The pid of a process that has ended.
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string ended = "quelin-" + std::to_string(child) + "-";
  const std::string alive = "quelin-" + std::to_string(getppid()) + "-";
  const auto makeFolder = [](const std::filesystem::path& folder) {
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "management").flush();
  };
  // Only a real folder named quelin-<ended pid>-… is removed. Folders named with the parent's pid
  // or this process's pid stay. So does a link named like an ended folder, whose target must
  // remain untouched, and a folder with another prefix.
  struct Case {
    std::string name;
    bool link;
    bool removed;
  } cases[] = {
      {ended + "aaaaaa", false, true},
      {alive + "bbbbbb", false, false},
      {"quelin-" + std::to_string(getpid()) + "-cccccc", false, false},
      {ended + "dddddd", true, false},  // a link to a folder elsewhere
      {"other-" + std::to_string(child) + "-eeeeee", false, false},
  };
  for (const Case& c : cases) {
    if (c.link) {
      makeFolder(elsewhere / "target");
      std::filesystem::create_directory_symlink(elsewhere / "target", tmp / c.name);
    } else {
      makeFolder(tmp / c.name);
    }
  }
  ManagementSocketFolder::RemoveStale();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status checks the link itself rather than its target, so a removed link is not
    // confused with a missing target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(tmp / c.name)), !c.removed);
  }
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "target" / "management"));
  unsetenv("TMPDIR");
}

// The end of a root openvpn, which the client may not signal: asked for before openvpn has made
// its socket, it is sent once the channel is connected; asked for later, at once.
TEST_F(ManagementChannelTest, AnEndAskedForIsSentWhetherOrNotTheChannelIsConnectedYet) {
  // RequestEnd sends "signal SIGTERM". When it is asked for before the socket exists, it is held
  // and sent once the channel connects.
  for (const bool beforeConnect : {true, false}) {
    SCOPED_TRACE(beforeConnect);
    auto channel = StartChannel();
    if (beforeConnect)
      channel->RequestEnd();
    FakeManagementServer server(SocketPath());
    ASSERT_TRUE(server.Accept());
    if (!beforeConnect)
      channel->RequestEnd();
    EXPECT_EQ(server.ReadLines(1), std::vector<std::string>{"signal SIGTERM"});
    channel->Stop();
    unlink(SocketPath().c_str());
  }
  EXPECT_EQ(unreachable, 0);
}

// openvpn tells of a change of its state at once when it has taken the credentials; when it says
// nothing, it is waiting for other ones, and the exchange is reported as not taken, once.
TEST_F(ManagementChannelTest, TellsWhenOpenVpnSaysNothingAfterTheCredentials) {
  // The exchange bound is short so that a silence after the credentials is reported quickly.
  constexpr auto kShortBound = std::chrono::milliseconds(100);
  struct Case {
    const char* name;
    std::string after;  // what openvpn sends after the credentials
    int reports;
  } cases[] = {
      {"nothing", "", 1},
      {"a change of state", ">STATE:1797152517,WAIT,,,,,,\r\n", 0},
      {"a refused login", ">PASSWORD:Verification Failed: 'Auth'\r\n", 0},
      {"a refused login, a new question and then nothing",
       ">PASSWORD:Verification Failed: 'Auth'\r\n>PASSWORD:Need 'Auth' username/password\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notTaken = 0;
    CopyToField(record().userName, "alice");
    CopyToField(record().password, "s3cret");
    FakeManagementServer server(SocketPath());
    auto channel = StartChannel(kBound, kShortBound);
    ASSERT_TRUE(server.Accept());

    server.Send(">PASSWORD:Need 'Auth' username/password\r\n");
    // Both credential lines must be read before the reply is sent, so that the silence is measured
    // from the answer.
    ASSERT_EQ(server.ReadLines(2).size(), 2u);
    if (!c.after.empty())
      server.Send(c.after);
    if (c.reports > 0) {
      EXPECT_TRUE(testing::WaitUntil([&] { return notTaken > 0; }));
    }
    // Five exchange bounds (500 ms) give time for any second report to show, because the expected
    // count is exact.
    std::this_thread::sleep_for(5 * kShortBound);
    EXPECT_EQ(notTaken, c.reports);
    channel->Stop();
    unlink(SocketPath().c_str());
  }
  EXPECT_EQ(unreachable, 0);
}

// The real openvpn takes a user name and goes on to connect (to a port where nobody answers);
// an empty one it does not take, and waits.
TEST_F(ManagementChannelTest, TheRealOpenVpnTakesAUserNameButNotAnEmptyOne) {
  // This test runs only where openvpn is installed at this path.
  const char* openvpn = "/usr/sbin/openvpn";
  if (access(openvpn, X_OK) != 0)
    GTEST_SKIP() << openvpn << " is not installed";
  // The self-signed CA lets openvpn load the config's ca line. Remote port 9 on localhost leaves
  // nobody to answer.
  testing::RunChecked({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=ca",
                       "-keyout", (dir / "ca.key").string(), "-out", (dir / "ca.crt").string()});
  std::ofstream(dir / "x.ovpn") << "client\ndev tun\nproto udp\nremote 127.0.0.1 9\nnobind\n"
                                   "auth-user-pass\nca ca.crt\nverb 3\n";
  constexpr auto kShortBound = std::chrono::milliseconds(300);
  for (const char* userName : {"alice", ""}) {
    SCOPED_TRACE(userName);
    notTaken = 0;
    CopyToField(record().userName, userName);
    CopyToField(record().password, "s3cret");
    std::string error;
    // The run is started in the test folder so that the relative x.ovpn and ca.crt resolve.
    // --management-query-passwords makes openvpn ask for credentials over the socket.
    auto process = Process::Start({openvpn,
                                   {openvpn, "--config", "x.ovpn", "--management", SocketPath(),
                                    "unix", "--management-query-passwords"},
                                   dir.path().string(),
                                   std::nullopt,
                                   false},
                                  error);
    ASSERT_TRUE(process) << error;
    auto channel = StartChannel(kBound, kShortBound);
    // An empty user name is not taken, so exactly one not-taken report is expected. A real user
    // name should give none.
    const bool taken = *userName != '\0';
    if (!taken) {
      EXPECT_TRUE(testing::WaitUntil([&] { return notTaken > 0; }));
    }
    std::this_thread::sleep_for(3 * kShortBound);
    EXPECT_EQ(notTaken, taken ? 0 : 1);
    // openvpn is ended and waited for before the channel stops, so the run finishes within kBound.
    process->Signal(SIGTERM);
    EXPECT_TRUE(process->WaitForExit(kBound));
    channel->Stop();
    unlink(SocketPath().c_str());
  }
  EXPECT_EQ(unreachable, 0);
}

}  // namespace
}  // namespace quelin
