// The document host's ZVF entry points (layout and background travel as the options say) and the
// normaliser of paragraph structure after a load.
#include "document/io/ZVHost.h"

#include "tests/document/support/ZVFTestSupport.h"
#include "document/model/ZVNote.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// Each test saves a host into a memory stream and loads the bytes into a fresh one, so what the
// target ends up with came either from the stream or from its own defaults.
class ZVHost : public TZVFTest {
public:
  // A host on the test's sheet with one paragraph of text.
  void Fill(TCustomZevoVeve& host) {
    host.SetStyle(&Sheet);
    host.Data().AppendUnicodeTextItem(u"hello", 0, 0);
  }
  std::string SaveHost(TCustomZevoVeve& host) {
    TMemoryStream ms;
    // gtest's ASSERT macros need a void function, so a failed save is only recorded here and
    // whatever was written is still returned.
    EXPECT_TRUE(host.ZVFSaveStream(ms, false));
    return Str(ms);
  }
  bool LoadHost(TCustomZevoVeve& host, const std::string& bytes, bool insert = false) {
    TMemoryStream ms;
    // Nothing is written for an empty string, which is the first cut (n = 0) of the truncation
    // test.
    if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end; without the rewind the load would find no bytes.
    ms.SetPosition(0);
    // An insertion goes after the last item, which in a target without items is index 0.
    return insert ? host.ZVFInsertStream(ms, host.Data().CountItems()) : host.ZVFLoadStream(ms);
  }
};

TEST_F(ZVHost, LayoutAndBackgroundFollowTheOptions) {
  TCustomZevoVeve source;
  Fill(source);
  source.LeftMargin = 11;
  source.MaxTextWidth = 600;
  source.BiDiMode = 1;
  source.Color = static_cast<TColor>(0x123456);
  // The save options are added to whatever the host has by default, while the targets below get
  // their options assigned whole.
  source.ZVFOptions() |= zvfoSaveLayout | zvfoSaveBack;
  const std::string bytes = SaveHost(source);

  struct Case {
    TZVFOptions options;
    bool insert;
    // The margin expected after the load also tells whether the layout was taken: 11 is the saved
    // value, 5 the one a fresh host has.
    int left;
    TColor color;
  };
  // It differs from the saved colour, so a colour left alone can be told from one that was read.
  const TColor old = static_cast<TColor>(0x00FF00);
  const Case cases[] = {
      {zvfoLoadLayout | zvfoLoadBack, false, 11, static_cast<TColor>(0x123456)},
      {zvfoLoadLayout, false, 11, old},
      {zvfoLoadBack, false, 5, static_cast<TColor>(0x123456)},
      {0, false, 5, old},
      {zvfoLoadLayout | zvfoLoadBack, true, 5, old}, // an insertion takes neither
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TCustomZevoVeve target;
    target.SetStyle(&Sheet);
    target.Color = old;
    target.ZVFOptions() = c.options;
    ASSERT_TRUE(LoadHost(target, bytes, c.insert));
    EXPECT_EQ(target.LeftMargin, c.left);
    // Margin, width and direction travel together: a case expecting 11 must also get 600 and 1,
    // the others keep 0 and 0.
    EXPECT_EQ(target.MaxTextWidth, c.left == 11 ? 600 : 0);
    EXPECT_EQ(target.BiDiMode, c.left == 11 ? 1 : 0);
    EXPECT_EQ(target.Color, c.color);
    // A load has to clear the busy flag again, whichever options it ran with.
    EXPECT_EQ(target.Data().StateFlags & zvstBusy, 0u);
  }
  // Without the save options neither block is written.
  source.ZVFOptions() &= ~(zvfoSaveLayout | zvfoSaveBack);
  // This target asks for both blocks, so keeping 5 and the old colour can only come from their
  // absence in the stream.
  TCustomZevoVeve plain;
  plain.SetStyle(&Sheet);
  plain.ZVFOptions() = zvfoLoadLayout | zvfoLoadBack;
  plain.Color = old;
  ASSERT_TRUE(LoadHost(plain, SaveHost(source)));
  EXPECT_EQ(plain.LeftMargin, 5);
  EXPECT_EQ(plain.Color, old);
}

// Every proper prefix of a saved stream is loaded into a new host. The margin may be untouched or
// fully read, but nothing in between, and the colour may change only once the cut goes past the
// start of its record.
TEST_F(ZVHost, AFailedReadLeavesMarginsAndColourUnlessItReadThem) {
  TCustomZevoVeve source;
  Fill(source);
  source.LeftMargin = 11;
  source.ZVFOptions() |= zvfoSaveLayout | zvfoSaveBack;
  source.Color = static_cast<TColor>(0x123456);
  const std::string bytes = SaveHost(source);
  // A cut inside a record's number still reads a number: only cuts before a record must leave its value.
  const size_t back = bytes.find("-7 ");
  // If the text were not found, npos would make n <= back true for every cut and the colour check
  // below would mean something else.
  ASSERT_NE(back, std::string::npos);
  for (size_t n = 0; n < bytes.size(); ++n) {
    TCustomZevoVeve target;
    target.SetStyle(&Sheet);
    target.Color = static_cast<TColor>(0x00FF00);
    target.ZVFOptions() = zvfoLoadLayout | zvfoLoadBack;
    // The result is ignored on purpose: some cuts may still load, and only the margin and the
    // colour matter here.
    LoadHost(target, bytes.substr(0, n));
    EXPECT_TRUE(target.LeftMargin == 5 || target.LeftMargin == 11);
    // substr(0, n) leaves out byte n, so with n == back the record has not even begun.
    if (n <= back) {
      EXPECT_EQ(target.Color, static_cast<TColor>(0x00FF00));
    }
  }
  TCustomZevoVeve target;
  target.SetStyle(&Sheet);
  // A file that cannot be opened is reported by the result; an exception would fail the test as
  // well.
  EXPECT_FALSE(target.ZVFLoadFile(u"/nonexistent/file.zvf"));
}

// --- normaliser ---

struct TItemSpec {
  char Kind;          // 't' text, 'm' list marker, 'b' break (a full-line item)
  // Used for text items only; Build gives markers and breaks an empty text.
  const char* Text;
  uint8_t Options;
  const char* Tag;
  bool Checkpoint;
};

// Build makes a document from a short table and Show turns the result back into one line of text,
// so a whole paragraph structure is compared as a single string.
class Normalize : public TZVFTest {
public:
  void Build(TCustomZVData& doc, std::initializer_list<TItemSpec> items) {
    for (const TItemSpec& s : items) {
      // Text items take the ordinary style 1; markers and breaks are recognised by their special
      // style numbers, which Show tests too.
      const int32_t style = s.Kind == 't' ? 1 : s.Kind == 'm' ? zvsListMarker : zvsBreak;
      std::unique_ptr<TCustomZVItemInfo> item = NewItemForStyle(style, &doc);
      item->StyleNo = style;
      // The options replace those the new item came with, so 0 means an item that starts a
      // paragraph.
      item->ItemOptions = s.Options;
      // The characters are widened one by one, which is right for the ASCII tags used here.
      item->Tag = UnicodeString(s.Tag, s.Tag + std::char_traits<char>::length(s.Tag));
      if (s.Checkpoint) {
        item->Checkpoint = new TZVCPInfo;
        item->Checkpoint->Name = u"cp";
      }
      doc.AppendItemObjectAsIs(s.Kind == 't' ? TZVRawByteString(s.Text) : TZVRawByteString(), std::move(item));
    }
  }
  // The items as text: "|" before a paragraph start, "/" before a line break, "M" a marker, "B" a break,
  // quoted texts, "*" after an item with a checkpoint, "^" after an item with a page break.
  static std::string Show(TCustomZVData& doc) {
    std::string out;
    for (int i = 0; i < doc.CountItems(); ++i) {
      TCustomZVItemInfo& item = *doc.ItemObjectAt(i);
      // An item that continues its paragraph gets no sign, so "|'ab''cd'" is one paragraph of two
      // items and "|'ab'|'cd'" would be two.
      if (!item.GetContinuesPara()) out += item.GetLineBreakBefore() ? "/" : "|";
      out += item.StyleNo == zvsListMarker ? "M" : item.StyleNo == zvsBreak ? "B" : "'" + doc.RawItemTextAt(i) + "'";
      if (item.Checkpoint) out += "*";
      if (item.GetPageBreakBefore()) out += "^";
    }
    return out;
  }
};

constexpr uint8_t C = zvioContinuesPara;
constexpr uint8_t L = zvioLineBreakBefore;
constexpr uint8_t P = zvioPageBreak;

// The expected strings show where things go. In the case with "x", an empty item and "cd", the
// empty item disappears and "cd" takes over its paragraph start, page break and checkpoint, giving
// "|'x'|'cd'*^". If "cd" already has a checkpoint the empty item must stay, since one item holds
// only one.
TEST_F(Normalize, Cases) {
  struct Case {
    const char* name;
    std::initializer_list<TItemSpec> items;
    const char* expected;
  };
  const Case cases[] = {
      {"two markers get an empty item between them", {{'m', "", 0, "", false}, {'m', "", 0, "", false}, {'t', "a", C, "", false}},
       "|M''|M'a'"},
      {"a last marker gets an empty item", {{'t', "a", 0, "", false}, {'m', "", 0, "", false}}, "|'a'|M''"},
      {"same style and tag join", {{'t', "ab", 0, "", false}, {'t', "cd", C, "", false}}, "|'abcd'"},
      {"different tags stay apart", {{'t', "ab", 0, "x", false}, {'t', "cd", C, "y", false}}, "|'ab''cd'"},
      {"a checkpoint on the second stops the join", {{'t', "ab", 0, "", false}, {'t', "cd", C, "", true}}, "|'ab''cd'*"},
      {"an empty paragraph start gives way to the next item",
       {{'t', "x", 0, "", false}, {'t', "", P, "", true}, {'t', "cd", C, "", false}}, "|'x'|'cd'*^"},
      {"an empty start keeps a checkpoint that cannot move",
       {{'t', "", 0, "", true}, {'t', "cd", C, "", true}}, "|''*'cd'*"},
      {"an empty continuation is deleted, its checkpoint moves on",
       {{'t', "ab", 0, "x", false}, {'t', "", C, "", true}, {'t', "cd", C, "y", false}}, "|'ab''cd'*"},
      {"an empty continuation keeps a checkpoint at the paragraph end",
       {{'t', "ab", 0, "x", false}, {'t', "", C, "", true}}, "|'ab'''*"},
      {"items after a full-line item start a paragraph",
       {{'b', "", 0, "", false}, {'t', "a", C, "", false}, {'b', "", C, "", false}}, "|B|'a'|B"},
      {"the item after a marker continues its paragraph", {{'m', "", 0, "", false}, {'t', "a", L, "", false}}, "|M'a'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZVFDoc doc{Sheet};
    Build(doc, c.items);
    NormalizeDocument(doc, 0, true);
    EXPECT_EQ(Show(doc), c.expected);
  }
}

TEST_F(Normalize, ReachesIntoNoteTexts) {
  TZVFDoc doc{Sheet};
  auto note = std::make_unique<TZVFootnoteItemInfo>(&doc, 0, 1, false);
  Build(*note->Document, {{'t', "ab", 0, "", false}, {'t', "cd", C, "", false}, {'m', "", 0, "", false}});
  // The pointer is taken before the note is moved into the document; the move passes on ownership
  // but leaves the note's own document where it is.
  TZVNoteData* inner = note->Document.get();
  Build(doc, {{'t', "x", 0, "", false}});
  doc.AppendItemObject({}, std::move(note));
  NormalizeDocument(doc, 0, true);
  EXPECT_EQ(Show(*inner), "|'abcd'|M''");
}

} // namespace

#include "document/model/ZVItemControl.h"

namespace {

// The host's handlers may point into the host itself, which is half gone by the time its document goes:
// clearing the document still reports, destroying it reports nothing.
TEST_F(ZVHost, ADocumentBeingDestroyedSendsNoNoticesToItsHost) {
  // The handlers hold their own share of the list, so it can still be written to and read while
  // the host is being destroyed and afterwards.
  auto notices = std::make_shared<std::vector<int>>();
  auto host = std::make_unique<TCustomZevoVeve>();
  Fill(*host);
  host->Data().OnControlAction = [notices](TCustomZVData*, TZVControlAction a, TCustomZVItemInfo*, int, TCustomZVData*) {
    notices->push_back(static_cast<int>(a));
  };
  // Item actions are shifted by 100 to keep them apart from control actions in the same list.
  host->Data().OnItemAction = [notices](TCustomZVData*, TZVItemAction a, TCustomZVItemInfo*, TZVRawByteString&,
                                        TCustomZVData*) { notices->push_back(100 + static_cast<int>(a)); };
  auto addControl = [&] {
    auto control = std::make_unique<TZVControlItemInfo>(&host->Data());
    control->Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
    host->Data().AppendItemObject({}, std::move(control));
  };
  addControl();
  // Clearing must report the control's destruction. This proves the handlers are connected,
  // without which the empty list at the end would say nothing.
  host->Data().ClearItems();
  EXPECT_NE(std::find(notices->begin(), notices->end(), static_cast<int>(zvcaDestroy)), notices->end());
  // The first control went with ClearItems, so the destructor needs a new one that it could
  // report.
  addControl();
  Fill(*host);
  // Emptied last, so that anything found afterwards was sent by the destruction itself.
  notices->clear();
  host.reset();
  EXPECT_TRUE(notices->empty());
}

} // namespace
