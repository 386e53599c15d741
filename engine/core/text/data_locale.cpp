/*
 * Gives a locale its character order and its default regional formats. GetCharMap sorts the bytes
 * by collation, once for each TDataLocale object. DefaultLocaleSettings first fills in common
 * defaults, then lets ReadNumberFormats and ReadDateFormats overwrite the fields for which ICU has
 * data that can be written in 1252. The helpers leave a field alone when a text cannot be
 * converted, so the defaults must be in place before the readers run.
 */
#include "engine/core/text/data_locale.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ucurr.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>

#include "engine/core/text/charset_1252.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/locale_ids.h"

namespace kolvex {

const TLocaleCharMap& TDataLocale::GetCharMap() {
  // call_once lets one caller build the map while concurrent first callers wait, and later calls
  // return the finished array.
  std::call_once(FCharMapBuilt, [this] {
    std::iota(FCharMap.begin(), FCharMap.end(), 0);
    if (FID == 0) return;
    // Locale 0 has returned above with plain byte order. The sort starts at 32 to keep the control
    // codes in front, and being stable it leaves characters that compare equal in byte order.
    std::stable_sort(FCharMap.begin() + 32, FCharMap.end(), [this](uint8_t A, uint8_t B) {
      return CompareLocaleChar(FID, static_cast<char>(A), static_cast<char>(B)) < 0;
    });
  });
  return FCharMap;
}

namespace {

// The text in 1252, or nothing when a character has no 1252 byte or the text
// is empty.
std::optional<std::string> To1252(const icu::UnicodeString& Text) {
  if (Text.isEmpty()) return std::nullopt;
  std::string result;
  for (int32_t i = 0; i < Text.length(); ++i) {
    const char16_t unit = Text.charAt(i);
    const char byte = UTF16To1252(unit, '\0');
    // Zero marks a unit without a 1252 byte, and one such unit rejects the whole text, so a name
    // is never stored with holes or question marks.
    if (byte == '\0') return std::nullopt;
    result += byte;
  }
  return result;
}

void Assign(std::string& Field, const icu::UnicodeString& Text) {
  if (auto text = To1252(Text)) Field = *text;
}

void AssignChar(char& Field, const icu::UnicodeString& Text) {
  // Spaces of every width (no-break, narrow no-break, thin) stand for a blank
  // separator, which 1252 can write.
  if (Text.length() == 1 &&
      (Text.charAt(0) == u'\u00A0' || Text.charAt(0) == u'\u202F' || Text.charAt(0) == u'\u2009')) {
    Field = ' ';
    return;
  }
  auto text = To1252(Text);
  // A symbol of several characters does not fit a char field and leaves the default in place.
  if (text && text->size() == 1) Field = (*text)[0];
}

// An ICU date pattern in the engine's format letters: d dd ddd dddd, M MM MMM
// MMMM, yy yyyy; quoted text and separators as they are.
std::string DateFormatOf(const icu::UnicodeString& Pattern) {
  std::string format;
  for (int32_t i = 0; i < Pattern.length();) {
    const char16_t letter = Pattern.charAt(i);
    int32_t count = 1;
    while (i + count < Pattern.length() && Pattern.charAt(i + count) == letter) ++count;
    switch (letter) {
      // A lone y in ICU means the full year, so M/d/y becomes M/d/yyyy; only yy stays short.
      case u'y': format += count == 2 ? "yy" : "yyyy"; break;
      case u'M':
      // ICU's five-letter narrow form has no counterpart here and is written as the full name.
      case u'L': format += std::string(std::min(count, 4), 'M'); break;
      case u'd': format += std::string(std::min(count, 2), 'd'); break;
      case u'E':
      case u'c': format += count >= 4 ? "dddd" : "ddd"; break;
      case u'G': break;  // eras are not shown
      default: {
        const char byte = UTF16To1252(letter, ' ');
        format += std::string(count, byte == '\xA0' ? ' ' : byte);
      }
    }
    i += count;
  }
  return format;
}

// The first character of Pattern that is no pattern letter.
std::optional<char> SeparatorOf(const icu::UnicodeString& Pattern) {
  for (int32_t i = 0; i < Pattern.length(); ++i) {
    const char16_t c = Pattern.charAt(i);
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\'') continue;
    // Blanks do not count as a separator, so "d MMM, y" gives the comma and not the blank before
    // the month.
    const char byte = UTF16To1252(c, '\0');
    if (byte != '\0' && byte != ' ' && byte != '\xA0') return byte;
  }
  return std::nullopt;
}

void ReadNumberFormats(const icu::Locale& Locale, TLocaleSettings& Settings) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(Locale, status);
  if (U_FAILURE(status)) return;
  Assign(Settings.CurrencyString, symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
  AssignChar(Settings.ThousandSeparator,
             symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
  AssignChar(Settings.DecimalSeparator,
             symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  // Numbers must stay readable: the two separators never coincide.
  if (Settings.ThousandSeparator == Settings.DecimalSeparator)
    Settings.ThousandSeparator = Settings.DecimalSeparator == ',' ? '.' : ',';

  icu::UnicodeString code =
      symbols.getSymbol(icu::DecimalFormatSymbols::kIntlCurrencySymbol);
  // ICU calls do nothing when handed a failed status, so it is reset before each independent
  // query.
  status = U_ZERO_ERROR;
  const int32_t digits = ucurr_getDefaultFractionDigits(code.getTerminatedBuffer(), &status);
  if (U_SUCCESS(status)) Settings.CurrencyDecimals = digits;

  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> currency(
      icu::NumberFormat::createCurrencyInstance(Locale, status));
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(currency.get());
  // Without a usable pattern the function ends here and keeps the currency layout already in
  // Settings; the separators and decimals read above stay.
  if (U_FAILURE(status) || decimal == nullptr) return;
  icu::UnicodeString pattern;
  decimal->toPattern(pattern);
  const int32_t sign = pattern.indexOf(u'\u00A4');
  const int32_t digit = pattern.indexOf(u'0');
  if (sign < 0 || digit < 0) return;
  const bool prefix = sign < digit;
  const int32_t gap_at = prefix ? sign + 1 : sign - 1;
  // An index outside the pattern yields a digit, which counts as no gap.
  const char16_t gap = gap_at >= 0 && gap_at < pattern.length() ? pattern.charAt(gap_at) : u'0';
  const bool spaced = gap == u' ' || gap == u'\u00A0';
  // For "#,##0.00 ¤" the sign (index 9) follows the first 0 (index 4) and a blank stands before
  // it, so the format is 1 + 2 = 3 and the negative format is 8.
  Settings.CurrencyFormat = (prefix ? 0 : 1) + (spaced ? 2 : 0);
  // The minus sign leads: "-$1", "-1$", "-$ 1", "-1 $".
  static constexpr int32_t kNegativeOf[] = {1, 5, 9, 8};
  Settings.NegCurrFormat = kNegativeOf[Settings.CurrencyFormat];
}

void ReadDateFormats(const icu::Locale& Locale, TLocaleSettings& Settings) {
  auto pattern_of = [&](std::unique_ptr<icu::DateFormat> format) -> icu::UnicodeString {
    icu::UnicodeString pattern;
    // A null or other kind of format gives an empty pattern, which the code below takes as no
    // data.
    if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get()))
      simple->toPattern(pattern);
    return pattern;
  };
  const icu::UnicodeString short_date = pattern_of(std::unique_ptr<icu::DateFormat>(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, Locale)));
  const icu::UnicodeString long_date = pattern_of(std::unique_ptr<icu::DateFormat>(
      icu::DateFormat::createDateInstance(icu::DateFormat::kFull, Locale)));
  const icu::UnicodeString short_time = pattern_of(std::unique_ptr<icu::DateFormat>(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, Locale)));
  if (!short_date.isEmpty()) {
    Settings.ShortDateFormat = DateFormatOf(short_date);
    Settings.DateSeparator = SeparatorOf(short_date).value_or('/');
  }
  if (!long_date.isEmpty()) Settings.LongDateFormat = DateFormatOf(long_date);
  if (!short_time.isEmpty()) {
    Settings.TimeSeparator = SeparatorOf(short_time).value_or(':');
    const bool clock24 = short_time.indexOf(u'H') >= 0 || short_time.indexOf(u'k') >= 0;
    const bool leading_zero = short_time.indexOf(u"HH") >= 0 || short_time.indexOf(u"hh") >= 0 ||
                              short_time.indexOf(u"kk") >= 0 || short_time.indexOf(u"KK") >= 0;
    const std::string hour = leading_zero ? "hh" : "h";
    const std::string suffix = clock24 ? "" : " AMPM";
    const std::string separator(1, Settings.TimeSeparator);
    // Both time formats are rebuilt from the short pattern's separator, clock and leading zero:
    // "HH.mm" gives "hh.mm" and "hh.mm.ss", while "h:mm a" gives "h:mm AMPM" and "h:mm:ss AMPM".
    Settings.ShortTimeFormat = hour + separator + "mm" + suffix;
    Settings.LongTimeFormat = hour + separator + "mm" + separator + "ss" + suffix;
  }

  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(Locale, status);
  if (U_FAILURE(status)) return;
  int32_t count = 0;
  const icu::UnicodeString* am_pm = symbols.getAmPmStrings(count);
  if (count == 2) {
    Assign(Settings.TimeAMString, am_pm[0]);
    Assign(Settings.TimePMString, am_pm[1]);
  }
  const icu::UnicodeString* months = symbols.getShortMonths(count);
  // Each getter sets count anew; the limit of 12 keeps a calendar with more months inside the
  // array.
  for (int32_t i = 0; i < std::min(count, 12); ++i) Assign(Settings.ShortMonthNames[i], months[i]);
  months = symbols.getMonths(count);
  for (int32_t i = 0; i < std::min(count, 12); ++i) Assign(Settings.LongMonthNames[i], months[i]);
  // ICU numbers the weekdays from 1, Sunday first.
  const icu::UnicodeString* days = symbols.getShortWeekdays(count);
  // Entry 0 of ICU's array is unused, so Sunday at 1 goes to ShortDayNames[0].
  for (int32_t i = 1; i < std::min(count, 8); ++i) Assign(Settings.ShortDayNames[i - 1], days[i]);
  days = symbols.getWeekdays(count);
  for (int32_t i = 1; i < std::min(count, 8); ++i) Assign(Settings.LongDayNames[i - 1], days[i]);
}

}  // namespace

TLocaleSettings DefaultLocaleSettings(int32_t LocaleID) {
  TLocaleSettings settings;
  if (LocaleID == 0) return settings;
  // The common defaults where a locale's data is missing.
  settings.CurrencyString = "$";
  settings.DateSeparator = '/';
  settings.ShortDateFormat = "M/d/yyyy";
  settings.LongDateFormat = "dddd, MMMM dd, yyyy";
  settings.ShortTimeFormat = "h:mm AMPM";
  settings.LongTimeFormat = "h:mm:ss AMPM";
  const TLocaleIDEntry* entry = FindLocaleID(LocaleID);
  // An id that is not in the table keeps the common defaults.
  if (entry == nullptr) return settings;
  const icu::Locale locale = icu::Locale::createCanonical(entry->IcuName);
  ReadNumberFormats(locale, settings);
  ReadDateFormats(locale, settings);
  return settings;
}

}  // namespace kolvex
