// Free Pascal as the oracle of the marker texts: StrUtils.IntToRoman for 1 to 3999 and SysUtils.Format for
// the level formats (through tests/platform/fpc/markers.pas). Skipped when fpc is not installed.
#include "document/model/ZVMarker.h"

#include "document/style/ZVStyle.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace qzr;
using namespace qzrtest;

// The Pascal program's output is read strictly in order: 3999 Roman numerals, one formatted
// string, then the name of an exception class. The reads use ASSERT because one missing line would
// shift all later comparisons.
TEST(ZVMarkerFpc, RomanNumbersAndLevelFormatsAgreeWithPascal) {
  if (std::system("command -v fpc >/dev/null 2>&1") != 0) GTEST_SKIP() << "fpc is not installed";
  TempDir dir;
  const std::string src = std::string(QZR_SOURCE_DIR) + "/tests/platform/fpc/markers.pas";
  // Both the program and its compiled units go to the temporary directory, so the source tree gets
  // no build output.
  const std::string build = "fpc -O1 -FE'" + dir.Path().string() + "' -FU'" + dir.Path().string() + "' '" + src +
                            "' >'" + dir.File("build.log") + "' 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0);
  ASSERT_EQ(std::system(("'" + dir.File("markers") + "' >'" + dir.File("out.txt") + "'").c_str()), 0);
  std::ifstream in(dir.File("out.txt"));
  std::string line;
  for (int n = 1; n <= 3999; ++n) {
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(Utf16ToUtf8(ListNumberText(n, zvlstUpperRoman)), line) << n;
  }
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(Utf16ToUtf8(Format(u"%0:s.%1:s.", {u"1", u"2"})), line);
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "EConvertError");
  // Argument 5 does exist among the twenty, but it is a string, so the failure comes from %d
  // meeting the wrong type and not from an index out of range.
  EXPECT_THROW(Format(u"%5:d", TVarRecs(20, TVarRec(u""))), EConvertError);
}
