// Streamable test classes shaped like the document model's style sheet: a root component holding a
// collection of styles, each with a nested font (charset, colour, pitch, quality and style set by name), a
// nested border that itself nests a four-flag rectangle, a collection of tab stops, values of every float
// form, a stored rule, and defined properties (a member-name set, a binary block, a list of integers and
// nested components written inside a property).
#pragma once

#include "platform/ComponentStream.h"
#include "platform/ComponentStreamIdents.h"

#include <memory>
#include <vector>

namespace cstest {

using namespace qzr;

// The constant is above the largest int32_t, hence the cast; the stored value is negative,
// -16777208.
inline constexpr int32_t clWindowText = static_cast<int32_t>(0xFF000008u);

inline const TIdentTable& AlignIdents() {
  // The entries are static, so they stay valid for as long as the table that is built from them.
  static constexpr TIdentEntry e[] = {{0, "tsaLeft"}, {1, "tsaRight"}, {2, "tsaCenter"}};
  static const TIdentTable t{e};
  return t;
}

inline const TIdentTable& OptionIdents() {
  static constexpr TIdentEntry e[] = {{0, "tsoNoWrap"}, {1, "tsoReadOnly"}, {2, "tsoKeepWithNext"}};
  static const TIdentTable t{e};
  return t;
}

// 40 members: more than a published set's bit mask may need, streamed by a defined property.
inline const TIdentTable& ModifiedIdents() {
  // The entries below keep raw pointers into these strings, so this vector must be complete before
  // the first c_str() call and never change afterwards. Growing it later could move the short
  // strings and leave the pointers dangling.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < 40; ++i) n.push_back("tmp" + std::to_string(i));
    return n;
  }();
  // The value of an entry is the bit number in the mask: {39, "tmp39"} stands for bit 39.
  static const std::vector<TIdentEntry> entries = [] {
    std::vector<TIdentEntry> e;
    for (int i = 0; i < 40; ++i) e.push_back({i, names[static_cast<size_t>(i)].c_str()});
    return e;
  }();
  static const TIdentTable t{entries};
  return t;
}

// The initial value of a field and its declared default must agree, because a value equal to the
// default is not written and the reader then leaves the field as constructed. With Charset
// starting at 0 and a default of 1, a saved 1 would come back as 0.
class TTestFont : public TPersistent {
public:
  uint8_t Charset = 1;
  int32_t Color = clWindowText;
  int32_t Height = -11; // 8 pt at 96 dpi, the size whose height is not stored
  UnicodeString Name = u"Arial";
  int32_t Pitch = 0;
  uint64_t Style = 0;
  int32_t Quality = 0;

  static const TClassInfo& Info() {
    // The table is built on the first call and shared by all instances. Charset and Color carry
    // identifier tables, so a known value is streamed by name and another one as a number. Height
    // has a condition in place of a default: -11 is left out, while -16 is written.
    static const TClassInfo info =
        TClassBuilder<TTestFont>("TTestFont")
            .Integer("Charset", &TTestFont::Charset, {.Default = 1, .Idents = &CharsetIdents()})
            .Integer("Color", &TTestFont::Color, {.Default = clWindowText, .Idents = &ColorIdents()})
            .Integer("Height", &TTestFont::Height, {.Stored = [](const TTestFont& f) { return f.Height != -11; }})
            .String("Name", &TTestFont::Name, {.Default = u"Arial"})
            .Enum("Pitch", &TTestFont::Pitch, FontPitchIdents(), {.Default = 0})
            .Set("Style", &TTestFont::Style, FontStyleIdents(), {.Default = 0})
            .Enum("Quality", &TTestFont::Quality, FontQualityIdents(), {.Default = 0})
            .Build();
    return info;
  }
  // The virtual call lets the stream code reach the table of the real class through a base
  // reference.
  const TClassInfo& GetClassInfo() const override { return Info(); }
};

// All four flags start as true, which is also their default, so only a flag that was switched off
// appears in the stream.
class TTestBoolRect : public TPersistent {
public:
  bool Left = true, Right = true, Top = true, Bottom = true;
  static const TClassInfo& Info() {
    static const TClassInfo info = TClassBuilder<TTestBoolRect>("TTestBoolRect")
                                       .Boolean("Left", &TTestBoolRect::Left, {.Default = 1})
                                       .Boolean("Right", &TTestBoolRect::Right, {.Default = 1})
                                       .Boolean("Top", &TTestBoolRect::Top, {.Default = 1})
                                       .Boolean("Bottom", &TTestBoolRect::Bottom, {.Default = 1})
                                       .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return Info(); }
};

// Width is registered through a getter and a setter and Color through a pointer to the field, so
// both ways of binding a property are exercised.
class TTestBorder : public TPersistent {
public:
  // The rectangle exists from construction on, so Visible() is never null and the reader can fill
  // it in place; the property is registered without a setter.
  TTestBorder() : FVisible(std::make_unique<TTestBoolRect>()) {}
  int32_t GetWidth() const { return FWidth; }
  void SetWidth(int32_t v) { FWidth = v; }
  int32_t Color = clWindowText;
  // The pointer is not const although the method is, because the reader changes the rectangle
  // through it. The border keeps ownership.
  TTestBoolRect* Visible() const { return FVisible.get(); }

  static const TClassInfo& Info() {
    static const TClassInfo info =
        TClassBuilder<TTestBorder>("TTestBorder")
            .Integer("Width", &TTestBorder::GetWidth, &TTestBorder::SetWidth, {.Default = 1})
            .Integer("Color", &TTestBorder::Color, {.Default = clWindowText, .Idents = &ColorIdents()})
            .Object("VisibleBorders", &TTestBorder::Visible)
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return Info(); }

private:
  int32_t FWidth = 1;
  std::unique_ptr<TTestBoolRect> FVisible; // owned
};

class TTestTab : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  int32_t Position = 0;
  int32_t Align = 0;
  UnicodeString Leader;
  static const TClassInfo& Info() {
    // The order of registration sets the order in the stream, not the order of the fields: Align
    // is written before Position.
    static const TClassInfo info = TClassBuilder<TTestTab>("TTestTab")
                                       .Enum("Align", &TTestTab::Align, AlignIdents(), {.Default = 0})
                                       .Integer("Position", &TTestTab::Position)
                                       .String("Leader", &TTestTab::Leader)
                                       .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return Info(); }
};

class TTestTabs : public TCollection {
public:
  using TCollection::TCollection;
  // The unchecked cast relies on CreateItem, which makes nothing but TTestTab items.
  TTestTab* Tab(int i) const { return static_cast<TTestTab*>(GetItem(i)); }

protected:
  // The base collection calls this when it needs a new item, as in Add(), and takes over
  // ownership. The item receives the collection it will belong to.
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TTestTab>(this); }
};

// The sheet-wide flag that, like the style sheet's template-id omission flag, suppresses a property.
inline bool gOmitTemplateIds = false;

class TTestStyle : public TCollectionItem {
public:
  // The nested objects are made here, so the accessors never return null. Passing this to the tabs
  // is possible because the TCollectionItem base is already constructed at that point.
  explicit TTestStyle(TCollection* c)
      : TCollectionItem(c), FFont(std::make_unique<TTestFont>()), FBorder(std::make_unique<TTestBorder>()),
        FTabs(std::make_unique<TTestTabs>(this)) {}

  UnicodeString StyleName;
  int32_t BaseStyleNo = -1;
  bool Standard = true;
  int32_t TemplateId = -1;
  int32_t Size = 10;
  int64_t Big = 0;
  // Bit i stands for the member with value i in OptionIdents: 0b101 is tsoNoWrap with
  // tsoKeepWithNext.
  uint64_t Options = 0;
  double Scale = 1.0;    // extended
  double Ratio = 0;      // single
  double Price = 0;      // currency
  double When = 0;       // date
  double Exact = 0;      // double
  int32_t Cursor = 101;
  uint64_t Modified = 0; // 40-member set, defined property
  std::vector<uint8_t> Data;
  TTestFont* Font() const { return FFont.get(); }
  TTestBorder* Border() const { return FBorder.get(); }
  TTestTabs* Tabs() const { return FTabs.get(); }

  static const TClassInfo& Info() {
    // Some streamed names differ from the fields: TemplateId is StyleTemplateId, Cursor is
    // JumpCursor and Modified is ModifiedProps. The streamed name is the one a file contains, so
    // changing it stops existing streams from being read, while a field can be renamed freely.
    static const TClassInfo info =
        TClassBuilder<TTestStyle>("TTestStyle", &TCollectionItem::StaticClassInfo())
            .Integer("BaseStyleNo", &TTestStyle::BaseStyleNo, {.Default = -1})
            .String("StyleName", &TTestStyle::StyleName)
            .Boolean("Standard", &TTestStyle::Standard, {.Default = 1})
            .Integer("StyleTemplateId", &TTestStyle::TemplateId,
                     {.Stored = [](const TTestStyle& s) { return s.TemplateId > 0 && !gOmitTemplateIds; }})
            .Integer("Size", &TTestStyle::Size, {.Default = 10})
            .Int64("Big", &TTestStyle::Big, {.Default = 0})
            .Set("Options", &TTestStyle::Options, OptionIdents(), {.Default = 0})
            .Float("Scale", &TTestStyle::Scale, {.Default = 1.0})
            .Float("Ratio", &TTestStyle::Ratio, {.Default = 0.0, .Type = TFloatType::Single})
            .Float("Price", &TTestStyle::Price, {.Default = 0.0, .Type = TFloatType::Currency})
            .Float("When", &TTestStyle::When, {.Default = 0.0, .Type = TFloatType::Date})
            .Float("Exact", &TTestStyle::Exact, {.Default = 0.0, .Type = TFloatType::Double})
            .Integer("JumpCursor", &TTestStyle::Cursor, {.Default = 101, .Idents = &CursorIdents()})
            .Object("Font", &TTestStyle::Font)
            .Object("Border", &TTestStyle::Border)
            .Collection("Tabs", &TTestStyle::Tabs)
            .Defined(
                "ModifiedProps",
                [](TReader& r, TTestStyle& s) {
                  // The kind of value is checked before anything is consumed. A wrong one is
                  // skipped first, so the reader already stands behind it when the exception
                  // leaves and is not left in the middle of the property.
                  if (r.NextValue() != vaSet) {
                    r.SkipValue();
                    throw EReadError(u"Invalid value of property ModifiedProps");
                  }
                  // The result replaces the whole mask. Names that are missing from the table are
                  // passed over, so the known members of a set still arrive.
                  s.Modified = r.ReadSet(ModifiedIdents());
                },
                [](TWriter& w, const TTestStyle& s) { w.WriteSet(s.Modified, ModifiedIdents()); },
                [](const TTestStyle& s) { return s.Modified != 0; })
            .Defined(
                "Data", [](TReader& r, TTestStyle& s) { s.Data = r.ReadBinary(); },
                [](TWriter& w, const TTestStyle& s) { w.WriteBinary(s.Data); },
                [](const TTestStyle& s) { return !s.Data.empty(); })
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return Info(); }

private:
  std::unique_ptr<TTestFont> FFont;     // owned
  std::unique_ptr<TTestBorder> FBorder; // owned
  std::unique_ptr<TTestTabs> FTabs;     // owned
};

class TTestStyles : public TCollection {
public:
  using TCollection::TCollection;
  // As with the tabs, the cast holds because CreateItem makes only TTestStyle items.
  TTestStyle* Style(int i) const { return static_cast<TTestStyle*>(GetItem(i)); }

protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TTestStyle>(this); }
};

// A component written inside a defined property of the root, like a table cell's holder.
class TTestCell : public TComponent {
public:
  // The same number is the declared default, so an untouched cell writes no Color.
  int32_t Color = 0x1FFFFFFF;
  // Counts the calls of Loaded, so that a test can tell whether a cell was told about the end of
  // reading and how often.
  int LoadedCalls = 0;
  void Loaded() override { ++LoadedCalls; }
  static const TClassInfo& Info() {
    static const TClassInfo info =
        TClassBuilder<TTestCell>("TTestCell", &TComponent::StaticClassInfo())
            .Integer("Color", &TTestCell::Color, {.Default = 0x1FFFFFFF, .Idents = &ColorIdents()})
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return Info(); }
};

class TTestRoot : public TComponent {
public:
  // The collection is given the root as its owner and exists before any reading starts, so the
  // reader adds styles to it and never has to create it.
  TTestRoot() : FStyles(std::make_unique<TTestStyles>(this)) {}
  TTestStyles* Styles() const { return FStyles.get(); }
  UnicodeString Title;
  std::vector<int32_t> Rows;                    // defined "Rows": a list of integers
  // The cells are created without an owner component, so this vector alone frees them and they do
  // not appear among the root's own components.
  std::vector<std::unique_ptr<TTestCell>> Cells; // defined "Cells": a count and nested components
  int LoadedCalls = 0;
  // It is overwritten for each cell, so after a read it holds the state of the last one.
  bool LoadingSeenByCell = false;
  void Loaded() override { ++LoadedCalls; }

  static const TClassInfo& Info() {
    static const TClassInfo info =
        TClassBuilder<TTestRoot>("TTestRoot", &TComponent::StaticClassInfo())
            .String("Title", &TTestRoot::Title)
            .Collection("Styles", &TTestRoot::Styles)
            .Defined(
                "Rows",
                [](TReader& r, TTestRoot& root) {
                  // Clearing first makes a read replace the rows instead of appending to them. An
                  // empty list is never written, so a stream without Rows does not get here and
                  // leaves the vector as it was.
                  root.Rows.clear();
                  // The list carries no count; its end marker alone stops the loop, and it must be
                  // consumed by ReadListEnd before the next property can be read.
                  r.ReadListBegin();
                  while (!r.EndOfList()) root.Rows.push_back(r.ReadInteger());
                  r.ReadListEnd();
                },
                [](TWriter& w, const TTestRoot& root) {
                  w.WriteListBegin();
                  for (int32_t v : root.Rows) w.WriteInteger(v);
                  w.WriteListEnd();
                },
                [](const TTestRoot& root) { return !root.Rows.empty(); })
            .Defined(
                "Cells",
                [](TReader& r, TTestRoot& root) {
                  // The count stands before the list, and the two must agree. With a count of 3
                  // and two cells the third pass meets the end marker and throws; with a count of
                  // 1 and two cells the check after the loop throws.
                  int32_t n = r.ReadInteger();
                  root.Cells.clear();
                  r.ReadListBegin();
                  for (int32_t i = 0; i < n; ++i) {
                    if (r.EndOfList()) throw EReadError(u"Wrong end of cells list");
                    // The cell has to exist before the call, since ReadComponent fills an object
                    // it is given. If the read throws, the unique_ptr frees the cell, and it never
                    // enters the vector.
                    auto cell = std::make_unique<TTestCell>();
                    r.ReadComponent(*cell);
                    // The state is taken right after the cell's own read, while the root is still
                    // being read, so it shows whether a nested component stays in the loading
                    // state until the outer read is over.
                    root.LoadingSeenByCell = cell->IsLoading();
                    root.Cells.push_back(std::move(cell));
                  }
                  if (!r.EndOfList()) throw EReadError(u"Wrong end of cells list");
                  r.ReadListEnd();
                },
                [](TWriter& w, const TTestRoot& root) {
                  // The order of writing mirrors the reader: the count, the start of the list, the
                  // components, the end marker. Changing one side alone breaks the format.
                  w.WriteInteger(static_cast<int64_t>(root.Cells.size()));
                  w.WriteListBegin();
                  for (const auto& c : root.Cells) w.WriteComponent(*c);
                  w.WriteListEnd();
                },
                [](const TTestRoot& root) { return !root.Cells.empty(); }, {}, false)
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return Info(); }

private:
  std::unique_ptr<TTestStyles> FStyles; // owned
};

// The result is formed before the writer is destroyed, so this relies on WriteDescendent having
// put all the bytes into the buffer by the time it returns.
inline Bytes WriteRoot(const TTestRoot& root) {
  Bytes out;
  TWriter w(out);
  w.WriteDescendent(root);
  return out;
}

} // namespace cstest
