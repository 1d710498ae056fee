#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/time_stamp.h"
#include "tests/support/temp_dir.h"

// glibc's newlocale keeps the LOCPATH search list it builds for a locale found there; the
// leak checker of sanitizer builds must not blame the test for it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace quelin {
namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TEST(TimeStampTest, DateAndTimeWithTheMidnightRule) {
  struct Case {
    const char* name;
    std::tm time;
    const char* locale;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"afternoon", At(2024, 1, 31, 13, 45, 7), "C", u"01/31/24 13:45:07"},
      {"exactly midnight", At(2024, 2, 29, 0, 0, 0), "C", u"02/29/24"},
      {"a second past midnight", At(2024, 2, 29, 0, 0, 1), "C", u"02/29/24 00:00:01"},
      {"a minute past midnight", At(2024, 2, 29, 0, 1, 0), "C", u"02/29/24 00:01:00"},
      {"noon", At(2024, 2, 29, 12, 0, 0), "C", u"02/29/24 12:00:00"},
      {"unknown locale falls back to C", At(2024, 1, 31, 13, 45, 7), "xx_NOWHERE.UTF-8",
       u"01/31/24 13:45:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatTimeStamp(c.time, c.locale), c.expected);
  }
}

// A locale whose date words are not ASCII and whose character set is not UTF-8 shows that
// the text is decoded from the locale's charset.
TEST(TimeStampTest, NonAsciiLocaleIsDecodedToUtf16) {
  testing::TempDir locales;
  const std::string command =
      "localedef -i ko_KR -f EUC-KR '" + (locales / "ko_KR.EUC-KR").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "localedef cannot build ko_KR.EUC-KR here";
  setenv("LOCPATH", locales.path().c_str(), 1);

  const std::u16string stamp = FormatTimeStamp(At(2024, 1, 31, 13, 45, 7), "ko_KR.EUC-KR");
  unsetenv("LOCPATH");
  EXPECT_EQ(stamp, u"2024년 01월 31일 13시 45분 07초");
}

}  // namespace
}  // namespace quelin
