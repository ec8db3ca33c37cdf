// The text-converter bridge: the converter list read from a registry (the system's, which has nothing, and a
// fake one), the dialog filter, and exports through the stand-in converter libraries of
// tests/support/FakeConverter.c, whose log of calls, arguments and bytes is set against the one a Python
// ctypes script leaves when it drives the same library through the same calls. LibreOffice reads what the
// stand-in wrote back to our own plain text.
#include "document/io/ZVOfficeCnv.h"

#include "document/io/ZVHost.h"
#include "platform/CodePages.h"
#include "platform/Libraries.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/FakeRegistry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace qzr;
using namespace qzrtest;

namespace {

const UnicodeString kExportKey = TZVOfficeConverter::ExportRegistryKey;

// The variant is the library's file name without its extension; each variant lacks certain entry
// points, and the default has them all.
std::string FakeLibrary(const std::string& variant = "fakecnv") {
  return std::string(QZR_FAKECNV_DIR) + "/" + variant + ".so";
}

// Gives two upper-case digits for each byte with blanks between, so the bytes W and F6 become "57
// F6". The loop variable is unsigned because a negative char would be widened and print as
// FFFFFFF6.
std::string Hex(std::string_view bytes) {
  std::string s;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

// EdgeCases also reads a log that was removed and never written again, and expects empty text for
// it.
std::string FileText(const std::string& path) {
  const std::vector<unsigned char> b = ReadAll(path);
  return std::string(b.begin(), b.end());
}

// The path of the running test program, which the converter is expected to receive as its module
// name. readlink adds no closing zero, so the length comes from its result; a failure gives an
// empty string.
std::string ExeName() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Passes every call to the system's loader and counts what stays loaded.
class TCountingLoader : public ILibraryLoader {
public:
  // Only a reference is kept, so the wrapped loader has to outlive this object.
  explicit TCountingLoader(ILibraryLoader& system) : FSystem(system) {}
  void* Load(const UnicodeString& path) override {
    // Counted before the call, so failed loads are included: Attempts == 0 means that no library
    // was even tried, while Loaded counts successes only.
    ++Attempts;
    void* library = FSystem.Load(path);
    if (library) ++Loaded;
    return library;
  }
  void* Symbol(void* library, const char* name) override { return FSystem.Symbol(library, name); }
  void Free(void* library) override {
    ++Freed;
    FSystem.Free(library);
  }
  // These are running totals that never go down. Nothing is left loaded when Loaded equals Freed,
  // and a test that wants the figures of one export sets them back itself.
  int Attempts = 0, Loaded = 0, Freed = 0;

private:
  ILibraryLoader& FSystem;
};

// Sets environment variables for the life of the object.
class TEnv {
public:
  void Set(const char* name, const std::string& value) {
    // The pointer is stored, not the text, so a name must be a literal or live longer than this
    // object.
    FNames.push_back(name);
    setenv(name, value.c_str(), 1);
  }
  ~TEnv() {
    // The variables are removed, not set back to earlier values. Removing one that is already gone
    // does no harm, so a name may be set twice or unset by the test in between.
    for (const char* n : FNames) unsetenv(n);
  }

private:
  std::vector<const char*> FNames;
};

// ----- The list and its filter -----------------------------------------------------------------------------

TEST(OfficeConverterList, TheSystemRegistryListsNothingAndLoadsNothing) {
  // The current loader is fetched before the scope below installs the counting one; the other way
  // round the counter would wrap itself.
  TCountingLoader loader(LibraryLoader());
  TLibraryLoaderScope scope(loader);
  TZVOfficeConverter c;
  EXPECT_FALSE(c.ExcludeHTMLExportConverter() || c.ExcludeDocXExportConverter() || c.ExcludeHTMLImportConverter() ||
               c.ExcludeDocXImportConverter() || c.PreviewMode || c.ExtensionsInFilter);
  EXPECT_EQ(c.ExportConverterCount(), 0);
  EXPECT_EQ(c.GetExportFilter(), u"");
  c.ExtensionsInFilter = true;
  EXPECT_EQ(c.GetExportFilter(), u"");
  // The stream must hold something, because an empty one exports with True and would never get as
  // far as looking for a converter.
  c.Stream().LoadFromBytes("{\\rtf1 x}", 9);
  EXPECT_FALSE(c.ExportStream(u"/tmp/never.out", 0));
  EXPECT_EQ(c.ErrorCode(), ZVCNV_NOLIBRARY);
  EXPECT_EQ(loader.Attempts, 0);
  // The list is empty, so even index 0 is out of range and raises.
  EXPECT_THROW(c.ExportConverters().Get(0), EListError);
}

// One row fills a fresh registry, sets the exclusions and names the whole filter string expected
// from them.
struct TListCase {
  const char* What;
  std::function<void(TFakeRegistry::TKey&)> Fill; // fills the export key
  bool ExcludeHTML, ExcludeDocX, WithExtensions;
  // A null pointer stands for the one expectation that has to be built at run time, the name of
  // 259 characters.
  const char16_t* Filter;
};

// An entry without a name, path or extensions is left out. The HTML converter is recognised by the
// file name alone, in any case; a folder of that name does not count. The DocX converter needs
// both its file name and "docx" as its sole extension, so "docx docm" stays. A name of 259
// characters is the longest accepted, and text after an embedded zero is dropped.
TEST(OfficeConverterList, RegistryEdgeCases) {
  const UnicodeString v259(259, u'n'), v260(260, u'n');
  const TListCase cases[] = {
      {"a converter", [](auto& k) { k.AddConverter(u"A", u"Alpha", u"/c/a.so", u"doc rtf"); }, false, false, false,
       u"Alpha|*.doc;*.rtf"},
      {"with extensions", [](auto& k) { k.AddConverter(u"A", u"Alpha", u"/c/a.so", u"doc rtf"); }, false, false, true,
       u"Alpha (*.doc;*.rtf)|*.doc;*.rtf"},
      {"one extension", [](auto& k) { k.AddConverter(u"A", u"Text", u"/c/a.so", u"txt"); }, false, false, true,
       u"Text (*.txt)|*.txt"},
      {"doubled and outer blanks", [](auto& k) { k.AddConverter(u"A", u"A", u"/c/a.so", u" doc  rtf "); }, false,
       false, false, u"A|*.doc;*.rtf"},
      {"no Extensions", [](auto& k) { k.AddConverter(u"A", u"Alpha", u"/c/a.so", u""); }, false, false, false, u""},
      {"no Name", [](auto& k) { k.AddConverter(u"A", u"", u"/c/a.so", u"doc"); }, false, false, false, u""},
      {"no Path", [](auto& k) { k.AddConverter(u"A", u"Alpha", u"", u"doc"); }, false, false, false, u""},
      {"Extensions not a string",
       [](auto& k) { k.AddConverter(u"A", u"Alpha", u"/c/a.so", u"").SetDWord(u"Extensions", 7); }, false, false,
       false, u""},
      {"a value of 259 characters", [&](auto& k) { k.AddConverter(u"A", v259, u"/c/a.so", u"doc"); }, false, false,
       false, nullptr},
      {"a value of 260 characters", [&](auto& k) { k.AddConverter(u"A", v260, u"/c/a.so", u"doc"); }, false, false,
       false, u""},
      {"text after a zero", [](auto& k) { k.AddConverter(u"A", UnicodeString(u"Alpha\0junk", 10), u"/c/a.so", u"doc"); },
       false, false, false, u"Alpha|*.doc"},
      {"HTML32.CNV kept", [](auto& k) { k.AddConverter(u"H", u"HTML", u"/c/HTML32.CNV", u"htm"); }, false, false, false,
       u"HTML|*.htm"},
      {"HTML32.CNV excluded", [](auto& k) { k.AddConverter(u"H", u"HTML", u"/c/HTML32.CNV", u"htm"); }, true, false,
       false, u""},
      {"html32.cnv in lower case excluded",
       [](auto& k) { k.AddConverter(u"H", u"HTML", u"C:\\Conv\\html32.Cnv", u"htm"); }, true, false, false, u""},
      {"HTML32.CNV as a folder kept",
       [](auto& k) { k.AddConverter(u"H", u"HTML", u"/c/HTML32.CNV/conv.so", u"htm"); }, true, false, false,
       u"HTML|*.htm"},
      {"DocX converter excluded",
       [](auto& k) { k.AddConverter(u"D", u"Word", u"/c/WordCnvPxy.CNV", u"DOCX"); }, false, true, false, u""},
      {"DocX converter kept without the option",
       [](auto& k) { k.AddConverter(u"D", u"Word", u"/c/wordcnvpxy.cnv", u"docx"); }, false, false, false,
       u"Word|*.docx"},
      {"docx alone kept", [](auto& k) { k.AddConverter(u"D", u"Word", u"/c/other.cnv", u"docx"); }, false, true, false,
       u"Word|*.docx"},
      {"wordcnvpxy.cnv alone kept",
       [](auto& k) { k.AddConverter(u"D", u"Word", u"/c/wordcnvpxy.cnv", u"docx docm"); }, false, true, false,
       u"Word|*.docx;*.docm"},
      {"the registry's order",
       [](auto& k) {
         // The keys are added out of alphabetical order, so a sorted list would be noticed.
         k.AddConverter(u"B", u"Beta", u"/c/b.so", u"b");
         k.AddConverter(u"A", u"Alpha", u"/c/a.so", u"a");
         k.AddConverter(u"C", u"Gamma", u"/c/c.so", u"c");
       },
       false, false, false, u"Beta|*.b|Alpha|*.a|Gamma|*.c"},
      {"an unreadable sub-key skipped",
       [](auto& k) {
         // An unreadable sub-key costs only its own entry; Beta after it is still listed.
         k.AddConverter(u"A", u"Alpha", u"/c/a.so", u"a").Unreadable = true;
         k.AddConverter(u"B", u"Beta", u"/c/b.so", u"b");
       },
       false, false, false, u"Beta|*.b"},
      {"a failure midway keeps what was listed",
       [](auto& k) {
         k.AddConverter(u"A", u"Alpha", u"/c/a.so", u"a");
         // An exception, by contrast, ends the listing: Alpha stays, and Gamma, which is fine in
         // itself, is not reached.
         k.AddConverter(u"B", u"Beta", u"/c/b.so", u"b").Throws = true;
         k.AddConverter(u"C", u"Gamma", u"/c/c.so", u"c");
       },
       false, false, false, u"Alpha|*.a"},
  };
  for (const TListCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeRegistry registry;
    // The key is filled before the registry is installed and before the converter exists, so the
    // first request for the list sees all of it.
    c.Fill(registry.At(kExportKey));
    TRegistryScope scope(registry);
    TZVOfficeConverter converter;
    converter.SetExcludeHTMLExportConverter(c.ExcludeHTML);
    converter.SetExcludeDocXExportConverter(c.ExcludeDocX);
    converter.ExtensionsInFilter = c.WithExtensions;
    const UnicodeString expected = c.Filter ? UnicodeString(c.Filter) : v259 + u"|*.doc";
    // Both sides are compared as UTF-8 so that a mismatch prints as readable text.
    EXPECT_EQ(Utf16ToUtf8(converter.GetExportFilter()), Utf16ToUtf8(expected));
  }
  // An absent key, and one that cannot be read, give nothing.
  TFakeRegistry registry;
  // The registry is not empty here but lacks the export key, which is a different case from having
  // no entries under it.
  registry.At(u"SOFTWARE\\Other").AddConverter(u"A", u"Alpha", u"/c/a.so", u"a");
  TRegistryScope scope(registry);
  EXPECT_EQ(TZVOfficeConverter().GetExportFilter(), u"");
  // Each check uses a new converter, because one that has read its list keeps it and would not
  // notice the change.
  registry.At(kExportKey).AddConverter(u"A", u"Alpha", u"/c/a.so", u"a");
  registry.At(kExportKey).Unreadable = true;
  EXPECT_EQ(TZVOfficeConverter().GetExportFilter(), u"");
}

TEST(OfficeConverterList, EntriesKeepTheirClassNamePathAndMask) {
  TFakeRegistry registry;
  registry.At(kExportKey).AddConverter(u"W\u00f6rd", u"Word 97", u"%CommonProgramFiles%/conv/w.so", u"doc");
  TRegistryScope registryScope(registry);
  TEnv env;
  // The variable is set in capitals although the registry value spells it in mixed case, so the
  // expansion may not take the spelling from the path.
  env.Set("COMMONPROGRAMFILES", "/opt/common");
  SetSystemCodePages({1252, 850, 10000});
  TZVOfficeConverter c;
  // The list is read at this first access, and the class name is converted with the code pages in
  // force at that moment; they may be reset only afterwards.
  TZVOfficeConverterInfo& info = c.ExportConverters().Get(0);
  ResetSystemCodePages();
  // The class name is kept as 8-bit text: U+00F6 is the byte F6 in code page 1252. The other
  // fields stay UTF-16.
  EXPECT_EQ(info.ClassName, "W\xF6rd");
  EXPECT_EQ(info.Name, u"Word 97");
  EXPECT_EQ(info.Path, u"/opt/common/conv/w.so");
  EXPECT_EQ(info.Filter, u"*.doc");
}

// The placeholder is replaced in any case and at any place in the path, and the variable's bytes
// are read as UTF-8, so C3 A9 arrives as U+00E9. Without its closing percent sign it is ordinary
// text.
TEST(OfficeConverterList, ExpandCommonProgramFiles) {
  TEnv env;
  env.Set("COMMONPROGRAMFILES", "/opt/c\xC3\xA9");
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"%COMMONPROGRAMFILES%\\x.cnv", u"/opt/c\u00e9\\x.cnv"},
      {u"%commonprogramfiles%/x.cnv", u"/opt/c\u00e9/x.cnv"},
      {u"C:%CommonProgramFiles%x", u"C:/opt/c\u00e9x"},
      {u"/usr/lib/x.so", u"/usr/lib/x.so"},
      {u"%COMMONPROGRAMFILES", u"%COMMONPROGRAMFILES"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Utf16ToUtf8(ExpandCommonProgramFiles(in)), Utf16ToUtf8(out));
  unsetenv("COMMONPROGRAMFILES");
  // With the variable unset the placeholder gives way to nothing; it does not stay in the path.
  EXPECT_EQ(ExpandCommonProgramFiles(u"%COMMONPROGRAMFILES%/x"), u"/x");
}

// Blanks only separate, so doubled or outer ones add no empty mask: "a  b" gives "*.a;*.b", and a
// string of blanks gives nothing.
TEST(OfficeConverterList, ExtensionsToFilterMask) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"doc rtf", u"*.doc;*.rtf"}, {u"txt", u"*.txt"}, {u"", u""},      {u"  ", u""},
      {u"a  b", u"*.a;*.b"},        {u" a ", u"*.a"},   {u"a b c", u"*.a;*.b;*.c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Utf16ToUtf8(ExtensionsToFilterMask(in)), Utf16ToUtf8(out));
}

// The list is read once and kept. Opens counts how often the key was opened, which shows whether a
// setting dropped the list: only a real change of an export exclusion may do so.
TEST(OfficeConverterList, ExclusionChangesDropTheExportList) {
  TFakeRegistry registry;
  registry.At(kExportKey).AddConverter(u"H", u"HTML", u"/c/HTML32.CNV", u"htm");
  TRegistryScope scope(registry);
  TZVOfficeConverter c;
  EXPECT_EQ(c.ExportConverterCount(), 1);
  // The second request is answered from the kept list, hence one opening.
  EXPECT_EQ(c.ExportConverterCount(), 1);
  EXPECT_EQ(registry.Opens, 1);
  c.SetExcludeHTMLExportConverter(false); // unchanged
  c.SetExcludeHTMLImportConverter(true);  // the import list only
  c.SetExcludeDocXImportConverter(true);
  c.PreviewMode = true;
  EXPECT_EQ(c.ExportConverterCount(), 1);
  EXPECT_EQ(registry.Opens, 1);
  // The value really changes now, so the next request reads the registry again and leaves the HTML
  // converter out.
  c.SetExcludeHTMLExportConverter(true);
  EXPECT_EQ(c.ExportConverterCount(), 0);
  EXPECT_EQ(registry.Opens, 2);
  // A list that came out empty is dropped in the same way: the result is 0 as before, but the key
  // is opened a third time.
  c.SetExcludeDocXExportConverter(true);
  EXPECT_EQ(c.ExportConverterCount(), 0);
  EXPECT_EQ(registry.Opens, 3);
}

// ----- Calls into the stand-in converter -------------------------------------------------------------------

class OfficeConverterCalls : public ::testing::Test {
public:
  // Loader takes the system's loader while that is still the installed one, and LoaderScope then
  // puts Loader in its place; the members must stay declared in this order.
  OfficeConverterCalls() : Loader(LibraryLoader()), LoaderScope(Loader), InstalledRegistry(Registry) {
    TFakeRegistry::TKey& key = Registry.At(kExportKey);
    // The entries must follow the order of the enum below, since a converter is chosen by its
    // position in the list.
    key.AddConverter(u"FakeCnv", u"Fake", Utf8ToUtf16(FakeLibrary()), u"fake");
    key.AddConverter(u"NoInit", u"No init", Utf8ToUtf16(FakeLibrary("fakecnv_noinit")), u"fake");
    key.AddConverter(u"NoRtf", u"No RTF", Utf8ToUtf16(FakeLibrary("fakecnv_nortf")), u"fake");
    key.AddConverter(u"Minimal", u"Minimal", Utf8ToUtf16(FakeLibrary("fakecnv_minimal")), u"fake");
    // This file is never created, whereas text.so exists but holds plain text: the two ways in
    // which a load can fail.
    key.AddConverter(u"Missing", u"Missing", Utf8ToUtf16(Dir.File("missing.so")), u"fake");
    key.AddConverter(u"NotALibrary", u"Not a library", Utf8ToUtf16(Dir.File("text.so")), u"fake");
    WriteAll(Dir.File("text.so"), {'n', 'o', 't', '\n'});
    Env.Set("QZR_FAKECNV_LOG", Log);
    Converter.OnConverting = [this](TZVOfficeConverter* sender, int percent) {
      EXPECT_EQ(sender, &Converter);
      Percents.push_back(percent);
    };
  }
  // The converter indices of the registry above.
  enum { kFake, kNoInit, kNoRtf, kMinimal, kMissing, kNotALibrary };

  // Letters in a pattern that shifts by one every 26 bytes: position 0 gives 'a', position 26
  // gives 'b'. The second piece, at 4096, starts with 'v', so pieces that are swapped, repeated or
  // read from the wrong place change the result.
  static std::string Bytes(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
  }
  void SetStream(const std::string& bytes, int64_t position = 0) {
    Converter.Stream().Clear();
    Converter.Stream().LoadFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    // An export reads from the current position, so it is set explicitly, to the start unless a
    // test asks otherwise.
    Converter.Stream().SetPosition(position);
  }
  std::string LogText() { return FileText(Log); }
  // The log lines the stand-in leaves for a full run over bytes, in pieces of step.
  std::string ExpectedLog(const std::string& target, const std::string& bytes, const std::string& className,
                          bool registerAndUninit = true) {
    // Names are written to the log as hex, so the comparison is about exact bytes and not about
    // how a name would be displayed.
    std::string s = "InitConverter32 window=null module=" + Hex(ExeName()) + "\n";
    if (registerAndUninit) s += "RegisterApp flags=0 block=0B 00 06 01 14 00 00 00 03 03 01\n";
    s += "RtfToForeign32 file=" + Hex(target) + " storage=null class=" + Hex(className) + " transfer=set read=set\n";
    // Mirrors the expected transfer: full pieces of 4096 bytes and one shorter piece for the rest.
    // 10000 bytes give 4096, 4096 and 1808.
    for (size_t pos = 0; pos < bytes.size(); pos += 4096) {
      const std::string piece = bytes.substr(pos, 4096);
      // A hash over the piece's bytes in order, wrapping at 32 bits. With it the log shows wrong
      // contents even when the count is right. The bytes are taken as unsigned so that values from
      // 80 up are not sign-extended.
      uint32_t h = 2166136261u;
      for (unsigned char ch : piece) h = (h ^ ch) * 16777619u;
      char buf[32];
      std::snprintf(buf, sizeof buf, "read %d %08X\n", int(piece.size()), h);
      s += buf;
    }
    // The converter learns of the end from a read that returns 0, so one such line follows the
    // last piece.
    s += "read 0\nwrote " + std::to_string(bytes.size()) + "\n";
    if (registerAndUninit) s += "UninitConverter\n";
    return s;
  }

  // Declared first because Log and Target below are initialised from it.
  TempDir Dir;
  std::string Log = Dir.File("calls.log");
  std::string Target = Dir.File("out.rtf");
  TCountingLoader Loader;
  TLibraryLoaderScope LoaderScope;
  TFakeRegistry Registry;
  TRegistryScope InstalledRegistry;
  TEnv Env;
  // Declared after the loader and registry scopes, so it is destroyed while both are still
  // installed.
  TZVOfficeConverter Converter;
  std::vector<int> Percents;
};

TEST_F(OfficeConverterCalls, TenThousandBytesArriveIn4096_4096_1808ThenZero) {
  const std::string bytes = Bytes(10000);
  SetStream(bytes);
  ASSERT_TRUE(Converter.ExportStream(Utf8ToUtf16(Target), kFake));
  EXPECT_EQ(Converter.ErrorCode(), 0);
  EXPECT_EQ(LogText(), ExpectedLog(Target, bytes, "FakeCnv"));
  EXPECT_EQ(FileText(Target), bytes);
  // One call before the first read, one after each piece and one for the read that finds the end.
  // The share is rounded down: 4096 of 10000 is 40 and 8192 is 81.
  EXPECT_EQ(Percents, (std::vector<int>{0, 40, 81, 100, 100}));
  EXPECT_EQ(Loader.Loaded, 1);
  // The library is released as soon as the export is over, not when the converter object goes.
  EXPECT_EQ(Loader.Freed, 1);
  // Exporting must leave the list of converters alone.
  EXPECT_EQ(Converter.ExportConverterCount(), 6); // the list as it was
}

TEST_F(OfficeConverterCalls, AnExportFromTheMiddleOfTheStreamGetsItsLastBytes) {
  const std::string bytes = Bytes(10000);
  SetStream(bytes, 3000);
  ASSERT_TRUE(Converter.ExportStream(Utf8ToUtf16(Target), kFake));
  EXPECT_EQ(FileText(Target), bytes.substr(3000));
  EXPECT_EQ(LogText(), ExpectedLog(Target, bytes.substr(3000), "FakeCnv"));
  // The share is taken of the 7000 bytes to be exported, not of the whole stream: 4096 of 7000 is
  // 58, and the next piece of 2904 completes it.
  EXPECT_EQ(Percents, (std::vector<int>{0, 58, 100, 100}));
}

struct TCallCase {
  const char* What;
  // The position in the converter list; 99 is past its end and must give an error code, not an
  // exception.
  int Index;
  std::vector<std::pair<const char*, const char*>> Env;
  int Bytes;        // in the stream
  bool Result;
  int32_t Code;
  int Loaded;       // libraries loaded (each released again)
  std::string Log;  // the calls, without their arguments
};

// The log's calls: each line's first word, and for a read its count.
std::string Calls(const std::string& log) {
  // Reduces a log to its sequence of calls: a read line with count and hash becomes "read 100;",
  // any other line keeps its first word.
  std::string s;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, count;
    words >> word;
    if (word == "read") words >> count;
    s += word + (count.empty() ? "" : " " + count) + ";";
  }
  return s;
}

// The table fixes how far each failure gets. A refused initialisation is followed by no further
// call, but once it has succeeded UninitConverter runs if the library has it, even when
// RtfToForeign32 is missing. The converter's code is taken as a signed 16-bit number, so 0xFFFB
// comes out as -5. With two extra reads, 5000 bytes give 4096, 904 and then 0 three times.
TEST_F(OfficeConverterCalls, EdgeCases) {
  const TCallCase cases[] = {
      {"an empty stream calls nothing", kFake, {}, 0, true, 0, 0, ""},
      {"no such converter", 99, {}, 100, false, ZVCNV_NOLIBRARY, 0, ""},
      {"no library", kMissing, {}, 100, false, ZVCNV_NOLIBRARY, 0, ""},
      {"a file that is no library", kNotALibrary, {}, 100, false, ZVCNV_NOLIBRARY, 0, ""},
      {"no InitConverter32", kNoInit, {}, 100, false, ZVCNV_NOENTRY, 1, ""},
      {"no RtfToForeign32", kNoRtf, {}, 100, false, ZVCNV_NOENTRY, 1,
       "InitConverter32;RegisterApp;UninitConverter;"},
      {"the initialisation refuses", kFake, {{"QZR_FAKECNV_INIT", "0"}}, 100, false, ZVCNV_INITREFUSED, 1,
       "InitConverter32;"},
      {"the converter's own code", kFake, {{"QZR_FAKECNV_RESULT", "0xFFFB"}}, 100, false, -5, 1,
       "InitConverter32;RegisterApp;RtfToForeign32;read 100;read 0;wrote;UninitConverter;"},
      {"a positive code", kFake, {{"QZR_FAKECNV_RESULT", "0x7FFF"}}, 100, false, 0x7FFF, 1,
       "InitConverter32;RegisterApp;RtfToForeign32;read 100;read 0;wrote;UninitConverter;"},
      {"without RegisterApp and UninitConverter", kMinimal, {}, 100, true, 0, 1,
       "InitConverter32;RtfToForeign32;read 100;read 0;wrote;"},
      {"reads past the end get 0", kFake, {{"QZR_FAKECNV_EXTRA", "2"}}, 5000, true, 0, 1,
       "InitConverter32;RegisterApp;RtfToForeign32;read 4096;read 904;read 0;read 0;read 0;wrote;UninitConverter;"},
  };
  for (const TCallCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Cases that call nothing would otherwise find the log of the case before them.
    std::remove(Log.c_str());
    Loader.Loaded = Loader.Freed = 0;
    // Lives for one turn of the loop, so a forced refusal or result code does not reach the next
    // case.
    TEnv env;
    for (const auto& [name, value] : c.Env) env.Set(name, value);
    SetStream(Bytes(c.Bytes));
    EXPECT_EQ(Converter.ExportStream(Utf8ToUtf16(Target), c.Index), c.Result);
    EXPECT_EQ(Converter.ErrorCode(), c.Code);
    EXPECT_EQ(Loader.Loaded, c.Loaded);
    // What was loaded must be released on the failing paths too.
    EXPECT_EQ(Loader.Freed, c.Loaded);
    EXPECT_EQ(Calls(LogText()), c.Log);
    EXPECT_EQ(Converter.ExportConverterCount(), 6);
  }
}

// The names reach the converter in the OEM code page (the module and the target) and as 8-bit text (the
// class); Python's codecs encode them independently, and Python's ctypes, driving the same library through
// the same calls, must leave the same log and the same file.
TEST_F(OfficeConverterCalls, PythonDrivingTheLibraryLeavesTheSameLog) {
  // The same code page under its Windows number and under Python's codec name, with a file name
  // that it can encode completely: 437 has no U+00F8, so the second name uses the pound sign
  // instead.
  struct TNames {
    int Oem;
    const char* Codec;
    const char* File; // UTF-8
  };
  const TNames names[] = {{850, "cp850", "R\u00e9sum\u00e9-\u00f8.rtf"}, {437, "cp437", "R\u00e9sum\u00e9-\u00a3.rtf"}};
  // Becomes the seventh entry, index 6 in the export below.
  Registry.At(kExportKey).AddConverter(u"W\u00f6rd", u"Word", Utf8ToUtf16(FakeLibrary()), u"doc");
  const std::string bytes = Bytes(10000);
  for (const TNames& n : names) {
    SCOPED_TRACE(n.Codec);
    SetSystemCodePages({1252, n.Oem, 10000});
    const UnicodeString target = Utf8ToUtf16(Dir.File(n.File));
    // The converter opens the file under exactly these bytes, so on Linux they are the file's name
    // and are needed to find it again.
    const std::string oemTarget = UnicodeToCodePage(target, CP_OEMCP);
    std::remove(Log.c_str());
    TZVOfficeConverter converter; // lists the Wörd converter as the system's ANSI code page gives its name
    converter.Stream().LoadFromBytes(bytes.data(), int64_t(bytes.size()));
    converter.Stream().SetPosition(0);
    const bool ok = converter.ExportStream(target, 6);
    // Reset before the assertion, because a failing ASSERT leaves the test at once and later tests
    // would run with these code pages.
    ResetSystemCodePages();
    ASSERT_TRUE(ok);
    const std::string ours = LogText();
    const std::string ourFile = FileText(oemTarget);
    EXPECT_EQ(ourFile, bytes);
    // "57 F6 72 64" is the class name in code page 1252, checked here on its own before Python's
    // log is compared.
    EXPECT_NE(ours.find("class=57 F6 72 64 "), std::string::npos) << ours;

    WriteAll(Dir.File("rtf.bin"), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    // Log and output are both removed, so what is compared below can only be Python's work.
    std::remove(Log.c_str());
    std::remove(oemTarget.c_str());
    // One value per line in the order in which the script unpacks them; the target goes over as
    // UTF-8 because Python is to do the encoding itself. The last line break yields an empty
    // seventh part, which the script cuts off.
    const std::string args = std::string(FakeLibrary()) + "\n" + Log + "\n" + Dir.File(n.File) + "\n" + ExeName() +
                             "\n" + n.Codec + "\n" + Dir.File("rtf.bin") + "\n";
    // The script repeats the export step by step: it initialises, registers and frees the block
    // returned, then converts with a callback that copies the next piece into the transfer buffer
    // and returns its size, 0 at the end. The assertion inside makes a refused initialisation end
    // the script before it prints a result.
    const std::optional<std::string> out = RunPython(R"PY(
import ctypes, os
lib_path, log, target, exe, codec, data_path = open(os.environ['QZR_INPUT'], encoding='utf-8').read().split('\n')[:6]
os.environ['QZR_FAKECNV_LOG'] = log
data = open(data_path, 'rb').read()
lib = ctypes.CDLL(lib_path)
libc = ctypes.CDLL(None)
libc.free.argtypes = [ctypes.c_void_p]
lib.InitConverter32.restype = ctypes.c_int32
lib.InitConverter32.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
lib.RegisterApp.restype = ctypes.c_void_p
lib.RegisterApp.argtypes = [ctypes.c_int32, ctypes.c_char_p]
READ = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
lib.RtfToForeign32.restype = ctypes.c_int16
lib.RtfToForeign32.argtypes = [ctypes.c_void_p] * 4 + [READ]
step = min(4096, len(data))
transfer = ctypes.create_string_buffer(step)
pos = 0
def read(a, b):
    global pos
    n = min(step, len(data) - pos)
    ctypes.memmove(transfer, data[pos:pos + n], n)
    pos += n
    return n
assert lib.InitConverter32(None, exe.encode(codec, 'replace')) != 0
libc.free(lib.RegisterApp(0, bytes([0x0B, 0, 6, 1, 0x14, 0, 0, 0, 3, 3, 1])))
file_block = ctypes.create_string_buffer(target.encode(codec, 'replace'))
class_block = ctypes.create_string_buffer('W\u00f6rd'.encode('cp1252'))
result = lib.RtfToForeign32(file_block, None, transfer, class_block, READ(read))
lib.UninitConverter()
print(result)
)PY",
                                                     std::vector<unsigned char>(args.begin(), args.end()));
    if (!out) GTEST_SKIP() << "Python is not available";
    // The script prints the converter's result code, which must be 0 just as in our own run.
    EXPECT_EQ(*out, "0\n");
    EXPECT_EQ(LogText(), ours);
    EXPECT_EQ(FileText(oemTarget), ourFile);
  }
}

// ----- Exports while an export runs ------------------------------------------------------------------------

TEST_F(OfficeConverterCalls, AnExportWhileOneRunsIsRefusedAndChangesNothing) {
  // With 10000 bytes the handler sees 40 exactly once, after the first piece, so the nested
  // attempts are made once and in the middle of a running export.
  const std::string bytes = Bytes(10000);
  SetStream(bytes);
  // A separate converter with its own stream and list, which shows that the refusal goes beyond a
  // single object.
  TZVOfficeConverter other;
  other.Stream().LoadFromBytes("abc", 3);
  std::vector<bool> nested;
  Converter.OnConverting = [&](TZVOfficeConverter*, int percent) {
    if (percent != 40) return;
    nested.push_back(other.ExportStream(Utf8ToUtf16(Dir.File("other.rtf")), kFake));
    nested.push_back(Converter.ExportStream(Utf8ToUtf16(Dir.File("again.rtf")), kFake));
    TCustomZevoVeve view;
    nested.push_back(Converter.ExportZevoVeve(Utf8ToUtf16(Dir.File("view.rtf")), view, kFake));
    nested.push_back(Converter.ExportConverters().ExportRtf(Utf8ToUtf16(Dir.File("list.rtf")), kFake));
    // The thread is joined inside the handler, so the list of results is never used by two threads
    // at once. It also means that the export must be refused and not made to wait: waiting for the
    // outer export here would never end.
    std::thread([&] { nested.push_back(other.ExportStream(Utf8ToUtf16(Dir.File("thread.rtf")), kFake)); }).join();
    // A changed exclusion drops the list once the export has ended.
    Converter.SetExcludeHTMLExportConverter(true);
    // The list in use must not vanish beneath the running export, so it still answers with its six
    // entries.
    EXPECT_EQ(Converter.ExportConverterCount(), 6);
  };
  ASSERT_TRUE(Converter.ExportStream(Utf8ToUtf16(Target), kFake));
  // Five attempts, five refusals: other object, same object, view, list and thread.
  EXPECT_EQ(nested, std::vector<bool>(5, false));
  EXPECT_EQ(FileText(Target), bytes);
  EXPECT_EQ(Converter.ErrorCode(), 0);
  // A refused attempt leaves the error code as it was, for this converter and for the one that is
  // running.
  EXPECT_EQ(other.ErrorCode(), 0);
  EXPECT_EQ(Converter.Stream().Size(), 10000);
  EXPECT_EQ(Loader.Loaded, 1);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("other.rtf")) || std::filesystem::exists(Dir.File("thread.rtf")));
  const int opens = Registry.Opens;
  EXPECT_EQ(Converter.ExportConverterCount(), 6);
  // The pending change takes effect now and costs one new reading. There are still six entries,
  // since none of the fixture's libraries is the HTML converter.
  EXPECT_EQ(Registry.Opens, opens + 1);
  // Once the export has ended the next one runs.
  EXPECT_TRUE(other.ExportStream(Utf8ToUtf16(Dir.File("other.rtf")), kFake));
  EXPECT_EQ(FileText(Dir.File("other.rtf")), "abc");
}

TEST_F(OfficeConverterCalls, AHandlerThatRaisesEndsTheExportWithFalse) {
  SetStream(Bytes(10000));
  Converter.OnConverting = [](TZVOfficeConverter*, int percent) {
    // The call with 0 passes, so the exception comes from inside the first read, while the
    // converter library is on the call stack.
    if (percent > 0) throw Exception(u"stop");
  };
  EXPECT_FALSE(Converter.ExportStream(Utf8ToUtf16(Target), kFake));
  // The exception does not travel through the library: the read returns 0, the converter finishes
  // as if the data had ended, and the closing call and the release still follow.
  EXPECT_EQ(Calls(LogText()), "InitConverter32;RegisterApp;RtfToForeign32;read 0;wrote;UninitConverter;");
  EXPECT_EQ(Loader.Freed, 1);
  // Raised before any converter call: nothing loaded.
  Converter.OnConverting = [](TZVOfficeConverter*, int) { throw Exception(u"stop"); };
  SetStream(Bytes(10));
  EXPECT_FALSE(Converter.ExportStream(Utf8ToUtf16(Target), kFake));
  // Still the one load of the first export: the call with 0 percent comes before the library is
  // loaded.
  EXPECT_EQ(Loader.Loaded, 1);
}

// ----- The export of a view --------------------------------------------------------------------------------

class OfficeConverterView : public OfficeConverterCalls {
public:
  OfficeConverterView() {
    // The default styles are removed so that index 0 is exactly the style added below, the one
    // that Add uses.
    Sheet.TextStyles()->Clear();
    Sheet.ParaStyles()->Clear();
    // A style that is not Unicode makes the bytes given to Add 8-bit text, read in the code page
    // 1252 set below.
    Sheet.TextStyles()->AddStyle()->Unicode = false;
    Sheet.ParaStyles()->AddStyle();
    Sheet.SetDefCodePage(1252);
    View.SetStyle(&Sheet);
    View.RTFOptions() = zvrtfSaveHeaderFooter;
    Header.StyleSheet = &Sheet;
    Add(Header, "The header line");
    View.Data().OnProgress = [this](TCustomZVData* sender, TZVLongOperation op, TZVProgressStage stage, int pct) {
      EXPECT_EQ(sender, &View.Data());
      // Only the conversion's own steps are recorded; reports of other long operations are passed
      // over.
      if (op == zvloConvertExport) Progress.push_back({stage, pct});
    };
  }
  static void Add(TCustomZVData& doc, const std::string& text) {
    doc.AppendItemObject(text, NewItemForStyle(0, &doc), false);
  }
  // The view's own RTF, saved under the same options, is what the converter is expected to
  // receive.
  std::string ViewRTF() {
    TMemoryStream ms;
    EXPECT_TRUE(View.RTFSaveStream(ms, false));
    const std::vector<uint8_t> b = ms.ToBytes();
    return std::string(b.begin(), b.end());
  }

  qzrtest::TDocumentModelScope Model;
  TZVStyle Sheet;
  TCustomZevoVeve View;
  TZevoVeveZVData Header;
  std::vector<std::pair<TZVProgressStage, int>> Progress;
};

TEST_F(OfficeConverterView, TheConverterGetsTheViewsRTFWithItsHeader) {
  // Enough text for more than two pieces, which the size check below confirms; otherwise the
  // intermediate percentages would hardly be tested.
  for (int i = 0; i < 300; ++i) Add(View.Data(), "Paragraph " + std::to_string(i) + " of the note being exported.");
  View.RTFReadProperties()->SetHeaderFooter(zvhfHeader, &Header);
  const std::string rtf = ViewRTF();
  ASSERT_GT(rtf.size(), 8192u);
  ASSERT_NE(rtf.find("{\\header "), std::string::npos);

  ASSERT_TRUE(Converter.ExportZevoVeve(Utf8ToUtf16(Target), View, kFake));
  EXPECT_EQ(Converter.ErrorCode(), 0);
  EXPECT_EQ(FileText(Target), rtf);
  EXPECT_EQ(LogText(), ExpectedLog(Target, rtf, "FakeCnv"));
  // The RTF passes through the converter's stream, which must be empty again afterwards.
  EXPECT_EQ(Converter.Stream().Size(), 0);
  // 0 first, then the share read after each piece, and 100 again for the read that found the end.
  std::vector<int> percents = {0};
  std::vector<std::pair<TZVProgressStage, int>> progress = {{zvpstgStarting, 0}};
  // Works out the expected shares from the actual size. The last piece is usually short, so the
  // amount read is capped at the size and gives 100; the loop ends after that piece has been
  // entered.
  for (size_t read = 4096;; read += 4096) {
    percents.push_back(int(std::min(read, rtf.size()) * 100 / rtf.size()));
    progress.push_back({zvpstgRunning, percents.back()});
    if (read >= rtf.size()) break;
  }
  percents.push_back(100);
  // The read that returns 0 is reported as running too, and only then comes the end.
  progress.push_back({zvpstgRunning, 100});
  progress.push_back({zvpstgEnding, 0});
  EXPECT_EQ(Percents, percents);
  EXPECT_EQ(Progress, progress);
  // Without the view's option the header stays out, as in the view's own RTF.
  View.RTFOptions() = 0;
  ASSERT_TRUE(Converter.ExportZevoVeve(Utf8ToUtf16(Target), View, kFake));
  EXPECT_EQ(FileText(Target), ViewRTF());
  EXPECT_EQ(FileText(Target).find("{\\header "), std::string::npos);
}

TEST_F(OfficeConverterView, FailuresLeaveTheStreamEmpty) {
  Add(View.Data(), "Body");
  // A converter's code: False, the stream empty all the same.
  Env.Set("QZR_FAKECNV_RESULT", "-3");
  EXPECT_FALSE(Converter.ExportZevoVeve(Utf8ToUtf16(Target), View, kFake));
  EXPECT_EQ(Converter.ErrorCode(), -3);
  EXPECT_EQ(Converter.Stream().Size(), 0);
  EXPECT_EQ(Progress.front().first, zvpstgStarting);
  // A failed conversion still closes its progress report, so a start is not left without an end.
  EXPECT_EQ(Progress.back().first, zvpstgEnding);
  // An RTF save that fails (a header in foreign style templates): False, no library, no progress.
  Progress.clear();
  // A second sheet for the header: with style templates in use on both sides, a header from
  // another sheet makes the RTF save fail.
  TZVStyle other;
  TZevoVeveZVData foreign;
  foreign.StyleSheet = &other;
  Add(foreign, "foreign");
  View.Data().UseStyleTemplates = true;
  foreign.UseStyleTemplates = true;
  View.RTFReadProperties()->SetHeaderFooter(zvhfHeader, &foreign);
  // The first export has already loaded a library, so the count starts again here.
  Loader.Attempts = 0;
  EXPECT_FALSE(Converter.ExportZevoVeve(Utf8ToUtf16(Target), View, kFake));
  // The -3 of the export before must not linger: the converter was not at fault this time.
  EXPECT_EQ(Converter.ErrorCode(), 0);
  EXPECT_EQ(Loader.Attempts, 0);
  EXPECT_TRUE(Progress.empty());
  EXPECT_EQ(Converter.Stream().Size(), 0);
}

TEST_F(OfficeConverterView, LibreOfficeReadsTheConvertersFileAsOurText) {
  // E9 and FC lie outside ASCII, so the comparison also covers the way from code page 1252 into
  // RTF and back to text.
  for (const char* text : {"First paragraph of the note.", "Second paragraph, with \xE9 and \xFC.", "Third."})
    Add(View.Data(), text);
  ASSERT_TRUE(Converter.ExportZevoVeve(Utf8ToUtf16(Target), View, kFake));
  const std::string ours = Dir.File("ours.txt");
  ASSERT_TRUE(View.SaveTextFileW(Utf8ToUtf16(ours)));
  // The paths are put in single quotes for the shell.
  const std::string command = std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                              "/tests/support/compare_text_with_libreoffice.py' '" + Target + "' '" + ours + "' -";
  int status = 0;
  const std::string output = RunCommand(command, status);
  // The script's exit code 77 means skipped, with the reason in its output; any other code but 0
  // is a failure.
  if (status == 77) GTEST_SKIP() << output;
  EXPECT_EQ(status, 0) << output;
}

} // namespace
