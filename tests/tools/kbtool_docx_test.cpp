// kbtool zvf --export docx on every sample note, as the viewer exports what it shows: each package passes
// tests/support/check_docx.py (zipfile, xml.etree, relationships, content types, schema sequences,
// python-docx); LibreOffice's plain text of it equals our text export; LibreOffice's ODT of it holds the
// notes, links, pictures, spans and list restarts of the note.
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

using qzrtest::ReadAll;
using qzrtest::TempDir;

namespace {

const char* const kSamples[] = {"links", "lists", "notes", "pictures", "tables", "text", "variants"};

std::string Sample(const std::string& name) { return std::string(QZR_SOURCE_DIR) + "/tests/data/notes/" + name + ".zvf"; }

// Debian's python3, which has python3-docx; else the build's.
std::string Python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : QZR_PYTHON; }

std::string Export(const TempDir& dir, const std::string& name) {
  const std::string out = dir.File(name + ".docx");
  int status = 0;
  const std::string log =
      qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' zvf '" + Sample(name) + "' --export docx '" + out + "'", status);
  EXPECT_EQ(status, 0) << name << ": " << log;
  return out;
}

TEST(KbtoolDocx, EverySamplePassesTheStrictChecks) {
  TempDir dir;
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const std::string docx = Export(dir, name);
    int status = 0;
    const std::string out = qzrtest::RunCommand(
        "'" + Python() + "' '" + QZR_SOURCE_DIR + "/tests/support/check_docx.py' '" + docx + "'", status);
    EXPECT_EQ(status, 0) << out;
  }
}

TEST(KbtoolDocx, LibreOfficeReadsOurText) {
  TempDir dir;
  std::string args;
  for (const char* name : kSamples) {
    // LibreOffice numbers endnotes without restarts: the notes sample is checked through its ODT below.
    if (std::string(name) == "notes") continue;
    const std::string docx = Export(dir, name);
    int status = 0;
    std::string text = qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' zvf '" + Sample(name) + "' --text", status);
    ASSERT_EQ(status, 0) << text;
    // A rule is a drawing to LibreOffice, not text; it shows the "o" bullet as a white bullet.
    text = std::regex_replace(text, std::regex("(^|\n)[-=]+(?=\r?\n|$)"), "$1");
    text = std::regex_replace(text, std::regex("(^|\n)o "), "$1\xE2\x97\xA6 ");
    const std::string ours = dir.File(std::string(name) + ".txt");
    qzrtest::WriteAll(ours, {text.begin(), text.end()});
    args += " '" + docx + "' '" + ours + "' -";
  }
  int status = 0;
  const std::string out = qzrtest::RunCommand(
      "'" + std::string(QZR_PYTHON) + "' '" + QZR_SOURCE_DIR + "/tests/support/compare_text_with_libreoffice.py'" + args,
      status);
  if (status == 77) GTEST_SKIP() << out;
  EXPECT_EQ(status, 0) << out;
}

TEST(KbtoolDocx, LibreOfficesOdtHoldsNotesLinksPicturesSpansAndRestarts) {
  TempDir dir;
  std::string files;
  for (const char* name : {"links", "lists", "notes", "pictures", "tables"}) files += " '" + Export(dir, name) + "'";
  int status = 0;
  const std::string script =
      "import os, re, shutil, subprocess, sys, zipfile\n"
      "d = '" + dir.Path().string() + "'\n"
      "soffice = shutil.which('soffice')\n"
      "if not soffice:\n"
      "    print('soffice is not installed'); sys.exit(77)\n"
      "subprocess.run([soffice, '-env:UserInstallation=file://' + d + '/profile', '--headless', '--convert-to', 'odt',\n"
      "                '--outdir', d + '/odt'] + [d + '/' + n + '.docx' for n in ('links', 'lists', 'notes', 'pictures', 'tables')],\n"
      "               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)\n"
      "def content(n):\n"
      "    return zipfile.ZipFile(d + '/odt/' + n + '.odt').read('content.xml').decode()\n"
      "c = content('notes')\n"
      "print('footnotes', c.count('text:note-class=\"footnote\"'), 'endnotes', c.count('text:note-class=\"endnote\"'))\n"
      "print('links', ' '.join(re.findall(r'<text:a [^>]*xlink:href=\"([^\"]*)\"', content('links'))))\n"
      "print('images', content('pictures').count('<draw:image'))\n"
      "c = content('tables')\n"
      "print('spans', len(re.findall(r'number-columns-spanned=\"[2-9]', c)), len(re.findall(r'number-rows-spanned=\"[2-9]', c)))\n"
      "c = content('lists')\n"
      "print('lists', c.count('<text:list '), 'restart', ' '.join(re.findall(r'text:start-value=\"(\\d+)\"', c)))\n";
  qzrtest::WriteAll(dir.File("odt.py"), {script.begin(), script.end()});
  const std::string out =
      qzrtest::RunCommand("'" + std::string(QZR_PYTHON) + "' '" + dir.File("odt.py") + "'", status);
  if (status == 77) GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("footnotes 2 endnotes 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("https://example.com/"), std::string::npos) << out;
  EXPECT_NE(out.find("#intro"), std::string::npos) << out;
  EXPECT_NE(out.find("images 9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("spans 1 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("restart 5\n"), std::string::npos) << out;
}

} // namespace
