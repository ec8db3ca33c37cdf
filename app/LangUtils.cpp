// The 24 string tables, the Language menu and the mapping from locales and language keys to tables.
#include "app/LangUtils.h"

#include <cstdlib>
#include <string>

namespace qzr {

// Slots: Ok, Cancel, File, Open, Export, Print, Close, Edit, Copy, Select All, Search, Zoom, Language,
// Info, Content, Character Case, Only words, Only in title, Options, Seek Down, Seek Up, Found: %s,
// Password, Open %s?. Menu and action texts may carry an "&" before their accelerator letter.
const char16_t* const LanguageTables[LanguageTableCount][LanguageIDCount] = {
    // English
    {u"Ok", u"Cancel", u"File", u"Open", u"Export", u"Print", u"Close", u"Edit", u"Copy", u"Select All",
     u"Search", u"Zoom", u"Language", u"Info", u"Content", u"Character Case", u"Only words", u"Only in title",
     u"Options", u"Seek Down", u"Seek Up", u"Found: %s", u"Password", u"Open %s?"},
    // German
    {u"OK", u"Abbrechen", u"Datei", u"Öffnen", u"Exportieren", u"Drucken", u"Schließen", u"Bearbeiten",
     u"Kopieren", u"Alles auswählen", u"Suchen", u"Zoom", u"Sprache", u"Info", u"Inhalt",
     u"Groß-/Kleinschreibung", u"Nur ganze Wörter", u"Nur im Titel", u"Optionen", u"Abwärts suchen",
     u"Aufwärts suchen", u"Gefunden: %s", u"Passwort", u"%s öffnen?"},
    // Chinese Traditional
    {u"確定", u"取消", u"檔案", u"開啟", u"匯出", u"列印", u"關閉", u"編輯", u"複製", u"全選", u"搜尋", u"縮放",
     u"語言", u"資訊", u"內容", u"區分大小寫", u"全字相符", u"僅搜尋標題", u"選項", u"向下尋找", u"向上尋找",
     u"已經找到: %s", u"密碼", u"要開啟 %s 嗎?"},
    // Chinese Simplified
    {u"确定", u"取消", u"文件", u"打开", u"导出", u"打印", u"关闭", u"编辑", u"复制", u"全选", u"搜索", u"缩放",
     u"语言", u"信息", u"内容", u"区分大小写", u"全字匹配", u"仅搜索标题", u"选项", u"向下查找", u"向上查找",
     u"已經找到: %s", u"密码", u"要打开 %s 吗?"},
    // Russian
    {u"ОК", u"Отмена", u"&Файл", u"&Открыть...", u"&Экспорт...", u"&Печать", u"&Закрыть", u"&Правка",
     u"&Копировать", u"&Выделить всё", u"Поиск", u"&Масштаб", u"&Язык", u"&О программе", u"Содержание",
     u"Учитывать регистр", u"Только слова целиком", u"Только в заголовке", u"Параметры", u"Искать вниз",
     u"Искать вверх", u"Найдено: %s", u"Пароль", u"Открыть %s?"},
    // French
    {u"OK", u"Annuler", u"Fichier", u"Ouvrir", u"Exporter", u"Imprimer", u"Fermer", u"Édition", u"Copier",
     u"Tout sélectionner", u"Rechercher", u"Zoom", u"Langue", u"Informations", u"Contenu",
     u"Respecter la casse", u"Mots entiers uniquement", u"Dans le titre uniquement", u"Options",
     u"Rechercher vers le bas", u"Rechercher vers le haut", u"Trouvé: %s", u"Mot de passe", u"Ouvrir %s ?"},
    // Portuguese
    {u"OK", u"Cancelar", u"Arquivo", u"Abrir", u"Exportar", u"Imprimir", u"Fechar", u"Editar", u"Copiar",
     u"Selecionar tudo", u"Pesquisar", u"Zoom", u"Idioma", u"Informações", u"Conteúdo",
     u"Diferenciar maiúsculas de minúsculas", u"Somente palavras inteiras", u"Somente no título", u"Opções",
     u"Localizar abaixo", u"Localizar acima", u"Encontrado: %s", u"Senha", u"Abrir %s?"},
    // Spanish
    {u"Aceptar", u"Cancelar", u"Archivo", u"Abrir", u"Exportar", u"Imprimir", u"Cerrar", u"Edición",
     u"Copiar", u"Seleccionar todo", u"Buscar", u"Zoom", u"Idioma", u"Información", u"Contenido",
     u"Coincidir mayúsculas y minúsculas", u"Solo palabras completas", u"Solo en el título", u"Opciones",
     u"Buscar hacia abajo", u"Buscar hacia arriba", u"Se ha encontrado: %s", u"Contraseña", u"¿Abrir %s?"},
    // Italian
    {u"OK", u"Annulla", u"File", u"Apri", u"Esporta", u"Stampa", u"Chiudi", u"Modifica", u"Copia",
     u"Seleziona tutto", u"Cerca", u"Zoom", u"Lingua", u"Informazioni", u"Contenuto",
     u"Maiuscole/minuscole", u"Solo parole intere", u"Solo nel titolo", u"Opzioni", u"Cerca verso il basso",
     u"Cerca verso l'alto", u"Trovati: %s", u"Password", u"Aprire %s?"},
    // Swedish
    {u"OK", u"Avbryt", u"Arkiv", u"Öppna", u"Exportera", u"Skriv ut", u"Stäng", u"Redigera", u"Kopiera",
     u"Markera allt", u"Sök", u"Zooma", u"Språk", u"Information", u"Innehåll", u"Skiftlägeskänslig",
     u"Endast hela ord", u"Endast i rubriken", u"Alternativ", u"Sök nedåt", u"Sök uppåt", u"Hittade: %s",
     u"Lösenord", u"Öppna %s?"},
    // Norwegian
    {u"OK", u"Avbryt", u"Fil", u"Åpne", u"Eksporter", u"Skriv ut", u"Lukk", u"Rediger", u"Kopier",
     u"Merk alt", u"Søk", u"Zoom", u"Språk", u"Informasjon", u"Innhold",
     u"Skill mellom store og små bokstaver", u"Bare hele ord", u"Bare i tittelen", u"Alternativer",
     u"Søk nedover", u"Søk oppover", u"Funnet: %s", u"Passord", u"Åpne %s?"},
    // Czech
    {u"OK", u"Storno", u"Soubor", u"Otevřít", u"Exportovat", u"Tisk", u"Zavřít", u"Úpravy", u"Kopírovat",
     u"Vybrat vše", u"Hledat", u"Měřítko", u"Jazyk", u"Informace", u"Obsah", u"Rozlišovat velikost písmen",
     u"Pouze celá slova", u"Pouze v názvu", u"Možnosti", u"Hledat dolů", u"Hledat nahoru", u"Nalezeno: %s",
     u"Heslo", u"Otevřít %s?"},
    // Dutch
    {u"OK", u"Annuleren", u"Bestand", u"Openen", u"Exporteren", u"Afdrukken", u"Sluiten", u"Bewerken",
     u"Kopiëren", u"Alles selecteren", u"Zoeken", u"Zoomen", u"Taal", u"Informatie", u"Inhoud",
     u"Hoofdlettergevoelig", u"Alleen hele woorden", u"Alleen in titel", u"Opties", u"Omlaag zoeken",
     u"Omhoog zoeken", u"Gevonden: %s", u"Wachtwoord", u"%s openen?"},
    // Slovak
    {u"OK", u"Zrušiť", u"Súbor", u"Otvoriť", u"Exportovať", u"Tlačiť", u"Zavrieť", u"Úpravy", u"Kopírovať",
     u"Vybrať všetko", u"Hľadať", u"Mierka", u"Jazyk", u"Informácie", u"Obsah", u"Rozlišovať veľkosť písmen",
     u"Iba celé slová", u"Iba v názve", u"Možnosti", u"Hľadať nadol", u"Hľadať nahor", u"Nájdené: %s",
     u"Heslo", u"Otvoriť %s?"},
    // Persian
    {u"تأیید", u"لغو", u"پرونده", u"باز کردن", u"صادر کردن", u"چاپ", u"بستن", u"ویرایش", u"کپی",
     u"انتخاب همه", u"جستجو", u"بزرگ\u200Cنمایی", u"زبان", u"اطلاعات", u"محتوا",
     u"حساس به بزرگی و کوچکی حروف", u"فقط کلمات کامل", u"فقط در عنوان", u"گزینه\u200Cها",
     u"جستجو به پایین", u"جستجو به بالا", u"\u200F\u200Fتم العثور على: %s", u"گذرواژه", u"\u200F\u200Fباز شود %s؟"},
    // Lithuanian
    {u"Gerai", u"Atšaukti", u"Failas", u"Atidaryti", u"Eksportuoti", u"Spausdinti", u"Uždaryti",
     u"Redagavimas", u"Kopijuoti", u"Pažymėti viską", u"Ieškoti", u"Mastelis", u"Kalba", u"Informacija",
     u"Turinys", u"Skirti didžiąsias ir mažąsias raides", u"Tik ištisi žodžiai", u"Tik pavadinime",
     u"Parinktys", u"Ieškoti žemyn", u"Ieškoti aukštyn", u"Rasta: %s", u"Slaptažodis", u"Atidaryti %s?"},
    // Ukrainian
    {u"ОК", u"Скасувати", u"&Файл", u"&Відкрити...", u"&Експорт...", u"&Друк", u"&Закрити",
     u"&Редагування", u"&Копіювати", u"&Виділити все", u"Пошук", u"&Масштаб", u"М&ова", u"&Про програму",
     u"Зміст", u"Враховувати регістр", u"Лише цілі слова", u"Лише в заголовку", u"Параметри",
     u"Шукати вниз", u"Шукати вгору", u"Найдено: %s", u"Пароль", u"Відкрити %s?"},
    // Turkish
    {u"Tamam", u"İptal", u"Dosya", u"Aç", u"Dışa aktar", u"Yazdır", u"Kapat", u"Düzen", u"Kopyala",
     u"Tümünü seç", u"Ara", u"Yakınlaştırma", u"Dil", u"Bilgi", u"İçerik", u"Büyük/küçük harf duyarlı",
     u"Yalnızca tam sözcükler", u"Yalnızca başlıkta", u"Seçenekler", u"Aşağı doğru ara",
     u"Yukarı doğru ara", u"Bulundu: %s", u"Parola", u"%s açılsın mı?"},
    // Belarusian
    {u"ОК", u"Скасаваць", u"&Файл", u"&Адкрыць...", u"&Экспарт...", u"&Друк", u"&Закрыць", u"&Праўка",
     u"&Капіяваць", u"&Вылучыць усё", u"Пошук", u"&Маштаб", u"М&ова", u"&Пра праграму", u"Змест",
     u"Улічваць рэгістр", u"Толькі цэлыя словы", u"Толькі ў загалоўку", u"Параметры", u"Шукаць уніз",
     u"Шукаць уверх", u"Найдено: %s", u"Пароль", u"Адкрыць %s?"},
    // Hungarian
    {u"OK", u"Mégse", u"Fájl", u"Megnyitás", u"Exportálás", u"Nyomtatás", u"Bezárás", u"Szerkesztés",
     u"Másolás", u"Az összes kijelölése", u"Keresés", u"Nagyítás", u"Nyelv", u"Információ", u"Tartalom",
     u"Kis- és nagybetűk megkülönböztetése", u"Csak teljes szavak", u"Csak a címben", u"Beállítások",
     u"Keresés lefelé", u"Keresés felfelé", u"Talált: %s", u"Jelszó", u"Megnyitja: %s?"},
    // Polish
    {u"OK", u"Anuluj", u"Plik", u"Otwórz", u"Eksportuj", u"Drukuj", u"Zamknij", u"Edycja", u"Kopiuj",
     u"Zaznacz wszystko", u"Szukaj", u"Powiększenie", u"Język", u"Informacje", u"Zawartość",
     u"Uwzględniaj wielkość liter", u"Tylko całe wyrazy", u"Tylko w tytule", u"Opcje", u"Szukaj w dół",
     u"Szukaj w górę", u"Znaleziono: %s", u"Hasło", u"Otworzyć %s?"},
    // Romanian
    {u"OK", u"Anulare", u"Fișier", u"Deschide", u"Exportă", u"Imprimă", u"Închide", u"Editare", u"Copiază",
     u"Selectează tot", u"Caută", u"Zoom", u"Limbă", u"Informații", u"Conținut",
     u"Potrivire litere mari și mici", u"Numai cuvinte întregi", u"Numai în titlu", u"Opțiuni",
     u"Caută în jos", u"Caută în sus", u"Au fost gasite: %s", u"Parolă", u"Deschideți %s?"},
    // Finnish
    {u"OK", u"Peruuta", u"Tiedosto", u"Avaa", u"Vie", u"Tulosta", u"Sulje", u"Muokkaa", u"Kopioi",
     u"Valitse kaikki", u"Etsi", u"Zoomaus", u"Kieli", u"Tietoja", u"Sisältö", u"Sama kirjainkoko",
     u"Vain kokonaiset sanat", u"Vain otsikosta", u"Asetukset", u"Etsi alaspäin", u"Etsi ylöspäin",
     u"Löytyi: %s", u"Salasana", u"Avataanko %s?"},
    // Bulgarian
    {u"ОК", u"Отказ", u"&Файл", u"&Отвори...", u"&Експортиране...", u"&Печат", u"&Затвори",
     u"&Редактиране", u"&Копиране", u"&Маркирай всичко", u"Търсене", u"&Мащаб", u"&Език", u"&Относно",
     u"Съдържание", u"Съвпадение на регистъра", u"Само цели думи", u"Само в заглавието", u"Опции",
     u"Търсене надолу", u"Търсене нагоре", u"Намерени: %s", u"Парола", u"Да се отвори ли %s?"},
};

// Rows stand in display order, not in table order, so the Table field is the link between the two.
// A row's index is what TLanguageChoice::MenuItem holds. Each Tag leads back to its own row
// through ChooseLanguage: 25 gives ltRussian, which is found at row 2. A new language therefore
// needs a table, an enumerator, a row here and a case in TableOfPrimary, all agreeing with each
// other.
const TLanguageMenuItem LanguageMenuItems[LanguageTableCount] = {
    {"English1", u"English", 9, ltEnglish},
    {"Deutsch1", u"Deutsch", 7, ltGerman},
    {"Russian1", u"Русский", 25, ltRussian},
    {"Svenska1", u"Svenska", 29, ltSwedish},
    {"Norsk1", u"Norsk", 20, ltNorwegian},
    {"Italiano1", u"Italiano", 16, ltItalian},
    {"Franais1", u"Français", 12, ltFrench},
    {"Portugus1", u"Português", 22, ltPortuguese},
    {"eka1", u"Češka", 5, ltCzech},
    {"Nederlands1", u"Nederlands", 19, ltDutch},
    {"Slovk1", u"Slovák", 27, ltSlovak},
    {"N1", u"الفارسية", 41, ltPersian},
    {"Lietuvos1", u"Lietuvos", 39, ltLithuanian},
    {"Espaol1", u"Español", 10, ltSpanish},
    {"N4", u"Українець", 34, ltUkrainian},
    {"rke1", u"Türkçe", 31, ltTurkish},
    {"N5", u"Беларускі", 35, ltBelarusian},
    {"N6", u"中文（简体）", 0x204, ltChineseSimplified},
    {"N7", u"中文（繁體）", 0x104, ltChineseTraditional},
    {"Magyar1", u"Magyar", 14, ltHungarian},
    {"Polski1", u"Polski", 21, ltPolish},
    {"Romn1", u"Român", 24, ltRomanian},
    {"Suomi1", u"Suomi", 11, ltFinnish},
    {"N8", u"българин", 2, ltBulgarian},
};

// Builds an array of strings from the constant table, one per slot, so the caller can index the
// result by TLanguageID.
TLanguage LanguageTable(TLanguageTable Table) {
  TLanguage result;
  // The enum is based on int, so a cast can bring in a value outside the tables, such as -1 or 24.
  // Such a value gets the English texts instead of reading past the array.
  if (Table < 0 || Table >= LanguageTableCount)
    Table = ltEnglish;
  for (int i = 0; i < LanguageIDCount; ++i)
    result[i] = LanguageTables[Table][i];
  return result;
}

namespace {

// The low byte shared by the Chinese keys, both the menu's 0x0104 and 0x0204 and the full ones
// such as 0x0804. It is the one primary language here that needs more of the key to find its
// table.
constexpr uint8_t LANG_CHINESE = 0x04;

// Chinese in traditional characters: the Traditional menu item's high byte 1, the high bytes 3 and 4 (4 is
// that of Taiwan's key 0x0404), and by sublanguage Taiwan (1), Hong Kong (3), Macao (5) and the neutral
// traditional key 0x7C04 (0x1F). Hong Kong and Macao are matched by sublanguage because their keys' high
// bytes (0x0C, 0x14) say nothing on their own; without that they would get simplified characters.
bool IsTraditionalChinese(uint16_t LangID) {
  // The two values overlap: the high byte starts at bit 8, the sublanguage at bit 10. Both are
  // needed, because the menu's 0x0104 has sublanguage 0 and is recognised by its high byte 1
  // alone, while 0x0C04 has high byte 0x0C and is recognised by its sublanguage 3 alone.
  const unsigned high = LangID >> 8;
  const unsigned sub = LangID >> 10;
  // Keys that fail every test get simplified characters: 0x0204 (high byte 2, sublanguage 0),
  // 0x0804 (8 and 2) and 0x1004 (0x10 and 4).
  return high == 1 || high == 3 || high == 4 || sub == 1 || sub == 3 || sub == 5 || sub == 0x1F;
}

// Maps the low byte of a key to a table. The whole key is passed along only for the Chinese case.
// The flag known tells a real match from the fallback, which the returned table alone could not
// do.
TLanguageTable TableOfPrimary(uint8_t primary, uint16_t LangID, bool& known) {
  known = true;
  switch (primary) {
  case 2: return ltBulgarian;
  case LANG_CHINESE: return IsTraditionalChinese(LangID) ? ltChineseTraditional : ltChineseSimplified;
  case 5: return ltCzech;
  case 7: return ltGerman;
  case 10: return ltSpanish;
  case 11: return ltFinnish;
  case 12: return ltFrench;
  case 14: return ltHungarian;
  case 16: return ltItalian;
  case 19: return ltDutch;
  case 20: return ltNorwegian;
  case 21: return ltPolish;
  case 22: return ltPortuguese;
  case 24: return ltRomanian;
  case 25: return ltRussian;
  case 27: return ltSlovak;
  case 29: return ltSwedish;
  case 31: return ltTurkish;
  case 34: return ltUkrainian;
  case 35: return ltBelarusian;
  case 39: return ltLithuanian;
  case 41: return ltPersian;
  // English has no case of its own, so low byte 9 arrives here together with the languages that
  // have no table. Both give ltEnglish with known false.
  default: known = false; return ltEnglish;
  }
}

} // namespace

// Takes full keys from the locale as well as the short tags of the menu, since just the low byte
// counts outside Chinese: 0x0807 and 7 both give the German table and menu row 1. The key itself
// is kept as it came, so the first stays 0x0807 in the result.
TLanguageChoice ChooseLanguage(uint16_t LangID) noexcept {
  bool known = false;
  // TableOfPrimary sets known while this initialiser runs, so the flag means something only after
  // this line. The menu index starts at 0, the English row.
  TLanguageChoice choice{TableOfPrimary(static_cast<uint8_t>(LangID & 0xFF), LangID, known), LangID, 0};
  // Reduces each key that ended in the fallback to the tag of the English menu item. Japanese
  // 0x0411 becomes 9, and so does British English 0x0809.
  if (!known)
    choice.LangID = 9;
  // The search goes by table and not by tag, because a full key rarely equals a tag. Hong Kong's
  // 0x0C04 gives ltChineseTraditional and so row 18, whose tag is 0x0104.
  for (int i = 0; i < LanguageTableCount; ++i)
    if (LanguageMenuItems[i].Table == choice.Table) {
      choice.MenuItem = i;
      // A table has one row only, so the first match is the answer.
      break;
    }
  return choice;
}

namespace {

// One row of the fallback list that is used when no region row matches. The code must be in lower
// case, because it is compared with a lower-cased name. A language may be listed without having a
// table: "ja" yields 0x0411, and it is ChooseLanguage that later turns this into English.
struct TLocaleLanguage {
  const char* Code;  // ISO 639 code as POSIX locales spell it
  uint16_t LangID;   // key with the language's default sublanguage
};

// Languages of the locale names a Linux system uses, with the key their Windows counterpart reports.
constexpr TLocaleLanguage LocaleLanguages[] = {
    {"af", 0x0436}, {"ar", 0x0401}, {"az", 0x042C}, {"be", 0x0423}, {"bg", 0x0402}, {"bs", 0x141A},
    {"ca", 0x0403}, {"cs", 0x0405}, {"cy", 0x0452}, {"da", 0x0406}, {"de", 0x0407}, {"el", 0x0408},
    {"en", 0x0409}, {"es", 0x0C0A}, {"et", 0x0425}, {"eu", 0x042D}, {"fa", 0x0429}, {"fi", 0x040B},
    {"fo", 0x0438}, {"fr", 0x040C}, {"ga", 0x083C}, {"gl", 0x0456}, {"he", 0x040D}, {"hi", 0x0439},
    {"hr", 0x041A}, {"hu", 0x040E}, {"hy", 0x042B}, {"id", 0x0421}, {"is", 0x040F}, {"it", 0x0410},
    {"ja", 0x0411}, {"ka", 0x0437}, {"kk", 0x043F}, {"ko", 0x0412}, {"lt", 0x0427}, {"lv", 0x0426},
    {"mk", 0x042F}, {"ms", 0x043E}, {"mt", 0x043A}, {"nb", 0x0414}, {"nl", 0x0413}, {"nn", 0x0814},
    {"no", 0x0414}, {"pl", 0x0415}, {"pt", 0x0816}, {"ro", 0x0418}, {"ru", 0x0419}, {"sk", 0x041B},
    {"sl", 0x0424}, {"sq", 0x041C}, {"sr", 0x0C1A}, {"sv", 0x041D}, {"sw", 0x0441}, {"ta", 0x0449},
    {"th", 0x041E}, {"tr", 0x041F}, {"uk", 0x0422}, {"ur", 0x0420}, {"uz", 0x0443}, {"vi", 0x042A},
    {"zh", 0x0804},
};

// One row of the list that is searched first. Language and region must both match, with the
// language in lower case and the region in upper case, as LangIDFromLocaleName prepares them. A
// region that gives the same key as its language may be left out, since the language list then
// supplies it.
struct TLocaleRegion {
  const char* Code;    // language
  const char* Region;  // territory
  uint16_t LangID;
};

// Regions whose key differs from the language's default one.
constexpr TLocaleRegion LocaleRegions[] = {
    {"zh", "TW", 0x0404}, {"zh", "CN", 0x0804}, {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004},
    {"zh", "MO", 0x1404}, {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07},
    {"de", "LU", 0x1007}, {"de", "LI", 0x1407}, {"en", "US", 0x0409}, {"en", "GB", 0x0809},
    {"en", "AU", 0x0C09}, {"en", "CA", 0x1009}, {"en", "NZ", 0x1409}, {"en", "IE", 0x1809},
    {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C}, {"pt", "BR", 0x0416},
    {"es", "MX", 0x080A}, {"nl", "BE", 0x0813}, {"sv", "FI", 0x081D}, {"it", "CH", 0x0810},
};

// The answer whenever a locale tells nothing usable. Its low byte is 9, so ChooseLanguage ends at
// the English table.
constexpr uint16_t DefaultLangID = 0x0409;

// Works on ASCII letters only and does not ask the C library, so the process locale cannot change
// how a locale name is read. Other bytes pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The counterpart for regions, which the region list spells in capitals: "ch" becomes "CH".
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// True for a non-empty run of ASCII letters. The empty case is refused explicitly, because the
// loop would otherwise accept it and an empty language would go on to the lookups.
bool IsAlpha(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  return true;
}

} // namespace

// Cuts the name into language, script and region, then tries the most specific source first: a
// Chinese script without a region, the pair of language and region, the language alone, and last
// the default. "de_CH.UTF-8@euro" gives 0x0807 by its region, while "fr_LU" has no region row and
// gives the plain French 0x040C.
uint16_t LangIDFromLocaleName(std::string_view Locale) noexcept {
  // The strings built below may allocate and so throw. Since the function is noexcept, an
  // exception that left it would end the program.
  try {
    // Drop the code set and the modifier: "de_CH.UTF-8@euro" -> "de_CH".
    std::string_view name = Locale.substr(0, Locale.find_first_of(".@"));
    // Split into language and the subtags after it ("zh_Hant_TW" and "zh-TW" are read too).
    std::string_view language = name.substr(0, name.find_first_of("_-"));
    // Languages have two or three letters, so "POSIX" and an empty name stop here. "C" passes this
    // test but matches no row further down, and so reaches the same default.
    if (!IsAlpha(language) || language.size() > 3)
      return DefaultLangID;
    // Matches the spelling of the lists, so that "DE_ch" is read like "de_CH".
    const std::string code = Lower(language);
    std::string region;
    std::string script;
    // What is left is either empty or begins with a separator, because the language ended at the
    // first one. The loop relies on this.
    std::string_view rest = name.substr(language.size());
    // Sorts the subtags by length and not by position: four letters are a script, two a region.
    // Anything else is skipped, so "es_419" is treated as plain "es". If a kind occurs twice, the
    // last one counts.
    while (!rest.empty()) {
      // At least this one character goes in each pass, so the loop ends even when two separators
      // follow each other and the tag between them is empty.
      rest.remove_prefix(1); // the separator
      std::string_view tag = rest.substr(0, rest.find_first_of("_-"));
      // Leaves rest empty or at the next separator, as the next pass expects.
      rest.remove_prefix(tag.size());
      if (tag.size() == 4 && IsAlpha(tag))
        script = Lower(tag);
      else if (tag.size() == 2 && IsAlpha(tag))
        region = Upper(tag);
    }
    // A script decides only when no region is given. "zh_Hant" gives 0x7C04, which
    // IsTraditionalChinese accepts by its sublanguage 0x1F, and "zh_Hans" gives 0x0804.
    // "zh_Hant_TW" skips this and gets 0x0404 from the region list.
    if (code == "zh" && region.empty() && !script.empty())
      return script == "hant" ? 0x7C04 : 0x0804;
    // Must come before the language list, which would answer for every region alike: "pt_BR" gives
    // 0x0416 here, but "pt" alone gives 0x0816 below. An empty region matches no row.
    for (const TLocaleRegion& r : LocaleRegions)
      if (code == r.Code && region == r.Region)
        return r.LangID;
    // Reached without a region or with one that is not listed. "nn" gives 0x0814, whose low byte
    // 20 leads to the same Norwegian table as "nb" with 0x0414.
    for (const TLocaleLanguage& l : LocaleLanguages)
      if (code == l.Code)
        return l.LangID;
    return DefaultLangID;
  } catch (...) {
    // A failed allocation is treated like an unknown name, so the caller still gets a usable key.
    return DefaultLangID;
  }
}

// Reads the environment anew on each call and keeps nothing. The result can go straight to
// ChooseLanguage.
uint16_t GetUserDefaultLangID() noexcept {
  // The order is the POSIX precedence for message texts: LC_ALL overrides the category, and LANG
  // is the fallback for both.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset. The first one with a value decides even if
    // its name is not recognised: LC_ALL=C with LANG=de_DE gives 0x0409, not German.
    if (value && *value)
      return LangIDFromLocaleName(value);
  }
  return DefaultLangID;
}

} // namespace qzr
