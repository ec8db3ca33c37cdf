// Dates and times as the platform keeps them: TDateTime is a double of days since 30 December 1899, the
// time of day its fraction (for dates before 1899 the fraction still counts forward from midnight, so
// -1.25 is 29 December 1899, 06:00). Encoding and decoding are our own, with the platform's range checks
// (years 1..9999) and texts; month and day names are English.
#pragma once

#include "platform/Strings.h"

#include <cstdint>

namespace qzr {

using TDateTime = double;

inline constexpr int32_t HoursPerDay = 24;
inline constexpr int32_t MinsPerDay = 24 * 60;
inline constexpr int32_t SecsPerDay = MinsPerDay * 60;
inline constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// Days from 1 January 0001 (day 1) to 30 December 1899 (TDateTime 0).
inline constexpr int32_t DateDelta = 693594;
// Days from 30 December 1899 to 1 January 1970.
inline constexpr int32_t UnixDateDelta = 25569;
// The lowest and highest dates the encoders accept: 0001-01-01 and 9999-12-31.
inline constexpr double MinDateTime = -693593.0;
inline constexpr double MaxDateTime = 2958465.99999999;

bool IsLeapYear(int year);
// Days of the month (1..12) in the year; 0 for a month outside 1..12.
int DaysInAMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// The date plus the time, counted away from zero for dates before 1899 (the platform's rule).
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Decoding answers zeros (and false) for values outside 0001-01-01 .. 9999-12-31 and for NaN or infinity.
// A time that rounds to 24:00:00.000 belongs to the next day.
bool DecodeDateFully(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek);
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
// 1 = Sunday .. 7 = Saturday; 0 for a value that does not decode.
int DayOfWeek(TDateTime value);

// Whole days and milliseconds of the day, as the platform's time stamp (days counted from 0001-01-01 as 1).
struct TTimeStamp {
  int32_t Time; // milliseconds since midnight
  int32_t Date; // days since 1 January 0001, that day being 1
};
// Raises EConvertError ("Invalid argument to date encode") for a value outside the range.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

// The clock, in local time.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Seconds since 1970-01-01 00:00 UTC <-> local TDateTime (through the system's time zone).
TDateTime UnixToLocalDateTime(int64_t unixSeconds, int32_t nanoseconds = 0);
bool LocalDateTimeToUnix(TDateTime value, int64_t& unixSeconds, int32_t& nanoseconds);

// The DOS-packed local date and time of the platform's file dates (date in the high word).
int32_t DateTimeToFileDate(TDateTime value);
TDateTime FileDateToDateTime(int32_t fileDate);

// A file's modification time in local time; false when the file cannot be reached.
bool FileAge(const UnicodeString& fileName, TDateTime& value);
// Sets a file's modification (and access) time; false with the last error set on failure.
bool FileSetDate(const UnicodeString& fileName, TDateTime value);

// English names, index 1..12 and 1..7 (Sunday first); index 0 is empty.
extern const char16_t* const ShortMonthNames[13];
extern const char16_t* const LongMonthNames[13];
extern const char16_t* const ShortDayNames[8];
extern const char16_t* const LongDayNames[8];

} // namespace qzr
