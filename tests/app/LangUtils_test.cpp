// The interface languages: the fixed words of the tables, their completeness, the choice of a table from
// a language key and the user's key from the locale.
#include "app/LangUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace qzr {
namespace {


// The expected words stand in slot order, so a word inserted into the language IDs needs its text
// at the same position here. The array takes its size from LanguageIDCount: too many texts do not
// compile, while too few leave null pointers in the last slots.
TEST(LanguageTables, EnglishRowIsTheDefaultWording) {
  const TLanguage english = LanguageTable(ltEnglish);
  const char16_t* expected[LanguageIDCount] = {
      u"Ok",      u"Cancel",     u"File",           u"Open",          u"Export",     u"Print",
      u"Close",   u"Edit",       u"Copy",           u"Select All",    u"Search",     u"Zoom",
      u"Language", u"Info",      u"Content",        u"Character Case", u"Only words", u"Only in title",
      u"Options", u"Seek Down",  u"Seek Up",        u"Found: %s",     u"Password",
      u"Open %s?"};
  for (int i = 0; i < LanguageIDCount; ++i)
    EXPECT_EQ(english[i], expected[i]) << "slot " << i;
}

TEST(LanguageTables, FoundTextOfEveryLanguage) {
  // Each text is pinned exactly, and some rows share one on purpose: both Chinese tables, and the
  // Russian, Ukrainian and Belarusian ones. The Persian text starts with two right-to-left marks,
  // written as escapes because they would be invisible in an editor.
  const std::pair<TLanguageTable, const char16_t*> rows[] = {
      {ltEnglish, u"Found: %s"},
      {ltGerman, u"Gefunden: %s"},
      {ltChineseTraditional, u"已經找到: %s"},
      {ltChineseSimplified, u"已經找到: %s"},
      {ltRussian, u"Найдено: %s"},
      {ltFrench, u"Trouvé: %s"},
      {ltPortuguese, u"Encontrado: %s"},
      {ltSpanish, u"Se ha encontrado: %s"},
      {ltItalian, u"Trovati: %s"},
      {ltSwedish, u"Hittade: %s"},
      {ltNorwegian, u"Funnet: %s"},
      {ltCzech, u"Nalezeno: %s"},
      {ltDutch, u"Gevonden: %s"},
      {ltSlovak, u"Nájdené: %s"},
      {ltPersian, u"\u200F\u200Fتم العثور على: %s"},
      {ltLithuanian, u"Rasta: %s"},
      {ltUkrainian, u"Найдено: %s"},
      {ltTurkish, u"Bulundu: %s"},
      {ltBelarusian, u"Найдено: %s"},
      {ltHungarian, u"Talált: %s"},
      {ltPolish, u"Znaleziono: %s"},
      {ltRomanian, u"Au fost gasite: %s"},
      {ltFinnish, u"Löytyi: %s"},
      {ltBulgarian, u"Намерени: %s"},
  };
  // Catches a table added without a row here. It compares counts only, so a table listed twice in
  // place of another would pass.
  ASSERT_EQ(std::size(rows), size_t(LanguageTableCount));
  for (const auto& [table, found] : rows)
    EXPECT_EQ(LanguageTable(table)[langFound], found) << "table " << table;
}

// The question asked before a link goes to the desktop names the link once, in every language.
TEST(LanguageTables, OpenTargetQuestionHoldsTheTargetOnce) {
  // The cast relies on the table numbers running from 0 to LanguageTableCount - 1 without gaps.
  for (int t = 0; t < LanguageTableCount; ++t) {
    const UnicodeString text = LanguageTable(TLanguageTable(t))[langOpenTarget];
    const size_t at = text.find(u"%s");
    // This must stop the test, because the next search starts at at + 1, and npos + 1 wraps round
    // to 0. For the English "Open %s?", at is 5, the search from 6 finds nothing, and the first
    // percent sign is again at 5.
    ASSERT_NE(at, UnicodeString::npos) << "table " << t;
    EXPECT_EQ(text.find(u"%s", at + 1), UnicodeString::npos) << "table " << t;
    EXPECT_EQ(text.find(u'%'), at) << "table " << t;
  }
}

TEST(LanguageTables, EveryRowIsCompleteAndTranslated) {
  const TLanguage english = LanguageTable(ltEnglish);
  // Words that several languages borrow as they are.
  const std::set<UnicodeString> shared = {u"Info", u"Zoom", u"Options", u"Export", u"File", u"Password"};
  for (int t = 0; t < LanguageTableCount; ++t) {
    const TLanguage row = LanguageTable(TLanguageTable(t));
    // Counts the slots that still hold the English text of the same slot. The borrowed words are
    // excused by their text, whatever the language or slot, so a word added to that set is no
    // longer checked in any table.
    int sameAsEnglish = 0;
    for (int i = 0; i < LanguageIDCount; ++i) {
      EXPECT_FALSE(row[i].empty()) << "table " << t << " slot " << i;
      EXPECT_EQ(row[i].find(u"&&"), UnicodeString::npos) << "table " << t << " slot " << i;
      if (t != ltEnglish && row[i] == english[i] && !shared.count(row[i]))
        ++sameAsEnglish;
    }
    const UnicodeString& found = row[langFound];
    const size_t at = found.find(u"%s");
    EXPECT_NE(at, UnicodeString::npos) << "table " << t;
    // Stricter than the check of the link question: after the placeholder no percent sign of any
    // kind may follow, not just no second %s. The line below rules out one before it.
    EXPECT_EQ(found.find(u'%', at + 1), UnicodeString::npos) << "exactly one placeholder in table " << t;
    EXPECT_EQ(found.find(u'%'), at) << "table " << t;
    EXPECT_EQ(sameAsEnglish, 0) << "untranslated English left in table " << t;
  }
}

// An ampersand marks the accelerator letter and belongs to the stored text. Rows differ in whether
// they have one: the German word for the file menu has none, the Russian one does, and the
// trailing dots are kept as well.
TEST(LanguageTables, AcceleratorsOfTheGivenRows) {
  EXPECT_EQ(LanguageTable(ltGerman)[langFile], u"Datei");
  EXPECT_EQ(LanguageTable(ltRussian)[langFile], u"&Файл");
  EXPECT_EQ(LanguageTable(ltRussian)[langOpen], u"&Открыть...");
}

// Most tags are the bare language number, the low byte of the locale keys: 7 for German, whose
// full key is 0x0407. The Chinese items need more to stay apart: 516 is 0x0204 and 260 is 0x0104,
// with the same low byte 4 and a different high byte.
TEST(LanguageMenu, ItemsInMenuOrderWithTheirKeys) {
  const struct {
    const char* Name;
    const char16_t* Caption;
    uint16_t Tag;
    TLanguageTable Table;
  } expected[] = {
      {"English1", u"English", 9, ltEnglish},         {"Deutsch1", u"Deutsch", 7, ltGerman},
      {"Russian1", u"Русский", 25, ltRussian},        {"Svenska1", u"Svenska", 29, ltSwedish},
      {"Norsk1", u"Norsk", 20, ltNorwegian},          {"Italiano1", u"Italiano", 16, ltItalian},
      {"Franais1", u"Français", 12, ltFrench},        {"Portugus1", u"Português", 22, ltPortuguese},
      {"eka1", u"Češka", 5, ltCzech},                 {"Nederlands1", u"Nederlands", 19, ltDutch},
      {"Slovk1", u"Slovák", 27, ltSlovak},            {"N1", u"الفارسية", 41, ltPersian},
      {"Lietuvos1", u"Lietuvos", 39, ltLithuanian},   {"Espaol1", u"Español", 10, ltSpanish},
      {"N4", u"Українець", 34, ltUkrainian},          {"rke1", u"Türkçe", 31, ltTurkish},
      {"N5", u"Беларускі", 35, ltBelarusian},         {"N6", u"中文（简体）", 516, ltChineseSimplified},
      {"N7", u"中文（繁體）", 260, ltChineseTraditional}, {"Magyar1", u"Magyar", 14, ltHungarian},
      {"Polski1", u"Polski", 21, ltPolish},           {"Romn1", u"Român", 24, ltRomanian},
      {"Suomi1", u"Suomi", 11, ltFinnish},            {"N8", u"българин", 2, ltBulgarian},
  };
  // Must be an ASSERT: the loop indexes expected up to LanguageTableCount and would read past its
  // end if a row were missing.
  ASSERT_EQ(std::size(expected), size_t(LanguageTableCount));
  for (int i = 0; i < LanguageTableCount; ++i) {
    EXPECT_STREQ(LanguageMenuItems[i].Name, expected[i].Name);
    // One side is made a UnicodeString so that the texts are compared; two plain char16_t pointers
    // would be compared by address.
    EXPECT_EQ(UnicodeString(LanguageMenuItems[i].Caption), expected[i].Caption) << expected[i].Name;
    EXPECT_EQ(LanguageMenuItems[i].Tag, expected[i].Tag) << expected[i].Name;
    EXPECT_EQ(LanguageMenuItems[i].Table, expected[i].Table) << expected[i].Name;
    // Every item's own key selects its own table and itself.
    const TLanguageChoice choice = ChooseLanguage(LanguageMenuItems[i].Tag);
    EXPECT_EQ(choice.Table, expected[i].Table) << expected[i].Name;
    // Two items with the same tag could not both pass, since the choice is made from the key alone
    // and names one item.
    EXPECT_EQ(choice.MenuItem, i) << expected[i].Name;
  }
}

// A key holds the language in its low ten bits and the region above them: 0x0807 is 2 * 1024 + 7.
// A key whose language has a table other than English comes back unchanged, region included,
// whereas English and everything without a table come back as plain 9. Among these cases the
// region changes the table for Chinese alone.
TEST(LanguageChoice, KeysToTables) {
  const struct {
    uint16_t LangID;
    TLanguageTable Table;
    uint16_t Effective;
    const char* Item;
  } cases[] = {
      {0x0407, ltGerman, 0x0407, "Deutsch1"},            // German, Germany
      {0x0807, ltGerman, 0x0807, "Deutsch1"},            // German, Switzerland
      {0x0404, ltChineseTraditional, 0x0404, "N7"},      // Chinese, Taiwan
      {0x0804, ltChineseSimplified, 0x0804, "N6"},       // Chinese, PRC
      {0x1004, ltChineseSimplified, 0x1004, "N6"},       // Chinese, Singapore
      {0x0C04, ltChineseTraditional, 0x0C04, "N7"},      // Chinese, Hong Kong: traditional characters
      {0x1404, ltChineseTraditional, 0x1404, "N7"},      // Chinese, Macao: traditional characters
      {0x7C04, ltChineseTraditional, 0x7C04, "N7"},      // Chinese, traditional script
      {0x0004, ltChineseSimplified, 0x0004, "N6"},       // Chinese, neutral
      {0x0409, ltEnglish, 9, "English1"},
      {0x0411, ltEnglish, 9, "English1"},                // Japanese has no table
      {0x0000, ltEnglish, 9, "English1"},
      {0xFFFF, ltEnglish, 9, "English1"},
      {0x0419, ltRussian, 0x0419, "Russian1"},
      {0x0429, ltPersian, 0x0429, "N1"},
      {0x0414, ltNorwegian, 0x0414, "Norsk1"},
      {0x0814, ltNorwegian, 0x0814, "Norsk1"},           // Norwegian, Nynorsk
      {0x0416, ltPortuguese, 0x0416, "Portugus1"},
      {0x0C0A, ltSpanish, 0x0C0A, "Espaol1"},
      {0x0402, ltBulgarian, 0x0402, "N8"},
  };
  for (const auto& c : cases) {
    const TLanguageChoice choice = ChooseLanguage(c.LangID);
    EXPECT_EQ(choice.Table, c.Table) << std::hex << c.LangID;
    EXPECT_EQ(choice.LangID, c.Effective) << std::hex << c.LangID;
    // MenuItem is an index into LanguageMenuItems; comparing the item's name keeps these cases
    // valid if the menu is reordered.
    EXPECT_STREQ(LanguageMenuItems[choice.MenuItem].Name, c.Item) << std::hex << c.LangID;
  }
}

// The codeset after the dot does not affect the key, letter case does not matter, and both "_" and
// "-" separate the parts. A region outranks a script: "zh-Hant" gives 0x7C04, but "zh_Hant_TW"
// gives 0x0404. Empty parts are passed over, as in "de__CH", and a longer word such as "deutsch"
// is not cut down to "de". Names that cannot be matched give 0x0409. Japanese still gets its own
// key here; falling back to English is left to ChooseLanguage.
TEST(LanguageChoice, LocaleNamesToKeys) {
  const struct {
    const char* Locale;
    uint16_t LangID;
  } cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de_CH.UTF-8", 0x0807}, {"de_CH.UTF-8@euro", 0x0807}, {"de", 0x0407},
      {"DE_de", 0x0407},       {"zh_TW.UTF-8", 0x0404}, {"zh_CN.UTF-8", 0x0804},      {"zh_HK", 0x0C04},
      {"zh_SG.GB2312", 0x1004}, {"zh", 0x0804},         {"zh-Hant", 0x7C04},          {"zh_Hant_TW", 0x0404},
      {"zh-Hans", 0x0804},     {"ru_RU.KOI8-R", 0x0419}, {"uk_UA", 0x0422},           {"be_BY", 0x0423},
      {"fa_IR", 0x0429},       {"lt_LT", 0x0427},       {"nb_NO", 0x0414},            {"nn_NO", 0x0814},
      {"pt_BR", 0x0416},       {"pt_PT", 0x0816},       {"sr_RS@latin", 0x0C1A},      {"ja_JP.eucJP", 0x0411},
      {"en_GB", 0x0809},       {"C", 0x0409},           {"POSIX", 0x0409},            {"C.UTF-8", 0x0409},
      {"", 0x0409},            {"_", 0x0409},           {"@", 0x0409},                {".UTF-8", 0x0409},
      {"12_34", 0x0409},       {"xx_YY", 0x0409},       {"deutsch", 0x0409},          {"\xFF\xFE", 0x0409},
      {"de_", 0x0407},         {"de__CH", 0x0807},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LangIDFromLocaleName(c.Locale), c.LangID) << '"' << c.Locale << '"';
}

// Sets the locale variables for one test and puts the previous values back.
class LocaleEnvironment : public testing::Test {
protected:
  void SetUp() override {
    for (const char* name : Names) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
      // nullopt records that the variable was not set, which differs from being set to an empty
      // string.
      Saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  // Runs even after a failed assertion, so later tests in the process see the original
  // environment. Variables that did not exist are removed again, not left empty.
  void TearDown() override {
    for (const auto& [name, value] : Saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  static constexpr const char* Names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

// The variables are set from the weakest to the strongest while the earlier ones stay in place, so
// each new result shows that the later variable wins. It also requires the environment to be read
// afresh on every call.
TEST_F(LocaleEnvironment, UserLanguageFollowsTheLocaleVariablesInOrder) {
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409) << "no variable at all";
  setenv("LANG", "fi_FI.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x040B);
  setenv("LC_MESSAGES", "sv_SE.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x041D);
  setenv("LC_ALL", "pl_PL.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0415);
  // With LC_ALL empty the answer falls back to the Swedish of LC_MESSAGES, 0x041D, not to the
  // default or to the Finnish of LANG.
  setenv("LC_ALL", "", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x041D) << "an empty variable counts as unset";
}

} // namespace
} // namespace qzr
