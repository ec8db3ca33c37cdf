// The command line as the viewer reads it at start: which file, which top node and caption, which node to
// select, for the switch forms users type and the malformed ones.
#include "app/CommandLine.h"
#include "app/bsSysPath.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace qzr {
namespace {

// Feeds argument lists to ReadCommandLine and compares the resulting start request, one table row
// per case, then tests switch lookup, argument decoding and number reading on their own.
// Placeholders in a row are expanded against a temporary folder with real files in it, because the
// outcome of the file switch depends on whether its path exists. Expected paths go through the
// same expansion.
struct TCase {
  const char* Name;
  std::vector<std::string> Args; // after the program's path; "$F" is an existing file, "$D" its folder
  std::string Path;              // expected; "=X" for the long form of X
  std::string RootID;
  std::string RootCaption;
  std::string SelectID;
};

// The test framework makes a new fixture object for each row, so no row sees files left by
// another.
class CommandLineTest : public testing::TestWithParam<TCase> {
protected:
  qzrtest::TempDir Dir;
};

TEST_P(CommandLineTest, ReadsStartRequest) {
  const TCase& c = GetParam();
  const std::string file = Dir.File("Notes.qzr");
  qzrtest::WriteAll(file, {1, 2, 3});
  // Needed by the NonAsciiPath row, whose file has to exist for the switch to accept it.
  qzrtest::WriteAll(Dir.File("Notizen \xC3\xBC.qzr"), {1});
  auto expand = [&](std::string s) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"$F", file},
                              {"$D", Dir.Path().string()}}) {
      // The search restarts at the beginning after each replacement, so it ends only if the value
      // does not contain its own key. The text "$1F" contains neither key and reaches the reader
      // unchanged as a hexadecimal number.
      for (size_t at; (at = s.find(key)) != std::string::npos;)
        s.replace(at, key.size(), value);
    }
    return s;
  };
  TParamList params{u"/usr/bin/qzrviewer"};
  for (const std::string& a : c.Args)
    params.push_back(Utf8ToUtf16(expand(a)));

  const TStartRequest request = ReadCommandLine(params);
  std::string expectedPath = expand(c.Path);
  // A leading '=' asks for the long form: "=$F" is expanded, loses its mark and goes through
  // LongPathName. Without the mark the path must come back exactly as it was given.
  if (!expectedPath.empty() && expectedPath[0] == '=') {
    expectedPath = Utf16ToUtf8(LongPathName(Utf8ToUtf16(expectedPath.substr(1))));
    // An empty long form would otherwise match a request whose path is empty too.
    ASSERT_FALSE(expectedPath.empty());
  }
  EXPECT_EQ(Utf16ToUtf8(request.Path), expectedPath);
  EXPECT_EQ(Utf16ToUtf8(request.RootID), c.RootID);
  EXPECT_EQ(Utf16ToUtf8(request.RootCaption), c.RootCaption);
  EXPECT_EQ(Utf16ToUtf8(request.SelectID), c.SelectID);
}

// "0" is the expected node ID when a switch is absent, has no value or has one that is no valid
// number. When the file switch yields no existing file, the first parameter becomes the path even
// if it is a switch: "-id 4 -id 5 $F" gives the path "-id" and selects 4. Lookups are independent,
// so in "-name -id 9" the text "-id" is both the caption and a switch with the value 9.
const TCase Cases[] = {
    {"NoParameters", {}, "", "0", "", "0"},
    {"SinglePathIsOpenedAsItStands", {"some/relative.qzr"}, "some/relative.qzr", "0", "", "0"},
    {"FileSwitchGivesLongForm", {"-file", "$D/./Notes.qzr"}, "=$F", "0", "", "0"},
    {"FileSwitchAfterOtherSwitches", {"-id", "7", "-file", "$F"}, "=$F", "0", "", "7"},
    {"FirstAndName", {"-file", "$F", "-first", "12", "-name", "Projects"}, "=$F", "12", "Projects", "0"},
    {"FirstNotANumber", {"-file", "$F", "-first", "twelve"}, "=$F", "0", "", "0"},
    {"FirstWithBlanksAndSign", {"-file", "$F", "-first", "  +42"}, "=$F", "42", "", "0"},
    {"FirstHexadecimal", {"-file", "$F", "-first", "$1F"}, "=$F", "31", "", "0"},
    {"FirstTrailingGarbage", {"-file", "$F", "-first", "12x"}, "=$F", "0", "", "0"},
    {"FirstOutOfRange", {"-file", "$F", "-first", "99999999999"}, "=$F", "0", "", "0"},
    {"FileAsLastParameterHasNoValue", {"-file"}, "-file", "0", "", "0"},
    {"FileThatDoesNotExistFallsBackToFirstParameter", {"-file", "$D/missing.qzr"}, "-file", "0", "", "0"},
    {"CapitalSwitchIsNotRecognised", {"-File", "$F"}, "-File", "0", "", "0"},
    {"SlashIsNoSwitchCharacter", {"/file", "$F", "/id", "3"}, "/file", "0", "", "0"},
    {"OnlyFirstOccurrenceCounts", {"-id", "4", "-id", "5", "$F"}, "-id", "0", "", "4"},
    {"IdAsLastParameterHasNoValue", {"$F", "-id"}, "$F", "0", "", "0"},
    {"EmptyIdValueSelectsTop", {"$F", "-id", ""}, "$F", "0", "", "0"},
    {"SwitchValueMayLookLikeASwitch", {"-name", "-id", "9"}, "-name", "0", "-id", "9"},
    {"UnknownSwitchIsIgnored", {"-verbose", "-file", "$F"}, "=$F", "0", "", "0"},
    {"NonAsciiPath", {"-file", "$D/Notizen \xC3\xBC.qzr"}, "=$D/Notizen \xC3\xBC.qzr", "0", "", "0"},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

TEST(CommandLine, FindSwitchValueScansOnlyAfterTheProgramPath) {
  // The "-id" at index 0 is skipped although "1" follows it, and the one at index 2 has nothing
  // after it, so neither gives a value.
  const TParamList params{u"-id", u"1", u"-id"};
  EXPECT_FALSE(FindSwitchValue(params, u"id").has_value()) << "parameter 0 is the program, never a switch";
  const TParamList params2{u"prog", u"-id", u"1"};
  EXPECT_EQ(FindSwitchValue(params2, u"id"), UnicodeString(u"1"));
}

TEST(CommandLine, ParamsFromArgvKeepsEveryArgumentAsUtf16) {
  const char* argv[] = {"qzrviewer", "-file", "/tmp/\xD0\x97\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB8.qzr",
                        "\xFF", nullptr};
  // The count of 4 leaves out the terminating null pointer.
  const TParamList params = ParamsFromArgv(4, argv);
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[2], u"/tmp/Заметки.qzr");
  EXPECT_EQ(params[3], u"\uFFFD") << "bytes that are no UTF-8 must not break the reading";
  SetParamStrings(params);
  EXPECT_EQ(ParamStrings(), params);
  // The stored parameters are shared by the whole process; clearing them keeps this list out of
  // later tests.
  SetParamStrings({});
}

TEST(CommandLine, StrToIntDefaultReadsAsTheRuntimeLibrary) {
  // Leading blanks are accepted but trailing ones are not. Decimal text must fit the signed 32-bit
  // range, while hexadecimal text may use all 32 bits. A full-width digit does not count as a
  // digit.
  struct {
    const char16_t* Text;
    int32_t Expected;
  } cases[] = {
      {u"0", 0},           {u"12", 12},          {u"-7", -7},           {u" 5", 5},
      {u"5 ", -1},         {u"", -1},            {u"-", -1},            {u"$", -1},
      {u"0x1a", 26},       {u"X10", 16},         {u"-$10", -16},        {u"2147483647", 2147483647},
      {u"2147483648", -1}, {u"-2147483648", INT32_MIN}, {u"$FFFFFFFF", -1 /* all bits: -1 */},
      {u"$100000000", -1}, {u"1e3", -1},         {u"\uFF11", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StrToIntDefault(c.Text, -1), c.Expected) << Utf16ToUtf8(c.Text);
  // With -1 as the default, a rejected text and a parsed $FFFFFFFF look the same. A default of 0
  // separates them: eight F digits still give -1, while the nine-digit number gives 0.
  EXPECT_EQ(StrToIntDefault(u"$FFFFFFFF", 0), -1);
  EXPECT_EQ(StrToIntDefault(u"$100000000", 0), 0);
}

} // namespace
} // namespace qzr
