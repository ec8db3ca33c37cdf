// kbtool rtf: the RTF reader's event log of a file, in a process of its own.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The whole output is compared, not searched for parts, so a change to the log's wording, its
// field order or its line ends fails here.
TEST(ZVRTFTool, PrintsTheEventLogOfAFile) {
  const std::string file = ::testing::TempDir() + "/kbtool_rtf.rtf";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // RTF counts font size in half points, so \fs20 must be logged as sz=10. The \b stands after
    // \par, so "Hello" keeps st=0 and "bold" alone gets st=1.
    std::fputs("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hello\\par\\b bold}", f);
    std::fclose(f);
  }
  int status = 0;
  const std::string out = qzrtest::RunCommand(std::string(QZR_KBTOOL) + " rtf " + file + " --events", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "text 2 \"Hello\" | f=0 sz=10 st=0 cf=FF000008 bg=1FFFFFFF | al=0 li=0 ri=0 fi=0 sb=0 sa=0\n"
                 "endparsing\n"
                 "text 2 \"bold\" | f=0 sz=10 st=1 cf=FF000008 bg=1FFFFFFF | al=0 li=0 ri=0 fi=0 sb=0 sa=0\n"
                 "result 0\n");
  // A file that cannot be read still gives a log, of the result line alone, and the exit status
  // turns to 1.
  const std::string bad = qzrtest::RunCommand(std::string(QZR_KBTOOL) + " rtf /nonexistent.rtf --events", status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(bad, "result 8\n");
}

TEST(ZVRTFTool, ListsPrintsTextAndWritesTheImportedDocument) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("in.rtf");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hello\\tab x\\par\\b bold}", f);
    std::fclose(f);
  }
  const std::string tool = std::string(QZR_KBTOOL) + " rtf " + file;
  int status = 0;
  const std::string listing = qzrtest::RunCommand(tool, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("0: kind 0 style "), std::string::npos) << listing;
  EXPECT_NE(listing.find("text \"Hello\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("kind -12 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("text \"bold\""), std::string::npos) << listing;
  // Here \tab comes out as a tab character and \par as CR LF; nothing follows "bold", as no \par
  // ends the last paragraph.
  EXPECT_EQ(qzrtest::RunCommand(tool + " --text", status), "Hello\tx\r\nbold");
  EXPECT_EQ(status, 0);
  // The written ZVF lists as the import did.
  const std::string out = dir.File("out.zvf");
  qzrtest::RunCommand(tool + " --zvf " + out, status);
  EXPECT_EQ(status, 0);
  const std::string back = qzrtest::RunCommand(std::string(QZR_KBTOOL) + " zvf " + out, status);
  EXPECT_EQ(status, 0);
  // The ZVF's listing has to begin with the whole RTF listing and may go on after it. A shorter
  // one fails too, since substr then returns less than listing holds.
  EXPECT_EQ(back.substr(0, listing.size()), listing);
  // A broken file: what was read, then the code on stderr and status 1.
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // The outer group is never closed, which makes the file broken. It takes the place of the
    // sound one under the same name, so the command in tool reads it unchanged.
    std::fputs("{\\rtf1 one\\par two", f);
    std::fclose(f);
  }
  const std::string bad = qzrtest::RunCommand(tool, status);
  EXPECT_EQ(status, 1);
  const size_t listed = bad.find("text \"one\""), said = bad.find("ended with result 3");
  EXPECT_NE(listed, std::string::npos) << bad;
  EXPECT_NE(said, std::string::npos) << bad;
}

// A link's target stays with its text in the imported document and in the ZVF written of it.
TEST(ZVRTFTool, KeepsLinkTargets) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("link.rtf");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // The field's instruction holds the target and \fldrslt the text to show, so the target must
    // come out as the tag of "here" and not as text.
    std::fputs("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 see {\\field{\\*\\fldinst HYPERLINK \"http://x.org/a\"}"
               "{\\fldrslt here}}\\par}",
               f);
    std::fclose(f);
  }
  const std::string tool = std::string(QZR_KBTOOL) + " rtf " + file;
  int status = 0;
  const std::string listing = qzrtest::RunCommand(tool, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("tag \"http://x.org/a\" hint \"\" text \"here\""), std::string::npos) << listing;
  const std::string out = dir.File("link.zvf");
  qzrtest::RunCommand(tool + " --zvf " + out, status);
  EXPECT_EQ(status, 0);
  const std::string back = qzrtest::RunCommand(std::string(QZR_KBTOOL) + " zvf " + out, status);
  // A second process reads the ZVF, so the target is found only if it was written to the file.
  EXPECT_NE(back.find("tag \"http://x.org/a\""), std::string::npos) << back;
}

} // namespace
