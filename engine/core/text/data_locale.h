// The locales the engine knows: locale 0 ("ANSI Standard", plain byte order)
// and every entry of the locale-id table that ICU can collate. Each locale
// has a character map (its characters in collation order) and default
// regional formats.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace kolvex {

// Characters 0-31 as they are, then 32-255 in collation order: position 0 is
// the lowest character and position 255 the one that collates last.
using TLocaleCharMap = std::array<uint8_t, 256>;

// One locale's number and date formats.
struct TLocaleSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  int32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, mmmm dd, yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "hh:mm";
  std::string LongTimeFormat = "hh:mm:ss";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January", "February", "March",     "April",
                                                "May",     "June",     "July",      "August",
                                                "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};

  bool operator==(const TLocaleSettings&) const = default;
};

class TDataLocale {
 public:
  TDataLocale(int32_t ID, std::string Name, std::string ShortName)
      : FID(ID), FName(std::move(Name)), FShortName(std::move(ShortName)) {}

  int32_t ID() const { return FID; }
  const std::string& Name() const { return FName; }
  const std::string& ShortName() const { return FShortName; }
  // Built once, on first use.
  const TLocaleCharMap& GetCharMap();

 private:
  int32_t FID;
  std::string FName;
  std::string FShortName;
  TLocaleCharMap FCharMap{};
  std::once_flag FCharMapBuilt;
};

// The defaults of a locale: locale 0's are TLocaleSettings{}; any other
// locale's come from ICU's data for it, each field falling back to the
// common default where the data is missing or cannot be written in 1252.
TLocaleSettings DefaultLocaleSettings(int32_t LocaleID);

}  // namespace kolvex
