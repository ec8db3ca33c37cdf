// Tables, part 3: the published properties of the table and of its cells (the tables that the component
// stream reads and writes by name), their setters, and the binary properties "Data" and "BackgroundImg".
#include "document/table/ZVTable.h"

#include "document/base/ZVFMisc.h"

#include "platform/CodePages.h"
#include "platform/ComponentStream.h"
#include "platform/ComponentStreamIdents.h"

#include <algorithm>
#include <cmath>

namespace qzr {

using namespace zvtable_detail;

// --- the table item --------------------------------------------------------------------------------------

namespace {

// Ties the table and its cells to the component stream through two class infos, in which a
// property has a name, a getter, a setter and, where needed, a test of whether it is written. A
// table's integer, enum and outermost rule setters go through ChangeIntProperty while the table is
// in a document; it calls the same setter again by its published name with the in-document bit
// cleared. Cell content and pictures travel as binary values with 4-byte lengths, the content by
// way of the callbacks in GEmbeddedIO, which must be installed before cells with content can be
// read. What a save includes also depends on the table's StreamSaveInfo, the cell's NoSaveContent
// and a per-thread counter.
const TIdentEntry kTableOptionNames[] = {
    {0, "zvtoEditing"},           {1, "zvtoRowSizing"},         {2, "zvtoColSizing"},
    {3, "zvtoRowSelect"},         {4, "zvtoColSelect"},         {5, "zvtoNoCellSelect"},
    {6, "zvtoRTFSaveCellPixelBestWidth"}, {7, "zvtoRTFAllowAutofit"}, {8, "zvtoHideGridLines"},
    {9, "zvtoOverlappingCorners"}, {10, "zvtoCellBelowBorders"}, {11, "zvtoIgnoreContentWidth"},
    {12, "zvtoIgnoreContentHeight"}};
const TIdentEntry kPrintOptionNames[] = {
    {0, "zvtoHalftoneBorders"}, {1, "zvtoRowsSplit"}, {2, "zvtoWhiteBackground"}, {3, "zvtoContinue"}};
const TIdentEntry kBorderStyleNames[] = {
    {zvtbRaised, "zvtbRaised"}, {zvtbLowered, "zvtbLowered"}, {zvtbColor, "zvtbColor"},
    {zvtbRaisedColor, "zvtbRaisedColor"}, {zvtbLoweredColor, "zvtbLoweredColor"}};
const TIdentEntry kBackgroundStyleNames[] = {
    {zvbsColor, "zvbsColor"}, {zvbsStretched, "zvbsStretched"}, {zvbsTiled, "zvbsTiled"}, {zvbsCentered, "zvbsCentered"}};
const TIdentEntry kVAlignNames[] = {
    {zvcTop, "zvcTop"}, {zvcMiddle, "zvcMiddle"}, {zvcBottom, "zvcBottom"}, {zvcVDefault, "zvcVDefault"}};
const TIdentEntry kCellSideNames[] = {
    {zvcsLeft, "zvcsLeft"}, {zvcsTop, "zvcsTop"}, {zvcsRight, "zvcsRight"}, {zvcsBottom, "zvcsBottom"}};
const TIdentEntry kRotationNames[] = {
    {zvrotNone, "zvrotNone"}, {zvrot90, "zvrot90"}, {zvrot180, "zvrot180"}, {zvrot270, "zvrot270"}};

const TIdentTable kTableOptions(kTableOptionNames);
const TIdentTable kPrintOptions(kPrintOptionNames);
const TIdentTable kBorderStyles(kBorderStyleNames);
const TIdentTable kBackgroundStyles(kBackgroundStyleNames);
const TIdentTable kVAligns(kVAlignNames);
const TIdentTable kRotations(kRotationNames);
const TIdentTable kCellSides(kCellSideNames);

// An ordinal field whose setter takes any integer: values outside the enumeration are refused by the
// reader before they reach a field of a narrower type.
template <class E>
E CheckedEnum(int64_t v, int64_t last) {
  // The test is made on the full 64 bits, before the cast: 256 is refused here, where a byte-wide
  // field would have taken it as 0. It suits only enumerations that run from 0 to last without
  // gaps.
  if (v < 0 || v > last) throw EComponentStreamError(SInvalidPropertyValue);
  return static_cast<E>(v);
}

} // namespace

// --- the body's binary properties ---------------------------------------------------------------------

namespace {

TZVTableEmbeddedIO GEmbeddedIO;



void PutU32(Bytes& out, uint32_t v) {
  // Lowest byte first, whatever the machine's own order: 300 is 0x12C and goes out as 2C 01 00 00.
  // TakeSized puts the bytes together in the same order.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 4-byte length inside a binary value, checked against what is left of it.
std::span<const uint8_t> TakeSized(std::span<const uint8_t>& bytes) {
  if (bytes.size() < 4) BadBody(SBadBinaryLength);
  const uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  // The 4 is taken from the size, which is known to be at least 4 here, and not added to n: with n
  // = 0xFFFFFFFF the 32-bit sum 4 + n would wrap to 3 and pass.
  if (n > bytes.size() - 4) BadBody(SBadBinaryLength);
  std::span<const uint8_t> inner = bytes.subspan(4, n);
  // Moves the caller's span past this value, so that calls in a row take one value after another.
  // The result is a view into the caller's buffer and lives no longer than it.
  bytes = bytes.subspan(4 + n);
  return inner;
}

// "BackgroundImg": the picture's class name and its bytes, each sized.
void WritePictureValue(TWriter& w, const TGraphic& picture) {
  w.WriteBinary([&](TWriter& ww) {
    // Converted before its length is taken, because the length counts the ANSI bytes that follow
    // it and not the characters of the original name. A name of 7 bytes makes 07 00 00 00, the
    // name, then the length of the picture data.
    const AnsiString name = UnicodeToAnsi(picture.ClassName());
    PutU32(ww.Data(), static_cast<uint32_t>(name.size()));
    ww.Data().insert(ww.Data().end(), name.begin(), name.end());
    const std::vector<uint8_t> data = picture.SaveToBytes();
    PutU32(ww.Data(), static_cast<uint32_t>(data.size()));
    ww.Data().insert(ww.Data().end(), data.begin(), data.end());
  });
}

// An unregistered class sets no picture; a picture its class cannot decode is not set either.
std::unique_ptr<TGraphic> ReadPictureValue(TReader& r) {
  // The whole value leaves the reader at once, so giving up on the picture further down still
  // leaves the reader at the next property. The vector has to outlive the two spans taken from it.
  const std::vector<uint8_t> all = r.ReadBinary();
  std::span<const uint8_t> rest(all);
  std::span<const uint8_t> name = TakeSized(rest);
  std::span<const uint8_t> data = TakeSized(rest);
  // Both lengths were checked before the class is looked up: a malformed length fails the read,
  // while an unknown class only costs the picture.
  std::unique_ptr<TGraphic> g =
      CreateGraphicByClassName(AnsiToUnicode(AnsiString(reinterpret_cast<const char*>(name.data()), name.size())));
  if (!g) return nullptr;
  try {
    g->LoadFromBytes(data);
  } catch (const Exception&) {
    return nullptr;
  }
  return g;
}

// StreamSaveInfo is set for the length of a save or read, so without one no picture counts as part
// of the body. The null test serves cells, which pass whatever GetTable returns.
bool PicturesInBody(const TZVTableItemInfo* t) { return t && t->StreamSaveInfo && t->StreamSaveInfo->PicturesBody; }

// A count and not a flag, so that nested TZVTableRecordsWithoutCells objects work: content is
// written again only when the outermost one has gone. Each thread has its own count, so a save on
// another thread keeps its cell content.
thread_local int GRecordsWithoutCells = 0;

bool CellHasData(const TZVTableCellData& c) {
  // WriteCells sets NoSaveContent around the record of a cell outside the saved selection; such a
  // cell keeps its place and its other properties but loses its content. HasContent comes last and
  // is asked only when content may be written at all.
  return !c.NoSaveContent && GRecordsWithoutCells == 0 && const_cast<TZVTableCellData&>(c).HasContent(true);
}

void WriteCellData(TWriter& w, const TZVTableCellData& c) {
  w.WriteBinary([&](TWriter& ww) {
    // The length is known only after the content is written, so four zero bytes hold its place and
    // are filled in at the end. The place is kept as an index because the resize below may move
    // the buffer. With lengthAt 10 and 300 bytes of content, the content fills 14 to 313 and bytes
    // 10 to 13 become 2C 01 00 00.
    const size_t lengthAt = ww.Data().size();
    PutU32(ww.Data(), 0);
    TMemoryStream ms;
    if (GEmbeddedIO.Write) GEmbeddedIO.Write(ms, const_cast<TZVTableCellData&>(c));
    const int64_t n = ms.GetSize();
    ww.Data().resize(lengthAt + 4 + static_cast<size_t>(n));
    // Writing leaves the stream at its end; without going back to the start there would be nothing
    // to read into the buffer.
    ms.SetPosition(0);
    if (n > 0) ms.ReadBuffer(ww.Data().data() + lengthAt + 4, n);
    for (int i = 0; i < 4; ++i) ww.Data()[lengthAt + size_t(i)] = static_cast<uint8_t>(uint64_t(n) >> (8 * i));
  });
}

void ReadCellData(TReader& r, TZVTableCellData& c) {
  const std::vector<uint8_t> all = r.ReadBinary();
  std::span<const uint8_t> rest(all);
  std::span<const uint8_t> zvf = TakeSized(rest);
  // Tested before ClearItems, so that a cell is not emptied when there is no reader to fill it.
  if (!GEmbeddedIO.Read) BadBody(SErrorInSubdocument);
  // A nested read adds its warnings to the outer read's instead of starting them afresh.
  const uint16_t warnings = c.GetLoadWarnings();
  c.ClearItems();
  const bool ok = GEmbeddedIO.Read(zvf, c);
  // Done before the result is looked at, so the warnings of a failed read are kept too. With 1
  // from before and 4 from this read the cell ends with 5.
  c.SetLoadWarnings(static_cast<uint16_t>(warnings | c.GetLoadWarnings()));
  if (!ok) BadBody(SErrorInSubdocument);
}

} // namespace

// Replaces both callbacks for the whole process, not for one thread. Without Write a cell's "Data"
// is saved with length 0; without Read any "Data" value fails the table body.
void SetTableEmbeddedIO(TZVTableEmbeddedIO io) { GEmbeddedIO = std::move(io); }

TZVTableRecordsWithoutCells::TZVTableRecordsWithoutCells() { ++GRecordsWithoutCells; }
TZVTableRecordsWithoutCells::~TZVTableRecordsWithoutCells() { --GRecordsWithoutCells; }

// Built on the first call and shared afterwards. A property equal to its Default is left out of
// the record and so is not set on reading; each Default must therefore be the value a newly
// constructed cell holds, or the cell would come back changed.
const TClassInfo& TZVTableCellData::StaticClassInfo() {
  using T = TZVTableCellData;
  static const TClassInfo info =
      TClassBuilder<T>("TZVTableCellData")
          .Integer("Color", &T::Color, {.Default = clNone, .Idents = &ColorIdents()})
          .Integer("BorderColor", &T::BorderColor, {.Default = clNone, .Idents = &ColorIdents()})
          .Integer("BorderLightColor", &T::BorderLightColor, {.Default = clNone, .Idents = &ColorIdents()})
          .Integer("BestWidth", &T::BestWidth, {.Default = 0})
          .Integer("BestHeight", &T::BestHeight, {.Default = 0})
          .Object("VisibleBorders", [](const T& c) { return &c.VisibleBorders(); },
                  [](const T& c) { return !c.VisibleBorders().IsAllEqual(true); })
          .Enum("VAlign", [](const T& c) { return int64_t(c.VAlign); },
                [](T& c, int64_t v) { c.VAlign = CheckedEnum<TZVCellVAlign>(v, zvcVDefault); }, kVAligns,
                {.Default = zvcVDefault})
          .Enum("BackgroundStyle", [](const T& c) { return int64_t(c.GetBackgroundStyle()); },
                [](T& c, int64_t v) { c.SetBackgroundStyle(CheckedEnum<TZVItemBackgroundStyle>(v, zvbsCentered)); },
                kBackgroundStyles, {.Default = zvbsColor})
          .String("BackgroundImageFileName", &T::BackgroundImageFileName)
          .String("Hint", &T::Hint)
          .Enum("Rotation", [](const T& c) { return int64_t(c.Rotation); },
                [](T& c, int64_t v) { c.Rotation = CheckedEnum<TZVDocRotation>(v, zvrot270); }, kRotations,
                {.Default = zvrotNone})
          .String("Tag", &T::Tag)
          // Not among the cell's original properties: written after them, and only for a cell with a double
          // side, so that every other cell's record stays as it was.
          .Set("DoubleBorders", [](const T& c) { return int64_t(c.DoubleBorders); },
               [](T& c, int64_t v) { c.DoubleBorders = static_cast<uint8_t>(v & 0x0F); }, kCellSides, {.Default = 0})
          .Defined("Data", ReadCellData, WriteCellData, CellHasData)
          .Defined(
              "BackgroundImg",
              [](TReader& r, T& c) {
                std::unique_ptr<TGraphic> g = ReadPictureValue(r);
                c.SetBackgroundImageEx(g.get(), true);
              },
              [](TWriter& w, const T& c) { WritePictureValue(w, *c.GetBackgroundImage()); },
              [](const T& c) {
                // The writer dereferences GetBackgroundImage without a test of its own, so this
                // condition must keep a missing picture away from it. Pictures left out because
                // PicturesBody is off are asked from the document after loading, in
                // AskBackgroundPictures.
                return !c.NoSaveContent && c.Background() && !c.Background()->IsPlainColor() && c.GetBackgroundImage() &&
                       PicturesInBody(c.GetTable());
              })
          .Build();
  return info;
}

const TClassInfo& TZVTableItemInfo::StaticClassInfo() {
  using T = TZVTableItemInfo;
  // The getter reads the field itself, but the setter goes through the table's method, so that a
  // change by name follows the same in-document rule as a change in code. Both lambdas capture the
  // member pointers by value, since they are used long after this helper has returned.
  auto intProp = [](TClassBuilder<T>& b, const char* name, int32_t T::*field, void (T::*set)(int32_t),
                    std::optional<int64_t> def, bool colour) -> TClassBuilder<T>& {
    return b.Integer(name, [field](const T& t) { return int64_t(t.*field); },
                     [set](T& t, int64_t v) { (t.*set)(static_cast<int32_t>(v)); },
                     {.Default = def, .Idents = colour ? &ColorIdents() : nullptr});
  };
  static const TClassInfo info = [&] {
    TClassBuilder<T> b("TZVTableItemInfo");
    // The mask 0x1FFF keeps 13 bits, one for each name numbered 0 to 12. Higher bits are dropped
    // without an error, unlike an enum value out of range. A new option needs both a name and a
    // wider mask.
    b.Set("Options", [](const T& t) { return int64_t(t.Options); },
          [](T& t, int64_t v) { t.Options = static_cast<uint16_t>(v & 0x1FFF); }, kTableOptions,
          {.Default = zvtoDefaultOptions});
    b.Set("PrintOptions", [](const T& t) { return int64_t(t.PrintOptions); },
          [](T& t, int64_t v) { t.PrintOptions = static_cast<uint8_t>(v & 0x0F); }, kPrintOptions,
          {.Default = zvtoHalftoneBorders | zvtoRowsSplit});
    intProp(b, "BestWidth", &T::BestWidth, &T::SetBestWidth, 0, false);
    intProp(b, "Color", &T::Color, &T::SetColor, int64_t{clWindow}, true);
    b.Enum("BackgroundStyle", [](const T& t) { return int64_t(t.GetBackgroundStyle()); },
           [](T& t, int64_t v) { t.SetBackgroundStyle(CheckedEnum<TZVItemBackgroundStyle>(v, zvbsCentered)); },
           kBackgroundStyles, {.Default = zvbsColor});
    b.Integer("HeadingRowCount", [](const T& t) { return int64_t(t.GetHeadingRowCount()); },
              [](T& t, int64_t v) { t.SetHeadingRowCount(static_cast<int32_t>(v)); }, {.Default = 0});
    // No default: the constructor's CR LF is always written.
    b.String("TextRowSeparator", &T::TextRowSeparator);
    b.String("TextColSeparator", &T::TextColSeparator);
    intProp(b, "BorderWidth", &T::BorderWidth, &T::SetBorderWidth, 0, false);
    intProp(b, "BorderColor", &T::BorderColor, &T::SetBorderColor, int64_t{clWindowText}, true);
    intProp(b, "BorderLightColor", &T::BorderLightColor, &T::SetBorderLightColor, int64_t{clBtnHighlight}, true);
    b.Enum("BorderStyle", [](const T& t) { return int64_t(t.BorderStyle); },
           [](T& t, int64_t v) { t.SetBorderStyle(CheckedEnum<TZVTableBorderStyle>(v, zvtbLoweredColor)); },
           kBorderStyles, {.Default = zvtbRaised});
    intProp(b, "BorderVSpacing", &T::BorderVSpacing, &T::SetBorderVSpacing, 2, false);
    intProp(b, "BorderHSpacing", &T::BorderHSpacing, &T::SetBorderHSpacing, 2, false);
    b.Object("VisibleBorders", [](const T& t) { return &t.VisibleBorders(); },
             [](const T& t) { return t.IsVisibleBordersStored(); });
    intProp(b, "CellBorderWidth", &T::CellBorderWidth, &T::SetCellBorderWidth, 0, false);
    intProp(b, "CellBorderColor", &T::CellBorderColor, &T::SetCellBorderColor, int64_t{clWindowText}, true);
    intProp(b, "CellBorderLightColor", &T::CellBorderLightColor, &T::SetCellBorderLightColor, int64_t{clBtnHighlight}, true);
    b.Integer("CellHPadding", [](const T& t) { return int64_t(t.CellHPadding); },
              [](T& t, int64_t v) { t.SetCellHPadding(static_cast<int32_t>(v)); },
              {.Stored = [](const T& t) { return t.IsCellHPaddingStored(); }});
    b.Integer("CellVPadding", [](const T& t) { return int64_t(t.CellVPadding); },
              [](T& t, int64_t v) { t.SetCellVPadding(static_cast<int32_t>(v)); },
              {.Stored = [](const T& t) { return t.IsCellVPaddingStored(); }});
    // Has no field of its own: reading it sets both paddings, and it comes after them in the list.
    // Paddings of 2 and 5 give 4 here, and a record that held this value as well would read back
    // as 4 and 4, so the three Stored tests have to agree on which properties are written.
    b.Integer("CellPadding", [](const T& t) { return int64_t(t.GetCellPadding()); },
              [](T& t, int64_t v) { t.SetCellPadding(static_cast<int32_t>(v)); },
              {.Default = 1, .Stored = [](const T& t) { return t.IsCellPaddingStored(); }});
    b.Enum("CellBorderStyle", [](const T& t) { return int64_t(t.CellBorderStyle); },
           [](T& t, int64_t v) { t.SetCellBorderStyle(CheckedEnum<TZVTableBorderStyle>(v, zvtbLoweredColor)); },
           kBorderStyles, {.Default = zvtbLowered});
    intProp(b, "VRuleWidth", &T::VRuleWidth, &T::SetVRuleWidth, 0, false);
    intProp(b, "VRuleColor", &T::VRuleColor, &T::SetVRuleColor, int64_t{clWindowText}, true);
    intProp(b, "HRuleWidth", &T::HRuleWidth, &T::SetHRuleWidth, 0, false);
    intProp(b, "HRuleColor", &T::HRuleColor, &T::SetHRuleColor, int64_t{clWindowText}, true);
    intProp(b, "CellVSpacing", &T::CellVSpacing, &T::SetCellVSpacing, 2, false);
    intProp(b, "CellHSpacing", &T::CellHSpacing, &T::SetCellHSpacing, 2, false);
    b.Boolean("VOutermostRule", [](const T& t) { return t.VOutermostRule; },
              [](T& t, int64_t v) { t.SetVOutermostRule(v != 0); }, {.Default = 0});
    b.Boolean("HOutermostRule", [](const T& t) { return t.HOutermostRule; },
              [](T& t, int64_t v) { t.SetHOutermostRule(v != 0); }, {.Default = 0});
    b.Defined(
        "BackgroundImg",
        [](TReader& r, T& t) {
          std::unique_ptr<TGraphic> g = ReadPictureValue(r);
          // The picture is copied because g is destroyed when this lambda ends.
          t.AssignBackgroundImage(g.get(), true);
        },
        [](TWriter& w, const T& t) { WritePictureValue(w, *t.GetBackgroundImage()); },
        [](const T& t) {
          return t.Background() && !t.Background()->IsPlainColor() && t.GetBackgroundImage() && PicturesInBody(&t);
        });
    return b.Build();
  }();
  return info;
}

// Looks the setter up by its published name, so the names passed by the setters below must match
// those in StaticClassInfo exactly.
void TZVTableItemInfo::ChangeIntProperty(const char* propName, int64_t value) {
  // Without an editor the change is final: the published setter runs again with the in-document bit
  // cleared and so writes its field.
  const uint16_t old = StateBits;
  StateBits &= ~zvtsInDocument;
  SetOrdPropByName(*this, propName, value);
  // Takes only the in-document bit from the old state, so any other bit that the setter changed
  // meanwhile stays changed. Putting all of old back would undo it.
  StateBits = static_cast<uint16_t>((StateBits & ~zvtsInDocument) | (old & zvtsInDocument));
  MarkChanged();
}

// In a document the field reference is not used: the value finds its field through the name, so
// both arguments must stand for the same property. The second pass, with the bit cleared, takes
// the other branch and ends the recursion.
void TZVTableItemInfo::SetIntProp(int32_t& field, const char* name, int32_t value) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty(name, value);
  else
    field = value;
}

// An enum field cannot be bound to the int32_t reference of SetIntProp, so this setter and the
// similar ones below repeat its pattern. In a document the value also passes through CheckedEnum
// on its way back here.
void TZVTableItemInfo::SetBorderStyle(TZVTableBorderStyle v) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty("BorderStyle", v);
  else
    BorderStyle = v;
}

void TZVTableItemInfo::SetCellBorderStyle(TZVTableBorderStyle v) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty("CellBorderStyle", v);
  else
    CellBorderStyle = v;
}

void TZVTableItemInfo::SetVOutermostRule(bool v) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty("VOutermostRule", v);
  else
    VOutermostRule = v;
}

void TZVTableItemInfo::SetHOutermostRule(bool v) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty("HOutermostRule", v);
  else
    HOutermostRule = v;
}

int32_t TZVTableItemInfo::GetCellPadding() const {
  // The mean of the two paddings, halves to the even neighbour.
  const int64_t sum = int64_t(CellHPadding) + CellVPadding;
  // 1 and 2 give 1.5 and so 2; 2 and 3 give 2.5 and so 2 again. This rests on the default rounding
  // mode, which nearbyint follows. The sum is made in 64 bits so that two large paddings cannot
  // overflow.
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / 2.0));
}

void TZVTableItemInfo::SetCellPadding(int32_t v) {
  if (StateBits & zvtsInDocument) {
    // Two changes by name, one for each property that has a field, so MarkChanged runs twice for
    // one call.
    ChangeIntProperty("CellHPadding", v);
    ChangeIntProperty("CellVPadding", v);
  } else {
    CellHPadding = CellVPadding = v;
  }
}

TGraphic* TZVTableItemInfo::GetBackgroundImage() const { return FBackground ? FBackground->GetGraphic() : nullptr; }

void TZVTableItemInfo::AssignBackgroundImage(TGraphic* graphic, bool copy) {
  // Also covers null on a table without a picture, as after a picture that could not be read: the
  // background then keeps the style that was read before it.
  if (graphic == GetBackgroundImage()) return;
  // A background is made only for a graphic that has something in it. Null with a background
  // already there goes on to AssignImage, which takes the old picture's place with nothing.
  if (!FBackground && graphic && !graphic->GetEmpty()) FBackground = std::make_unique<TZVBackground>(false);
  if (FBackground) {
    FBackground->AssignImage(graphic, FRows->MainZVData, copy);
    // A plain background is not kept: a null FBackground stands for it, and GetBackgroundStyle
    // answers zvbsColor in that case. Code that uses FBackground must test it again after this
    // call.
    if (FBackground->IsPlainColor()) FBackground.reset();
  }
}

TZVItemBackgroundStyle TZVTableItemInfo::GetBackgroundStyle() const {
  return FBackground ? FBackground->GetItemBackgroundStyle() : zvbsColor;
}

void TZVTableItemInfo::SetBackgroundStyle(TZVItemBackgroundStyle value) {
  if (value == GetBackgroundStyle()) return;
  // The object is left alone on this pass; ChangeIntProperty comes back to this method with the
  // bit cleared, and the lines below do the work then.
  if (StateBits & zvtsInDocument) {
    ChangeIntProperty("BackgroundStyle", value);
    return;
  }
  // The style may arrive before any picture, as it does in a record where "BackgroundStyle"
  // precedes "BackgroundImg", so it needs an object to hold it.
  if (!FBackground && value != zvbsColor) FBackground = std::make_unique<TZVBackground>(false);
  if (!FBackground) return;
  FBackground->SetItemBackgroundStyle(value);
  if (FBackground->IsPlainColor()) FBackground.reset();
}

} // namespace qzr
