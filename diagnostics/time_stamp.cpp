#include "diagnostics/time_stamp.h"

#include <array>
#include <cwchar>

#include <locale.h>

#include <QString>

namespace quelin {

namespace {

// Only the time formats and the character set matter; the rest stays as the process has it.
constexpr int kStampCategories = LC_TIME_MASK | LC_CTYPE_MASK;

locale_t OpenLocale(const char* name) {
  locale_t locale = newlocale(kStampCategories, name, locale_t{});
  return locale ? locale : newlocale(kStampCategories, "C", locale_t{});
}

std::u16string FormatIn(const std::tm& localTime, locale_t locale) {
  if (!locale)
    return {};  // out of memory even for the C locale: an empty stamp, not a crash
  const bool midnight = localTime.tm_hour == 0 && localTime.tm_min == 0 && localTime.tm_sec == 0;
  // The wide form comes out already decoded from the locale's character set.
  std::array<wchar_t, 128> text{};
  const std::size_t length =
      wcsftime_l(text.data(), text.size(), midnight ? L"%x" : L"%x %X", &localTime, locale);
  return QString::fromWCharArray(text.data(), static_cast<qsizetype>(length)).toStdU16String();
}

}  // namespace

std::tm CurrentLocalTime() {
  // Log lines come many to a second: the time is broken down again only when the second changes.
  // (The zone's rules, read once, change the breakdown only at a second's start.)
  thread_local std::time_t lastSecond = -1;
  thread_local std::tm local{};
  const std::time_t now = std::time(nullptr);
  if (now != lastSecond) {
    localtime_r(&now, &local);
    lastSecond = now;
  }
  return local;
}

std::u16string FormatTimeStamp(const std::tm& localTime) {
  // Kept for the whole process: log lines may come from worker threads until the very end.
  static const locale_t userLocale = OpenLocale("");
  return FormatIn(localTime, userLocale);
}

std::u16string FormatTimeStamp(const std::tm& localTime, const char* localeName) {
  const locale_t locale = OpenLocale(localeName);
  std::u16string text = FormatIn(localTime, locale);
  if (locale)
    freelocale(locale);
  return text;
}

}  // namespace quelin
