// The viewer's interface languages: 24 tables of the 24 texts that the viewer's own controls show, the
// items of the Language menu with their language keys, the choice of a table from a language key, and the
// user's language key taken from the locale.
//
// A language key is a 16-bit language ID in the classic Windows form: the primary language in the low
// bits (7 German, 25 Russian, ...) and the sublanguage above them (0x0407 German as used in Germany, 0x0807
// in Switzerland). The menu items carry such keys as tags; the two Chinese items use the high byte 1
// (Traditional) and 2 (Simplified) instead of a sublanguage.
//
// Invariants:
// 1. Every table holds exactly one string per slot; the langFound and langOpenTarget strings of every table
//    hold exactly one "%s".
// 2. Every table has exactly one menu item, and the menu items' keys differ in their low byte except for
//    the two Chinese ones.
#pragma once

#include "platform/Strings.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace qzr {

enum TLanguageID : int {
  langOk,
  langCancel,
  langFile,
  langOpen,
  langExport,
  langPrint,
  langClose,
  langEdit,
  langCopy,
  langSelectAll,
  langSearch,
  langZoom,
  langLanguage,
  langInfo,
  langContent,
  langSearchCase,
  langSearchWord,
  langSearchTitle,
  langOptions,
  langSearchDown,
  langSearchUp,
  langFound,
  langPassword,
  langOpenTarget, // "Open %s?": asked before a link is handed to the desktop
};
inline constexpr int LanguageIDCount = langOpenTarget + 1;

using TLanguage = std::array<UnicodeString, LanguageIDCount>;

// The tables, in the order of LanguageTables.
enum TLanguageTable : int {
  ltEnglish,
  ltGerman,
  ltChineseTraditional,
  ltChineseSimplified,
  ltRussian,
  ltFrench,
  ltPortuguese,
  ltSpanish,
  ltItalian,
  ltSwedish,
  ltNorwegian,
  ltCzech,
  ltDutch,
  ltSlovak,
  ltPersian,
  ltLithuanian,
  ltUkrainian,
  ltTurkish,
  ltBelarusian,
  ltHungarian,
  ltPolish,
  ltRomanian,
  ltFinnish,
  ltBulgarian,
};
inline constexpr int LanguageTableCount = ltBulgarian + 1;

// Constant data; no initialisation order to worry about.
extern const char16_t* const LanguageTables[LanguageTableCount][LanguageIDCount];

// A copy of one table.
TLanguage LanguageTable(TLanguageTable Table);

// The Language menu, top to bottom.
struct TLanguageMenuItem {
  const char* Name;        // object name of the menu item
  const char16_t* Caption; // never translated
  uint16_t Tag;            // language key the item selects
  TLanguageTable Table;    // table it selects
};
extern const TLanguageMenuItem LanguageMenuItems[LanguageTableCount];

// The outcome of selecting a language key.
struct TLanguageChoice {
  TLanguageTable Table; // table to use
  uint16_t LangID;      // the key, or 9 when it named no table of ours (English is then used)
  int MenuItem;         // index into LanguageMenuItems of the item to check
};
TLanguageChoice ChooseLanguage(uint16_t LangID) noexcept;

// The language key of a POSIX locale name such as "de_CH.UTF-8@euro", "zh_TW" or "pt"; "C", "POSIX", an
// empty name and anything unrecognised give 0x0409 (English, United States).
uint16_t LangIDFromLocaleName(std::string_view Locale) noexcept;

// The user's language key: from the first non-empty of LC_ALL, LC_MESSAGES and LANG.
uint16_t GetUserDefaultLangID() noexcept;

} // namespace qzr
