/*
 * Tests the numbered engine messages: each number in use has its own sentence and carries its
 * number, and arguments fill placeholders in order. Long text is cut to 255 bytes on a UTF-8
 * character boundary with the number kept. Boxes and questions reach the recording dialogs with a
 * fixed caption and button flags.
 */
#include <gtest/gtest.h>

#include <string>

#include "openvpn/engine_messages.h"
#include "tests/support/recording_dialogs.h"

namespace quelin {
namespace {

TEST(EngineMessages, EveryNumberTheEngineUsesHasItsOwnSentence) {
  const int numbers[] = {1203, 1204, 1205, 1206, 1207, 1209, 1210, 1211, 1212, 1213, 1214,
                         1215, 1216, 1217, 1218, 1219, 1225, 1226, 1229, 1233, 1235, 1239,
                         1240, 1243, 1246, 1247, 1248, 1249, 1250, 1514, 1521, 1522, 1523,
                         1801, 1803, 1804, 1805, 1806, 1807, 1808, 1809, 1810, 1811};
  // 9999 is not in use, so its text is the fallback sentence; the part before " (9999)" must
  // appear in no known number's text.
  const std::string unknown = FormatEngineMessage(9999);
  const std::string unknownSentence = unknown.substr(0, unknown.find(" (9999)"));
  for (int number : numbers) {
    const std::string text = FormatEngineMessage(number);
    EXPECT_EQ(text.find(unknownSentence), std::string::npos) << number;
    EXPECT_NE(text.find(std::to_string(number)), std::string::npos) << number;
  }
}

TEST(EngineMessages, ArgumentsTakeThePlaceholdersInOrder) {
  struct Case {
    int number;
    std::initializer_list<EngineMessageArgument> arguments;
    const char* expected;
  };
  const Case cases[] = {
      {1248, {3}, "The connect script ended with exit code 3. (1248)"},
      {1217,
       {"/usr/sbin/openvpn", "openvpn --config \"x.ovpn\" ", "/srv/Servers"},
       "Could not start OpenVPN \"/usr/sbin/openvpn\" with the command line \"openvpn --config "
       "\"x.ovpn\" \" in the folder \"/srv/Servers\". (1217)"},
      // A missing argument reads as empty; a placeholder is never read from nowhere.
      {1229, {}, "The OpenVPN connection \"\" ended unexpectedly. (1229)"},
      // A percent sign in an argument is text, not a placeholder.
      {1811,
       {"%s%n"},
       "Could not store the default of the setting \"%s%n\" under "
       "SOFTWARE\\Morvane. Administrator rights are needed. (1811)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatEngineMessage(c.number, c.arguments), c.expected);
}

TEST(EngineMessages, LongTextIsCutAt255BytesKeepingItsNumberWithoutSplittingACharacter) {
  // 400 bytes of argument overflow the limit, and the cut may or may not keep the closing quote,
  // so both endings are accepted.
  const std::string ascii = FormatEngineMessage(1514, {std::string(400, 'a')});
  EXPECT_EQ(ascii.size(), 255u);
  EXPECT_TRUE(ascii.ends_with("aaa\" (1514)") || ascii.ends_with("aaa (1514)")) << ascii;

  // "é" is two bytes; one of the two paddings makes the cut fall between the bytes of one.
  for (const std::size_t padding : {0u, 1u}) {
    SCOPED_TRACE(padding);
    std::string argument(padding, 'a');
    // 200 copies make 400 bytes, so with either padding the cut falls inside the argument.
    for (int i = 0; i < 200; ++i)
      argument += "\xC3\xA9";
    const std::string cut = FormatEngineMessage(1514, {argument});
    // 254 is allowed because a cut inside a character drops that character's first byte too.
    EXPECT_GE(cut.size(), 254u);
    EXPECT_LE(cut.size(), 255u);
    ASSERT_TRUE(cut.ends_with("\xC3\xA9 (1514)")) << cut;
  }
}

TEST(EngineMessages, ShownUnderMorvaneInFrontAndQuestionsDefaultToNo) {
  testing::RecordingDialogs dialogs;
  SetEngineDialogs(&dialogs);
  ShowEngineMessage(1248, {3});
  // The scripted answers are used in order: yes for the first question, no for the second.
  dialogs.ScriptAnswers({true, false});
  EXPECT_TRUE(AskEngineQuestion(1250));
  EXPECT_FALSE(AskEngineQuestion(1250));
  SetEngineDialogs(nullptr);
  // With no dialogs installed a question returns no and nothing is recorded, so only three boxes
  // exist.
  EXPECT_FALSE(AskEngineQuestion(1250));

  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, "Morvane");
  EXPECT_EQ(boxes[0].flags, kMbSetForeground);
  EXPECT_EQ(boxes[0].text, FormatEngineMessage(1248, {3}));
  EXPECT_EQ(boxes[1].caption, "Morvane");
  // The low four bits hold the button set and bits 8 to 11 the default button.
  EXPECT_EQ(boxes[1].flags & 0xF, kMbYesNo);
  EXPECT_EQ(boxes[1].flags & 0xF00, 0x100u);  // No is the default button
}

}  // namespace
}  // namespace quelin
