/*
 * Turns the text of a dial-up scenario into a RasScenario. LoadRasScenario checks the file and its
 * size, then passes the bytes to ParseRasScenario. That function splits the text into lines,
 * decodes each line as UTF-8, cuts it into words and hands the words to one ScenarioBuilder. The
 * builder picks a handler by the first word, checks the line's shape and limits, and fills the
 * scenario that Take moves out at the end. A fault inside a line is thrown as LineError and
 * rethrown as RasScenarioError with the source and line number.
 */
#include "platform/ras_scenario.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <utility>

#include "platform/ras_states.h"

namespace quelin {
namespace {

using namespace std::string_view_literals;
using Args = std::span<const std::u16string>;

// The record limits of the service (in UTF-16 units, without the terminating zero).
constexpr std::size_t kMaxDeviceType = 16;
constexpr std::size_t kMaxDeviceName = 128;
constexpr std::size_t kMaxEntryName = 256;
constexpr std::size_t kMaxErrorText = 1023;

// A fault on the line being parsed; the loop adds the source and line number.
struct LineError {
  std::string reason;
};

// Operation searches this table in order, and when a word matches no entry it lists every name in
// the error message.
constexpr std::array<std::pair<std::u16string_view, RasOperation>, 10> kOperations{{
    {u"EnumDevices"sv, RasOperation::EnumDevices},
    {u"SetEntryProperties"sv, RasOperation::SetEntryProperties},
    {u"SetCredentials"sv, RasOperation::SetCredentials},
    {u"SetEntryDialParams"sv, RasOperation::SetEntryDialParams},
    {u"Dial"sv, RasOperation::Dial},
    {u"GetErrorString"sv, RasOperation::GetErrorString},
    {u"HangUp"sv, RasOperation::HangUp},
    {u"GetConnectStatus"sv, RasOperation::GetConnectStatus},
    {u"GetProjectionInfo"sv, RasOperation::GetProjectionInfo},
    {u"EnumConnections"sv, RasOperation::EnumConnections},
}};

std::string Utf8(std::u16string_view text) {
  return QStringView(text.data(), static_cast<qsizetype>(text.size())).toString().toStdString();
}

std::string Quoted(std::u16string_view text) {
  return "\"" + Utf8(text) + "\"";
}

// A fresh decoder for each line means a broken byte sequence is reported on the line that holds
// it.
std::u16string DecodeLine(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString text = decoder.decode(QByteArrayView(bytes.data(), std::ssize(bytes)));
  if (decoder.hasError())
    throw LineError{"the line is not valid UTF-8"};
  return text.toStdU16String();
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}
bool EndsWord(char16_t c) {
  return IsBlank(c) || c == u'#';
}

// Words separated by blanks; "..." holds blanks and '#', with \" and \\ as its only escapes;
// '#' outside quotes starts a comment.
std::vector<std::u16string> Tokenize(std::u16string_view line) {
  std::vector<std::u16string> tokens;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i]))
      ++i;
    if (i == line.size() || line[i] == u'#')
      return tokens;
    std::u16string token;
    if (line[i] == u'"') {
      for (++i;; ++i) {
        if (i == line.size())
          throw LineError{"a quoted string is not closed"};
        if (line[i] == u'"')
          break;
        if (line[i] == u'\\') {
          if (i + 1 == line.size() || (line[i + 1] != u'"' && line[i + 1] != u'\\')) {
            throw LineError{"only \\\" and \\\\ may follow a backslash in a quoted string"};
          }
          ++i;
        }
        token += line[i];
      }
      // The closing quote is stepped over. A '#' may follow it at once, so "a"#x gives the word a
      // and then ends the line.
      ++i;
      if (i < line.size() && !EndsWord(line[i])) {
        throw LineError{"a quoted string must be followed by a blank"};
      }
    } else {
      // A '#' also ends an unquoted word, so dial#x gives the single word dial.
      for (; i < line.size() && !EndsWord(line[i]); ++i) {
        if (line[i] == u'"')
          throw LineError{"a quote inside a word"};
        token += line[i];
      }
    }
    tokens.push_back(std::move(token));
  }
}

// Decimal, or also 0x-prefixed hexadecimal where `hexAllowed`; 32 bits unsigned.
std::uint32_t Number(std::u16string_view text, bool hexAllowed = false) {
  unsigned base = 10;
  std::u16string_view digits = text;
  if (hexAllowed && (digits.starts_with(u"0x"sv) || digits.starts_with(u"0X"sv))) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty())
    throw LineError{Quoted(text) + " is not a number"};
  std::uint64_t value = 0;
  for (char16_t c : digits) {
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      throw LineError{Quoted(text) + " is not a number"};
    }
    value = value * base + digit;
    if (value > UINT32_MAX)
      throw LineError{Quoted(text) + " is too large"};
  }
  return static_cast<std::uint32_t>(value);
}

// A known state name is tried first. Otherwise a word that starts with a digit is read as a
// number, with 0x allowed, so a state without a name can still be given. An empty quoted word
// falls through to the error.
std::uint32_t State(std::u16string_view text) {
  if (auto state = RasStateByName(text))
    return *state;
  if (!text.empty() && text[0] >= u'0' && text[0] <= u'9')
    return Number(text, true);
  throw LineError{"unknown connection state " + Quoted(text)};
}

RasOperation Operation(std::u16string_view text) {
  for (const auto& [name, operation] : kOperations) {
    if (name == text)
      return operation;
  }
  std::string known;
  for (const auto& [name, operation] : kOperations)
    known += (known.empty() ? "" : ", ") + Utf8(name);
  throw LineError{"unknown operation " + Quoted(text) + " (known: " + known + ")"};
}

// The argument is returned, so the check fits inside an initializer. The limit counts UTF-16
// units: a 129-unit device name against kMaxDeviceName fails.
const std::u16string& Limited(const std::u16string& text, std::size_t limit, const char* what) {
  if (text.size() > limit) {
    throw LineError{std::string(what) + " is longer than " + std::to_string(limit) + " characters"};
  }
  return text;
}

bool IsIpv4(std::u16string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && i - start < 3 && text[i] >= u'0' && text[i] <= u'9') {
      value = value * 10 + (text[i++] - u'0');
    }
    if (i == start || value > 255)
      return false;
    ++parts;
    if (parts < 4 && (i == text.size() || text[i++] != u'.'))
      return false;
  }
  return i == text.size();
}

class ScenarioBuilder {
 public:
  // tokens must hold at least one word, and ParseRasScenario calls this only then. A once-only
  // keyword is recorded in seen_ before its handler runs. A false from the handler becomes the
  // usage message. Faults the handler finds itself, such as a bad number, keep their own reason.
  void Apply(const std::vector<std::u16string>& tokens) {
    for (const Directive& directive : kDirectives) {
      if (directive.keyword != tokens[0])
        continue;
      if (directive.once && !seen_.insert(tokens[0]).second) {
        throw LineError{Utf8(tokens[0]) + " is given twice"};
      }
      if (!(this->*directive.handler)(Args(tokens).subspan(1))) {
        throw LineError{std::string("expected: ") + directive.usage};
      }
      return;
    }
    throw LineError{"unknown keyword " + Quoted(tokens[0])};
  }

  RasScenario Take() { return std::move(scenario_); }

 private:
  // Each handler returns false when the words do not have the directive's shape.
  struct Directive {
    std::u16string_view keyword;
    const char* usage;
    bool (ScenarioBuilder::*handler)(Args);
    bool once;
  };
  static const std::array<Directive, 9> kDirectives;

  bool Device(Args args) {
    if (args.size() != 2)
      return false;
    scenario_.devices.push_back({Limited(args[0], kMaxDeviceType, "the device type"),
                                 Limited(args[1], kMaxDeviceName, "the device name")});
    return true;
  }

  // The options after the entry name may come in either order, each at most once. connection Work
  // state 0x2000 device vpn V1 sets both options, while connection Work device vpn fails for lack
  // of a name. Without a state option the default kRasConnected stays.
  bool Connection(Args args) {
    if (args.empty())
      return false;
    RasScenarioConnection connection;
    connection.entryName = Limited(args[0], kMaxEntryName, "the entry name");
    bool hasDevice = false;
    bool hasState = false;
    for (std::size_t i = 1; i < args.size();) {
      if (args[i] == u"device"sv && !hasDevice && i + 2 < args.size()) {
        connection.device = {Limited(args[i + 1], kMaxDeviceType, "the device type"),
                             Limited(args[i + 2], kMaxDeviceName, "the device name")};
        hasDevice = true;
        i += 3;
      } else if (args[i] == u"state"sv && !hasState && i + 1 < args.size()) {
        connection.state = State(args[i + 1]);
        hasState = true;
        i += 2;
      } else {
        return false;
      }
    }
    scenario_.connections.push_back(std::move(connection));
    return true;
  }

  // Both the operation and the code are checked before anything is stored. The code is decimal
  // only, 0 is refused, and each operation may have one forced error.
  bool Error(Args args) {
    if (args.size() != 2)
      return false;
    const RasOperation operation = Operation(args[0]);
    const std::uint32_t code = Number(args[1]);
    if (code == 0)
      throw LineError{"a forced error code must not be 0"};
    if (!scenario_.forcedErrors.emplace(operation, code).second) {
      throw LineError{"the error of " + Utf8(args[0]) + " is given twice"};
    }
    return true;
  }

  // The code is decimal only. The text may be a quoted string with blanks, up to kMaxErrorText
  // units, with one text per code.
  bool ErrorText(Args args) {
    if (args.size() != 2)
      return false;
    const std::uint32_t code = Number(args[0]);
    if (!scenario_.errorTexts.emplace(code, Limited(args[1], kMaxErrorText, "the error text"))
             .second) {
      throw LineError{"the text of error " + std::to_string(code) + " is given twice"};
    }
    return true;
  }

  // Dial lines add steps in file order. A step with a nonzero error, or with the state
  // kRasConnected, ends the dial. After dial <state> 5, for example, any further dial line is a
  // fault.
  bool Dial(Args args) {
    if (args.empty() || args.size() > 2)
      return false;
    if (dialEnded_)
      throw LineError{"this dial step comes after the dial has ended"};
    const RasDialStep step{State(args[0]), args.size() == 2 ? Number(args[1]) : 0};
    dialEnded_ = step.error != 0 || step.state == kRasConnected;
    scenario_.dialSteps.push_back(step);
    return true;
  }

  bool DialDelay(Args args) {
    if (args.size() != 1)
      return false;
    scenario_.dialStepDelay = std::chrono::milliseconds(Number(args[0]));
    return true;
  }

  bool Address(Args args) {
    if (args.size() != 1)
      return false;
    if (!IsIpv4(args[0]))
      throw LineError{Quoted(args[0]) + " is not an IPv4 address"};
    scenario_.tunnelAddress = args[0];
    return true;
  }

  // The outcome word is optional and defaults to Disconnected. drop after 3 queries gone counts
  // status queries and then makes the handle invalid.
  bool Drop(Args args) {
    if ((args.size() != 3 && args.size() != 4) || args[0] != u"after"sv)
      return false;
    RasDrop drop;
    drop.after = Number(args[1]);
    if (args[2] == u"seconds"sv) {
      drop.unit = RasDrop::Unit::Seconds;
    } else if (args[2] == u"queries"sv) {
      drop.unit = RasDrop::Unit::StatusQueries;
    } else {
      return false;
    }
    if (args.size() == 4) {
      if (args[3] == u"disconnected"sv) {
        drop.outcome = RasDrop::Outcome::Disconnected;
      } else if (args[3] == u"gone"sv) {
        drop.outcome = RasDrop::Outcome::Gone;
      } else {
        return false;
      }
    }
    scenario_.drop = drop;
    return true;
  }

  // Both forms share one once-only keyword, so a scenario gives either never or a query count.
  // Without the line the count stays 0.
  bool HangUp(Args args) {
    if (args.size() == 1 && args[0] == u"never"sv) {
      scenario_.hangUp.never = true;
      return true;
    }
    if (args.size() != 3 || args[0] != u"after"sv || args[2] != u"queries"sv)
      return false;
    scenario_.hangUp.statusQueriesBeforeGone = Number(args[1]);
    return true;
  }

  RasScenario scenario_;
  std::set<std::u16string> seen_;
  bool dialEnded_ = false;
};

const std::array<ScenarioBuilder::Directive, 9> ScenarioBuilder::kDirectives{{
    {u"device"sv, "device <type> <name>", &ScenarioBuilder::Device, false},
    {u"connection"sv, "connection <entry> [device <type> <name>] [state <state>]",
     &ScenarioBuilder::Connection, false},
    {u"error"sv, "error <operation> <code>", &ScenarioBuilder::Error, false},
    {u"errortext"sv, "errortext <code> <text>", &ScenarioBuilder::ErrorText, false},
    {u"dial"sv, "dial <state> [<error code>]", &ScenarioBuilder::Dial, false},
    {u"dialdelay"sv, "dialdelay <milliseconds>", &ScenarioBuilder::DialDelay, true},
    {u"address"sv, "address <IPv4 address>", &ScenarioBuilder::Address, true},
    {u"drop"sv, "drop after <count> seconds|queries [disconnected|gone]", &ScenarioBuilder::Drop,
     true},
    {u"hangup"sv, "hangup after <count> queries | hangup never", &ScenarioBuilder::HangUp, true},
}};

std::string Describe(std::string source, std::size_t line, const std::string& reason) {
  std::string message = "Dial-up scenario " + std::move(source);
  if (line > 0)
    message += ", line " + std::to_string(line);
  return message + ": " + reason;
}

}  // namespace

std::optional<std::uint32_t> RasScenario::ForcedError(RasOperation operation) const {
  const auto found = forcedErrors.find(operation);
  if (found == forcedErrors.end())
    return std::nullopt;
  return found->second;
}

// The base class is initialised before the members, so the message is built from the arguments
// before source and reason are moved out of them.
RasScenarioError::RasScenarioError(std::string source, std::size_t line, std::string reason)
    : std::runtime_error(Describe(source, line, reason)),
      source_(std::move(source)),
      line_(line),
      reason_(std::move(reason)) {}

// Line numbers start at 1 and count blank and comment lines too. A last line without a newline is
// still parsed, and a trailing newline adds no empty line: "a\nb" and "a\nb\n" both give two
// lines. A CR before each newline is dropped, so CRLF text parses the same way.
RasScenario ParseRasScenario(std::string_view text, const std::string& source) {
  ScenarioBuilder builder;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    try {
      const std::vector<std::u16string> tokens = Tokenize(DecodeLine(line));
      if (!tokens.empty())
        builder.Apply(tokens);
    } catch (const LineError& error) {
      throw RasScenarioError(source, lineNumber, error.reason);
    }
  }
  return builder.Take();
}

RasScenario LoadRasScenario(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::error_code status;
  // A file system error becomes the reason. Any other path that is not a regular file gives "not a
  // regular file".
  if (!std::filesystem::is_regular_file(file, status)) {
    throw RasScenarioError(name, 0, status ? status.message() : "not a regular file");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw RasScenarioError(name, 0, std::string("cannot be read: ") + std::strerror(errno));
  // One byte more than the limit is requested. A file of exactly kRasScenarioMaxBytes passes, and
  // a larger one fails without the rest being read.
  std::string text(kRasScenarioMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Only badbit counts as an error here, because reading less than requested sets eofbit and
  // failbit, which is the normal case.
  if (in.bad())
    throw RasScenarioError(name, 0, "cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kRasScenarioMaxBytes) {
    throw RasScenarioError(name, 0,
                           "larger than " + std::to_string(kRasScenarioMaxBytes) + " bytes");
  }
  return ParseRasScenario(text, name);
}

}  // namespace quelin
