// Footnotes, endnotes and note references: records in text and binary ZVF, numbering by the style
// sheet, copying, enumeration and the failures of a bad note record.
#include "document/model/ZVNote.h"

#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/TestSupport.h"
#include "document/base/ZVFMisc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

// Splits at CR LF only. Empty lines are kept, because a record's lines are found by their distance
// from its header; a last line without an end is kept, and a final CR LF adds no empty line.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    const size_t end = s.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(s.substr(at));
      break;
    }
    out.push_back(s.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The note texts are in a Unicode style: their bytes are UTF-16LE.
std::string Utf16(const std::string& ascii) {
  std::string out;
  // The low byte comes first and the high byte is zero, which holds for ASCII characters only.
  for (char c : ascii) out += {c, '\0'};
  return out;
}

class ZVNote : public TZVFTest {
public:
  // Fills the note before the document takes it over, and keeps the plain pointer because the move
  // empties the unique_ptr. The note must be an item before it can enter the sequence list, since
  // that call takes an item index.
  template <class T>
  T* AddNote(const UnicodeString& text, bool hidden = false) {
    auto note = std::make_unique<T>(&Doc, 0, 1, false);
    note->Hidden = hidden;
    note->Document->AppendUnicodeTextItem(text, 0, 0);
    T* raw = note.get();
    Doc.AppendItemObject({}, std::move(note));
    Doc.AddSeqItemToList(Doc.CountItems() - 1);
    return raw;
  }
  void AddText(const UnicodeString& text, int para = 0) { Doc.AppendUnicodeTextItem(text, 0, para); }
  // A footnote and an endnote, each after a word, and a footnote whose text refers to its own number.
  void Build() {
    AddText(u"Alpha");
    AddNote<TZVFootnoteItemInfo>(u"first foot");
    AddText(u"Beta");
    AddNote<TZVEndnoteItemInfo>(u"end");
    TZVFootnoteItemInfo* f = AddNote<TZVFootnoteItemInfo>(u" is the second");
    // The reference is made for the note's own document, not for Doc, and becomes the second item
    // there. It shows the number of the note around it, which is 2 for this footnote.
    auto ref = std::make_unique<TZVNoteReferenceItemInfo>(f->Document.get(), 0);
    f->Document->AppendItemObject({}, std::move(ref));
  }
  // Gives the notes in document order, so after Build position 0 is the first footnote, 1 the
  // endnote and 2 the second footnote. Text items fail the cast and are left out.
  std::vector<TCustomZVNoteItemInfo*> Notes() {
    std::vector<TCustomZVNoteItemInfo*> out;
    for (int i = 0; i < Doc.CountItems(); ++i)
      if (auto* n = dynamic_cast<TCustomZVNoteItemInfo*>(Doc.ItemObjectAt(i))) out.push_back(n);
    return out;
  }
};

TEST_F(ZVNote, NotesNumberByTheStyleSheetAndIgnoreTheirOwnType) {
  AddText(u"x");
  auto* f1 = AddNote<TZVFootnoteItemInfo>(u"a");
  auto* e1 = AddNote<TZVEndnoteItemInfo>(u"b");
  auto* f2 = AddNote<TZVFootnoteItemInfo>(u"c");
  auto* e2 = AddNote<TZVEndnoteItemInfo>(u"d");
  auto* e3 = AddNote<TZVEndnoteItemInfo>(u"e");
  // Notes of the two kinds stand mixed in one sequence list, but each kind counts by itself: the
  // footnotes get 1 and 2, the endnotes i to iii.
  EXPECT_EQ(f1->LabelText, u"1");
  EXPECT_EQ(f2->LabelText, u"2");
  EXPECT_EQ(e1->LabelText, u"i");
  EXPECT_EQ(e3->LabelText, u"iii");
  // A note's number type comes from the style sheet, so setting it on the note changes nothing.
  e2->SetNumberType(zvseqUpperAlpha);
  EXPECT_EQ(e2->GetNumberType(), zvseqLowerRoman);
  Sheet.EndnoteNumbering = zvseqUpperAlpha;
  // Changing the sheet does not touch labels already made. Renumbering from the first endnote on
  // gives the third one C, and the footnotes stay as they were.
  RenumberSeqList(*Doc.GetSeqList(false), e1->PositionInList(Doc.GetSeqList(false)));
  EXPECT_EQ(e3->LabelText, u"C");
  EXPECT_EQ(f2->LabelText, u"2");
  EXPECT_TRUE(f1->HasTrait(15));
  EXPECT_FALSE(f1->HasTrait(14));
}

TEST_F(ZVNote, RecordsInTextZVF) {
  Build();
  // Adds an extra property line to the first footnote, which raises the line count in its header
  // from 8 to 9.
  Notes()[0]->TrimInternalLeading = true;
  const std::string text = Save();
  const auto lines = Lines(text);
  // Footnote: 8 lines plus one extra, save mode 0, the note text in upper-case hex at the end.
  size_t at = 0;
  while (at < lines.size() && lines[at].rfind("-203 ", 0) != 0) ++at;
  // The nine lines announced by the header are at + 1 to at + 9, so the last of them must exist
  // before any is read.
  ASSERT_LT(at + 9, lines.size());
  EXPECT_EQ(lines[at].substr(0, 8), "-203 9 0");
  EXPECT_EQ(lines[at + 1], "0");         // text style
  EXPECT_EQ(lines[at + 4], "no-protect");
  EXPECT_EQ(lines[at + 5], "0");         // reset
  EXPECT_EQ(lines[at + 6], "1");         // start
  EXPECT_EQ(lines[at + 8], "removeinternalleading=1");
  const std::string& hex = lines[at + 9];
  EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos);
  TMemoryStream ms;
  ASSERT_TRUE(ZVFHexToStream(hex, ms));
  // Unicode text goes out as hexadecimal UTF-16 in text ZVF: "first".
  EXPECT_NE(Str(ms).find("66006900720073007400"), std::string::npos);
  // The number text is not stored anywhere in the record.
  TZVFDoc back{Sheet};
  ASSERT_TRUE(Load(back, text));
  EXPECT_EQ(back.GetLoadWarnings(), 0);
  // Saving the loaded document again must give the same text, which covers the lines of the record
  // that are not looked at one by one above.
  EXPECT_EQ(Save(back), text);
}

TEST_F(ZVNote, RecordsInBinaryZVFSwitchAfterTheLastExtraLine) {
  Build();
  Notes()[0]->TrimInternalLeading = true;
  Doc.SetZVFOptionFlags(Doc.GetZVFOptionFlags() | zvfoSaveBinary);
  const std::string bin = Save();
  // A binary file cannot be split into lines, since the bytes of a block may hold CR LF by chance,
  // so the record is searched for by its header.
  const size_t at = bin.find("-203 9 0 ");
  ASSERT_NE(at, std::string::npos);
  const size_t kv = bin.find("removeinternalleading=1\r\n", at);
  ASSERT_NE(kv, std::string::npos);
  // A sized block follows the extra line directly.
  const size_t block = kv + 25;
  uint32_t size = 0;
  // The block's size is four bytes, lowest first. The cast to uint8_t keeps a byte above 127 from
  // being extended with its sign and spoiling the higher bits.
  for (int i = 0; i < 4; ++i) size |= uint32_t(uint8_t(bin[block + size_t(i)])) << (8 * i);
  // In binary the text stands in the block as plain UTF-16 bytes, without the second layer of
  // hexadecimal that the text form has.
  EXPECT_NE(bin.substr(block + 4, size).find(Utf16("first foot")), std::string::npos);
  // Save mode 2 in the header.
  EXPECT_NE(bin.substr(at, kv - at).find(" 2 "), std::string::npos);
  // The note reference record stays in save mode 0 with 5 lines.
  EXPECT_NE(bin.find("-205 5 "), std::string::npos);

  TZVFDoc back{Sheet};
  // The option belongs to the document that saves, so the loaded one needs it as well to write
  // binary again.
  back.SetZVFOptionFlags(back.GetZVFOptionFlags() | zvfoSaveBinary);
  ASSERT_TRUE(Load(back, bin));
  EXPECT_EQ(Save(back), bin);
  // Binary to text gives the text form of the original.
  back.SetZVFOptionFlags(back.GetZVFOptionFlags() & ~zvfoSaveBinary);
  // Both documents now write text, so the comparison is between the loaded notes and the original
  // ones in the same form.
  Doc.SetZVFOptionFlags(Doc.GetZVFOptionFlags() & ~zvfoSaveBinary);
  EXPECT_EQ(Save(back), Save());
}

TEST_F(ZVNote, LoadedNotesAreRenumberedAndReferencesShowTheirNote) {
  Build();
  const std::string text = Save();
  TZVFDoc back{Sheet};
  ASSERT_TRUE(Load(back, text));
  std::vector<TCustomZVNoteItemInfo*> notes;
  for (int i = 0; i < back.CountItems(); ++i)
    if (auto* n = dynamic_cast<TCustomZVNoteItemInfo*>(back.ItemObjectAt(i))) notes.push_back(n);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0]->LabelText, u"1");
  EXPECT_EQ(notes[1]->LabelText, u"i");
  EXPECT_EQ(notes[2]->LabelText, u"2");
  TZVNoteData& inner = *notes[2]->Document;
  ASSERT_EQ(inner.CountItems(), 2);
  auto* ref = dynamic_cast<TZVNoteReferenceItemInfo*>(inner.ItemObjectAt(1));
  ASSERT_NE(ref, nullptr);
  // The number is the note's once the note is numbered, which happens after its text was read.
  EXPECT_EQ(ref->GetDisplayText(), u"2");
  // The note's document uses the sheet and the outermost document of the one it was loaded into,
  // and the mark for a nested read is gone once loading is over.
  EXPECT_EQ(inner.GetStyleSheet(), &Sheet);
  EXPECT_EQ(inner.GetOutermostData(), &back);
  EXPECT_EQ(inner.StateFlags & zvstNestedRead, 0u);
}

TEST_F(ZVNote, ResetLineAndStartLine) {
  // Only 0 in the reset line means no restart: 1, 2 and even an empty line turn it on. The start
  // line must be a whole number to its last character, so -3 is accepted, but 12a and an empty
  // line fail the load.
  struct Case {
    const char* reset;
    const char* start;
    bool ok;
    bool restart;
    int startValue;
  };
  const Case cases[] = {
      {"0", "1", true, false, 1}, {"1", "5", true, true, 5}, {"2", "7", true, true, 7},
      {"", "-3", true, true, -3}, {"0", "x", false, false, 0}, {"0", "", false, false, 0},
      {"0", "12a", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reset) + "/" + c.start);
    TMemoryStream inner;
    TZVFDoc empty{Sheet};
    // The note needs a body that loads, so an empty document is written as hexadecimal. A failed
    // row then fails because of its start line and nothing else.
    const std::string hex = [&] {
      TMemoryStream ms;
      EXPECT_TRUE(ZVFWriteSubDocument(empty, ms, false));
      return ZVFStreamToHex(ms);
    }();
    const std::string zvf = "-8 1 4\r\n-203 8 0 0 0 0 0 0\r\n0\r\n0\r\n0\r\nno-protect\r\n" + std::string(c.reset) +
                            "\r\n" + c.start + "\r\n\r\n" + hex + "\r\n";
    TZVFDoc d{Sheet};
    ASSERT_EQ(Load(d, zvf), c.ok);
    if (!c.ok) continue;
    auto* n = dynamic_cast<TZVFootnoteItemInfo*>(d.ItemObjectAt(0));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->RestartNumbering, c.restart);
    EXPECT_EQ(n->StartValue, c.startValue);
  }
}

TEST_F(ZVNote, BadNoteBodiesFailTheReadAndClearTheNestedFlag) {
  const std::string head = "-8 1 4\r\n-203 8 0 0 0 0 0 0\r\n0\r\n0\r\n0\r\nno-protect\r\n0\r\n1\r\n\r\n";
  // The first body has an odd number of digits and the second is not hexadecimal. The other two
  // decode, but their bytes do not make a document.
  for (const std::string body : {"ABC", "ZZ", "2D38", "2D3820310D0A"}) {
    SCOPED_TRACE(body);
    TZVFDoc d{Sheet};
    EXPECT_FALSE(Load(d, head + body + "\r\n"));
    // The mark must be gone after a failed read too, not only at the end of a good one.
    EXPECT_EQ(d.StateFlags & zvstNestedRead, 0u);
  }
}

TEST_F(ZVNote, EveryPrefixOfANoteDocumentEndsCleanly) {
  Build();
  Doc.SetZVFOptionFlags(Doc.GetZVFOptionFlags() | zvfoSaveBinary);
  // The elements of a braced list are evaluated from left to right, so the first Save still writes
  // binary before the lambda clears the option and saves text.
  for (const std::string& bytes : {Save(), [&] {
         Doc.SetZVFOptionFlags(Doc.GetZVFOptionFlags() & ~zvfoSaveBinary);
         return Save();
       }()}) {
    for (size_t n = 0; n < bytes.size(); ++n) {
      TZVFDoc d{Sheet};
      // The result is ignored on purpose: a cut document may load or fail, and the test asks only
      // that the load comes to an end without an exception or a crash.
      Load(d, bytes.substr(0, n));
    }
  }
}

TEST_F(ZVNote, CopyingANoteCopiesItsText) {
  auto* f = AddNote<TZVFootnoteItemInfo>(u"copied text");
  f->StartValue = 4;
  f->RestartNumbering = true;
  // The copy starts without text and never becomes an item of Doc, so what is checked below comes
  // from AssignProperties or from its own class.
  TZVFootnoteItemInfo copy(&Doc);
  copy.AssignProperties(*f);
  ASSERT_EQ(copy.Document->CountItems(), 1);
  EXPECT_EQ(copy.Document->ItemTextAt(0), u"copied text");
  EXPECT_EQ(copy.StartValue, 4);
  EXPECT_TRUE(copy.RestartNumbering);
  EXPECT_EQ(copy.SequenceName, u"@footnote@");
}

TEST_F(ZVNote, FindNextNoteSkipsHiddenAndStartsOverForUnlistedItems) {
  AddText(u"x");
  auto* f1 = AddNote<TZVFootnoteItemInfo>(u"a");
  auto* e1 = AddNote<TZVEndnoteItemInfo>(u"b", true);
  auto* f2 = AddNote<TZVFootnoteItemInfo>(u"c", true);
  auto* e2 = AddNote<TZVEndnoteItemInfo>(u"d");
  EXPECT_EQ(FindFirstFootnote(Doc, false), f1);
  EXPECT_EQ(FindFirstEndnote(Doc, false), e2);
  EXPECT_EQ(FindFirstEndnote(Doc, true), e1);
  // The only footnote after f1 is hidden, so the search ends with null. Including hidden notes
  // gives f2, and asking for the common base class finds the endnote e2 instead.
  EXPECT_EQ(FindNextNote(Doc, f1, IsNoteOfClass<TZVFootnoteItemInfo>, false), nullptr);
  EXPECT_EQ(FindNextNote(Doc, f1, IsNoteOfClass<TZVFootnoteItemInfo>, true), f2);
  EXPECT_EQ(FindNextNote(Doc, f1, IsNoteOfClass<TCustomZVNoteItemInfo>, false), e2);
  TZVFootnoteItemInfo unlisted(&Doc);
  // A note that is not in the document gives no place to go on from, so the search begins at the
  // start and finds f1.
  EXPECT_EQ(FindNextNote(Doc, &unlisted, IsNoteOfClass<TZVFootnoteItemInfo>, false), f1);
  // With hidden text shown, a hidden note counts as visible, and e1 is found although the call
  // does not ask for hidden notes.
  Doc.SetControlOptions(Doc.GetControlOptions() | zvoShowHiddenText);
  EXPECT_EQ(FindFirstEndnote(Doc, false), e1);
  TZVFDoc empty{Sheet};
  EXPECT_EQ(FindFirstFootnote(empty, true), nullptr);
}

TEST_F(ZVNote, NoteTextsKeepTheirOwnSequenceLists) {
  auto* f = AddNote<TZVFootnoteItemInfo>(u"a");
  TZVNoteData& inner = *f->Document;
  auto seq = std::make_unique<TZVSeqItemInfo>(&inner, u"Figure", zvseqDecimal, 0, 0, false);
  TZVSeqItemInfo* s = seq.get();
  inner.AppendItemObject({}, std::move(seq));
  inner.AddSeqItemToList(inner.CountItems() - 1);
  // The sequence inside the note starts at 1 in a list of its own, and the outer list still holds
  // nothing but the footnote.
  EXPECT_EQ(s->LabelText, u"1");
  EXPECT_NE(inner.GetSeqList(false), Doc.GetSeqList(false));
  EXPECT_EQ(Doc.GetSeqList(false)->Count(), 1);
  EXPECT_EQ(inner.GetSeqList(false)->Count(), 1);
  EXPECT_EQ(inner.GetStateBits(), 0x0824);
}

TEST_F(ZVNote, PlainTexts) {
  auto* f = AddNote<TZVFootnoteItemInfo>(u"foot");
  AddNote<TZVEndnoteItemInfo>(u"e1");
  AddNote<TZVEndnoteItemInfo>(u"e2");
  auto* e3 = AddNote<TZVEndnoteItemInfo>(u"e3");
  TZVRawByteString text;
  f->GetPlainText(0, &Doc, text, 1252, false, false, u"", {});
  // A footnote gives its text in brackets after a space, while an endnote gives only its number.
  // Each call replaces what the string held before.
  EXPECT_EQ(text, " [foot]");
  e3->GetPlainText(0, &Doc, text, 1252, false, false, u"", {});
  EXPECT_EQ(text, "[iii]");
  e3->GetPlainText(0, &Doc, text, 1252, false, true, u"", {});
  EXPECT_EQ(text, "");
}

} // namespace

namespace {

// The fuzz target's note seeds, as files hold them: they must load and give back two footnote texts.
TEST_F(ZVNote, TheFuzzSeedsLoad) {
  for (const char* name : {"notes", "notes_binary"}) {
    SCOPED_TRACE(name);
    // Binary mode keeps the bytes as they are; a translation of line ends would damage the CR LF
    // and the sized blocks.
    std::ifstream file(std::string(QZR_SOURCE_DIR) + "/fuzz/corpus/zvf_reader/" + name, std::ios::binary);
    ASSERT_TRUE(file.good());
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TZVFDoc d{Sheet};
    // The first byte of a seed does not belong to the document and is left out.
    ASSERT_TRUE(Load(d, bytes.substr(1)));
    ASSERT_EQ(d.CountItems(), 3);
    auto* f = dynamic_cast<TZVFootnoteItemInfo*>(d.ItemObjectAt(1));
    auto* e = dynamic_cast<TZVEndnoteItemInfo*>(d.ItemObjectAt(2));
    ASSERT_TRUE(f && e);
    EXPECT_EQ(f->LabelText, std::string(name) == "notes" ? u"3" : u"1");
    EXPECT_EQ(e->LabelText, u"i");
    ASSERT_EQ(f->Document->CountItems(), 2);
    EXPECT_EQ(f->Document->ItemTextAt(0), u"note text");
    EXPECT_EQ(f->Document->ItemObjectAt(1)->StyleNo, zvsNoteReference);
  }
}

} // namespace
