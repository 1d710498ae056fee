#pragma once
// The log's time stamp: the locale's numeric date, one blank and its numeric time ("%x %X"),
// or the date alone at exactly midnight to the second.

#include <ctime>
#include <string>

namespace quelin {

// The local time now, broken down.
std::tm CurrentLocalTime();

// The stamp for `localTime` in the user's locale (LC_ALL / LC_TIME / LANG from the environment,
// read once; the C locale when that names no installed locale).
std::u16string FormatTimeStamp(const std::tm& localTime);

// The same in the named locale, for tests; the C locale when `localeName` is not installed.
std::u16string FormatTimeStamp(const std::tm& localTime, const char* localeName);

}  // namespace quelin
