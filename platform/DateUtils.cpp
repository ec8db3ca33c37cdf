// Date and time encoding, decoding and conversions; the model is described in DateUtils.h.
#include "platform/DateUtils.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace qzr {

namespace {

// Indexed by the leap-year flag, then by month 1 to 12; column 0 is filler so that months need no
// shift.
constexpr int kMonthDays[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days from 0001-01-01 (day 1) to the given valid date.
int32_t DayNumber(int year, int month, int day) {
  const int* md = kMonthDays[IsLeapYear(year)];
  int32_t days = day;
  for (int m = 1; m < month; ++m) days += md[m];
  const int32_t y = year - 1;
  return days + y * 365 + y / 4 - y / 100 + y / 400;
}

// The margin of a day at the low end admits times on the first date, such as -693593.75; Split
// makes the exact check on the day number. Refusing huge and non-finite values here keeps Split's
// cast to int32_t defined.
bool ValidDateValue(TDateTime value) { return std::isfinite(value) && value >= MinDateTime - 1 && value < MaxDateTime + 1; }

// Splits a value into whole days since 0001-01-01 and milliseconds; false outside the range.
bool Split(TDateTime value, int32_t& dayNumber, int32_t& msec) {
  if (!ValidDateValue(value)) return false;
  // Truncation goes toward zero, so the fraction counts forward from midnight on either side of
  // 1899: -1.25 gives day -1 and 0.25 of a day, which is 29 December 1899, 06:00.
  const double whole = std::trunc(value);
  double ms = std::round(std::fabs(value - whole) * MSecsPerDay);
  int32_t days = static_cast<int32_t>(whole) + DateDelta;
  if (ms >= MSecsPerDay) { // rounding reached midnight: the next day, away from 1899 as the value lies
    ms = 0;
    days += value < 0 ? -1 : 1;
  }
  if (days < 1 || days > DayNumber(9999, 12, 31)) return false;
  dayNumber = days;
  msec = static_cast<int32_t>(ms);
  return true;
}

// Peels off 400-, 100-, 4- and 1-year cycles from a zero-based day count, then walks the months. n
// must be at least 1, as Split guarantees.
void DayNumberToDate(int32_t n, uint16_t& year, uint16_t& month, uint16_t& day) {
  constexpr int32_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  int32_t t = n - 1;
  int32_t y = 1;
  y += (t / D400) * 400;
  t %= D400;
  int32_t i = t / D100;
  int32_t d = t % D100;
  // The fourth century is a day longer than the others, so its last day divides to 4. Index 146096
  // gives i = 4 and d = 0, corrected to 3 and 36524, and ends as 31 December 400 instead of
  // falling into year 401.
  if (i == 4) { // the last day of a 400-year cycle
    --i;
    d += D100;
  }
  y += i * 100;
  i = d / D4;
  d %= D4;
  y += i * 4;
  i = d / D1;
  d %= D1;
  // The same correction for 31 December of a leap year: index 1460 of a four-year cycle divides to
  // 4 and becomes year index 3, day index 365.
  if (i == 4) {
    --i;
    d += D1;
  }
  y += i;
  const int* md = kMonthDays[IsLeapYear(y)];
  int m = 1;
  while (d >= md[m]) {
    d -= md[m];
    ++m;
  }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d + 1);
}

[[noreturn]] void RaiseDateEncode() { throw EConvertError(u"Invalid argument to date encode"); }
[[noreturn]] void RaiseTimeEncode() { throw EConvertError(u"Invalid argument to time encode"); }

} // namespace

const char16_t* const ShortMonthNames[13] = {u"",    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const LongMonthNames[13] = {u"",        u"January",   u"February", u"March",    u"April",
                                            u"May",     u"June",      u"July",     u"August",   u"September",
                                            u"October", u"November",  u"December"};
const char16_t* const ShortDayNames[8] = {u"", u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const LongDayNames[8] = {u"",          u"Sunday",   u"Monday", u"Tuesday",
                                         u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month is checked before it indexes the table.
int DaysInAMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year)][month];
}

// On failure date is left untouched. The month test comes before DaysInAMonth, and 29 February
// passes in 2000 but not in 1900.
bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
  date = static_cast<double>(DayNumber(year, month, day) - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour >= HoursPerDay || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
    return false;
  // The largest sum, 86399999, fits an int, and the division is done in double, so the result
  // stays below 1.
  time = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) RaiseDateEncode();
  return d;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) RaiseTimeEncode();
  return t;
}

// Matches the way Split reads fractions: date -1 with time 0.25 gives -1.25, not -0.75. The sign
// of time is ignored.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  return date < 0 ? date - std::fabs(time) : date + std::fabs(time);
}

// The result is whether the year is a leap year, not whether decoding worked; a failed decode
// shows as year 0.
bool DecodeDateFully(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek) {
  int32_t n, ms;
  if (!Split(value, n, ms)) {
    year = month = day = dayOfWeek = 0;
    return false;
  }
  // Day 1 was a Monday and gives 2; DateDelta leaves remainder 6 and gives 7, Saturday.
  dayOfWeek = static_cast<uint16_t>(n % 7 + 1);
  DayNumberToDate(n, year, month, day);
  return IsLeapYear(year);
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  uint16_t dow;
  DecodeDateFully(value, year, month, day, dow);
}

// A value that does not decode gives the same zeros as midnight. Hours need no modulus because
// Split keeps ms below a full day; 45296789 becomes 12:34:56.789.
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  int32_t n, ms;
  if (!Split(value, n, ms)) {
    hour = min = sec = msec = 0;
    return;
  }
  hour = static_cast<uint16_t>(ms / 3600000);
  min = static_cast<uint16_t>(ms / 60000 % 60);
  sec = static_cast<uint16_t>(ms / 1000 % 60);
  msec = static_cast<uint16_t>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  int32_t n, ms;
  if (!Split(value, n, ms)) return 0;
  return n % 7 + 1;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  int32_t n, ms;
  if (!Split(value, n, ms)) RaiseDateEncode();
  // The braces follow the field order of TTimeStamp, Time before Date.
  return {ms, n};
}

// No range check is made here. Date 693594 with Time 21600000 gives 0.25.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  return ComposeDateTime(static_cast<double>(stamp.Date - DateDelta), static_cast<double>(stamp.Time) / MSecsPerDay);
}

// A moment that cannot be converted or encoded answers 0, which also reads as 30 December 1899.
TDateTime UnixToLocalDateTime(int64_t unixSeconds, int32_t nanoseconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  TDateTime d = 0, tm = 0;
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, d)) return 0;
  // A nanosecond count outside 0..999,999,999 (a file system's oddity) gives no milliseconds rather than
  // an unset time.
  const int ms = std::clamp(nanoseconds / 1000000, 0, 999);
  // tm_sec can be 60 in a leap second, which TryEncodeTime refuses, so it is held at 59.
  if (!TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), ms, tm)) tm = 0;
  return ComposeDateTime(d, tm);
}

bool LocalDateTimeToUnix(TDateTime value, int64_t& unixSeconds, int32_t& nanoseconds) {
  uint16_t y, m, d, h, mi, s, ms;
  int32_t n, msec;
  // Checked first because the decoders below would only answer zeros, and those would reach mktime
  // as a date.
  if (!Split(value, n, msec)) return false;
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, mi, s, ms);
  struct tm local {};
  local.tm_year = y - 1900;
  local.tm_mon = m - 1;
  local.tm_mday = d;
  local.tm_hour = h;
  local.tm_min = mi;
  local.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applies.
  local.tm_isdst = -1;
  errno = 0;
  const time_t t = mktime(&local);
  // -1 is also a genuine result, one second before the epoch, so errno, cleared beforehand, tells
  // failure apart.
  if (t == static_cast<time_t>(-1) && errno != 0) return false;
  unixSeconds = t;
  nanoseconds = ms * 1000000;
  return true;
}

int32_t DateTimeToFileDate(TDateTime value) {
  uint16_t y, m, d, h, mi, s, ms;
  DecodeDate(value, y, m, d);
  // Seven bits hold the year, 1980 + 0 to 127. Year 0 from a failed decode ends here too.
  if (y < 1980 || y > 2107) return 0; // the packed form cannot hold it
  DecodeTime(value, h, mi, s, ms);
  const uint32_t date = static_cast<uint32_t>((y - 1980) << 9 | m << 5 | d);
  // Five bits hold the seconds halved, so an odd second is lost: 59 comes back as 58.
  const uint32_t time = static_cast<uint32_t>(h << 11 | mi << 5 | s >> 1);
  // From 2044 on the year sets the top bit, and the result is negative.
  return static_cast<int32_t>(date << 16 | time);
}

// The work is done unsigned so that a negative file date shifts without sign bits. A file date of
// 0, as DateTimeToFileDate gives for an unsupported year, has month 0 and raises.
TDateTime FileDateToDateTime(int32_t fileDate) {
  const uint32_t v = static_cast<uint32_t>(fileDate);
  const uint32_t date = v >> 16, time = v & 0xFFFF;
  TDateTime d, t;
  if (!TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15), static_cast<int>(date & 31), d) ||
      !TryEncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63), static_cast<int>((time & 31) * 2), 0, t))
    throw EConvertError(u"Invalid argument to date encode");
  return ComposeDateTime(d, t);
}

bool FileAge(const UnicodeString& fileName, TDateTime& value) {
  struct stat st {};
  if (fileName.empty() || ::stat(PathToNative(fileName).c_str(), &st) != 0) return false;
  value = UnixToLocalDateTime(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec));
  return true;
}

bool FileSetDate(const UnicodeString& fileName, TDateTime value) {
  int64_t secs;
  int32_t nanos;
  if (!LocalDateTimeToUnix(value, secs, nanos)) {
    SetLastError(EINVAL);
    return false;
  }
  struct timespec times[2];
  // The first entry is the access time and the second the modification time; both get the same
  // moment.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secs);
  times[0].tv_nsec = times[1].tv_nsec = nanos;
  if (fileName.empty() || ::utimensat(AT_FDCWD, PathToNative(fileName).c_str(), times, 0) != 0) {
    SetLastError(fileName.empty() ? ENOENT : errno);
    return false;
  }
  return true;
}

TDateTime Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixToLocalDateTime(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
}

TDateTime Date() { return std::trunc(Now()); }

// Reads the clock once, so both operands belong to the same day. Callers that need date and time
// together should take Now() for the same reason: midnight may pass between Date() and Time().
TDateTime Time() {
  const TDateTime n = Now();
  return n - std::trunc(n);
}

} // namespace qzr
