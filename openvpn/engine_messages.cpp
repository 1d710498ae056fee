/*
 * Turns a message number into the text shown to the user and sends it to a box sink or to standard
 * error. FormatEngineMessage finds the number's sentence in a fixed table, fills its %s
 * placeholders with the arguments in order, and appends the number, cut to the length limit.
 * ShowEngineMessage and AskEngineQuestion both go through it and differ only in their box flags
 * and in what they do without a sink. The sink pointer is the one state shared by all callers:
 * SetEngineDialogs stores it, and each message reads it afresh.
 */
#include "openvpn/engine_messages.h"

#include <atomic>
#include <cstdio>

namespace quelin {
namespace {

// Windows flag values, as the dialogs interface keeps them.
constexpr unsigned kMbIconWarning = 0x30;
constexpr unsigned kMbDefaultButton2 = 0x100;

struct EngineMessage {
  int number;
  const char* text;
};

// Looked up by a linear scan, so the order of the entries carries no meaning. A caller's argument
// list should match its sentence's %s count: extra arguments are dropped and missing ones read as
// empty.
constexpr EngineMessage kEngineMessages[] = {
    {1203,
     "Another OpenVPN connection is still active. This OpenVPN version can run only one "
     "connection at a time."},
    {1204, "Access was denied to the stop signal of this OpenVPN version."},
    {1205, "Could not create the stop signal \"%s\" for OpenVPN."},
    {1206,
     "The priority setting \"%s\" is not one of IDLE_PRIORITY_CLASS, "
     "BELOW_NORMAL_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS, ABOVE_NORMAL_PRIORITY_CLASS, "
     "HIGH_PRIORITY_CLASS."},
    {1207, "The log_append setting \"%s\" must be 0 or 1."},
    {1209, "Could not prepare the access settings of the pipes to OpenVPN."},
    {1210, "Could not set the access list of the pipes to OpenVPN."},
    {1211, "Could not create the pipe for OpenVPN's output."},
    {1212, "Could not duplicate the handle of OpenVPN's error output."},
    {1213, "Could not create the pipe for OpenVPN's input."},
    {1214, "Could not duplicate the read end of OpenVPN's output pipe."},
    {1215, "Could not duplicate the write end of OpenVPN's input pipe."},
    {1216, "Could not close an unused end of the pipes to OpenVPN."},
    {1217, "Could not start OpenVPN \"%s\" with the command line \"%s\" in the folder \"%s\"."},
    {1218, "Could not close a handle after starting OpenVPN."},
    {1219, "Could not start the thread that follows OpenVPN."},
    {1221, "The previous OpenVPN connection is still ending. Please try again in a moment."},
    {1222,
     "OpenVPN did not open its management socket \"%s\", through which it receives the user "
     "name and password. The connection was stopped."},
    {1225, "A certificate of the VPN connection has expired. The connection was stopped."},
    {1226,
     "A certificate of the VPN connection is not valid yet; check the computer's date and "
     "time. The connection was stopped."},
    {1229, "The OpenVPN connection \"%s\" ended unexpectedly."},
    {1230, "OpenVPN stopped with an error before the connection was up: %s"},
    {1231,
     "OpenVPN could not open the tunnel device: %s. Bringing a tunnel up needs administrator "
     "rights and the tun driver."},
    {1232, "OpenVPN cannot use the profile \"%s\": %s"},
    {1233, "The OpenVPN connection \"%s\" ended while it was reconnecting."},
    {1235, "Could not read the output of OpenVPN."},
    {1239, "Could not create the exit event for the OpenVPN version check."},
    {1240, "Could not create the input pipe for the OpenVPN version check."},
    {1243, "Could not start the thread that reads OpenVPN's output."},
    {1246, "Could not start the connect script \"%s\"."},
    {1247, "Could not learn how the connect script \"%s\" ended."},
    {1248, "The connect script ended with exit code %s."},
    {1249, "The connect script was still running after %s seconds; it goes on in the background."},
    {1250,
     "This OpenVPN profile sends OpenVPN's output to a log file (option log or log-append), "
     "so the connection cannot be followed. Connect anyway?"},
    {1260,
     "You may not bring an OpenVPN tunnel up on this computer: the administrator's rules "
     "(polkit action org.quelin.openvpn) refused it, or the authentication was cancelled."},
    {1261,
     "The privileged helper refused to start OpenVPN with this profile; the log says why. "
     "Ask the administrator to check /etc/quelin/machine.reg and the profile folder."},
    {1514, "Could not read the OpenVPN profile \"%s\"."},
    {1521, "Could not answer a question of OpenVPN on its input."},
    {1522, "Could not send the user name to OpenVPN."},
    {1523, "Could not send the password to OpenVPN."},
    {1801, "Could not find the system program folder."},
    {1803,
     "OpenVPN is not installed: the key SOFTWARE\\OpenVPN is missing and no openvpn program "
     "was found."},
    {1804,
     "The OpenVPN installation folder (the unnamed value of SOFTWARE\\OpenVPN) is missing "
     "or is not a text value."},
    {1805, "The setting passphrase_attempts must be a number from 1 to 9."},
    {1806, "The setting connectscript_timeout must be a number of seconds from 0 to 99."},
    {1807, "The setting disconnectscript_timeout must be a number of seconds from 1 to 99."},
    {1808, "The setting preconnectscript_timeout must be a number of seconds from 1 to 99."},
    {1809,
     "Could not open or create the settings key SOFTWARE\\Morvane. Administrator rights are "
     "needed the first time."},
    {1810,
     "Could not open the settings key SOFTWARE\\Morvane for writing. Administrator rights "
     "are needed to store default settings."},
    {1811,
     "Could not store the default of the setting \"%s\" under SOFTWARE\\Morvane. "
     "Administrator rights are needed."},
};

// Null until SetEngineDialogs runs. It is atomic so that any thread reporting a message can load
// it without a lock. While it is null, ShowEngineMessage writes to standard error and
// AskEngineQuestion answers No.
std::atomic<IDialogs*> engineDialogs{nullptr};

// A number missing from the table still gets a sentence, the generic one, so every message shown
// has text before its number.
const char* SentenceOf(int number) {
  for (const EngineMessage& message : kEngineMessages) {
    if (message.number == number)
      return message.text;
  }
  return "The OpenVPN engine failed.";
}

// Cuts at most at max bytes without splitting a UTF-8 sequence.
void CutText(std::string& text, std::size_t max) {
  if (text.size() <= max)
    return;
  std::size_t end = max;
  // Steps back over continuation bytes (10xxxxxx) so the cut lands on the lead byte of a sequence,
  // which resize then drops along with the rest. With max 5 and a two-byte letter at bytes 4 and
  // 5, end stops at 4 and the text keeps four bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
}

}  // namespace

void SetEngineDialogs(IDialogs* dialogs) {
  engineDialogs.store(dialogs);
}

std::string FormatEngineMessage(int number,
                                std::initializer_list<EngineMessageArgument> arguments) {
  const std::string_view sentence = SentenceOf(number);
  std::string text;
  auto next = arguments.begin();
  for (std::size_t i = 0; i < sentence.size(); ++i) {
    // Only the two characters %s form a placeholder; a lone % or a final % is copied as it stands.
    // The i + 1 check keeps the look-ahead inside the sentence.
    if (sentence[i] == '%' && i + 1 < sentence.size() && sentence[i + 1] == 's') {
      // Arguments beyond the sentence's placeholders are never read; once they run out, each
      // further %s is simply dropped.
      if (next != arguments.end())
        text += (next++)->text();
      ++i;
    } else {
      text += sentence[i];
    }
  }
  // The number is the message's identity: the sentence is cut to make room for it, never it.
  const std::string numberText = " (" + std::to_string(number) + ")";
  // For message 1248 the suffix " (1248)" is 7 bytes, so the sentence keeps at most 248 bytes and
  // the whole text stays within 255.
  CutText(text, kEngineMessageMaxLength - numberText.size());
  return text + numberText;
}

void ShowEngineMessage(int number, std::initializer_list<EngineMessageArgument> arguments) {
  const std::string text = FormatEngineMessage(number, arguments);
  // The pointer is loaded once per message, so a single message uses one sink throughout; the
  // calling thread waits in ShowBox until the box is dismissed.
  if (IDialogs* dialogs = engineDialogs.load()) {
    dialogs->ShowBox(text, kEngineCaption, kMbSetForeground);
  } else {
    std::fprintf(stderr, "%s: %s\n", kEngineCaption, text.c_str());
  }
}

// Without a sink the question cannot be asked, and false stands for the cautious No, the same
// answer as the default button.
bool AskEngineQuestion(int number) {
  IDialogs* dialogs = engineDialogs.load();
  if (!dialogs)
    return false;
  const std::string text = FormatEngineMessage(number);
  // Only kIdYes counts as agreement; any other result of ShowBox reads as false.
  return dialogs->ShowBox(text, kEngineCaption, kMbYesNo | kMbIconWarning | kMbDefaultButton2) ==
         kIdYes;
}

}  // namespace quelin
