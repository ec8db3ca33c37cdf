// List styles of the style sheet: marker fonts, list levels with their custom streamed marker texts and
// pictures, level collections and list styles with their ids, comparisons, scores, bullet recognition,
// the HTML list tags and CSS rules, and the INI form.
#include "document/style/ZVStyle.h"

#include "document/graphics/Graphics.h"
#include "platform/CodePages.h"
#include "platform/ComponentStreamIdents.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

namespace {

// The list type numbers do more than name values: GetDisplayName indexes its words with them,
// ListStyleTypeText counts upwards from zvlstDecimal, and LoadFromIni accepts 0 to
// zvlstUnicodeBullet. A new type in the middle would shift all three, as well as the numbers in
// saved INI files.
constexpr TIdentEntry kListTypes[] = {
    {0, "zvlstBullet"},    {1, "zvlstPicture"},    {2, "zvlstImageList"},   {3, "zvlstDecimal"},
    {4, "zvlstLowerAlpha"}, {5, "zvlstUpperAlpha"}, {6, "zvlstLowerRoman"}, {7, "zvlstUpperRoman"},
    {8, "zvlstImageListCounter"}, {9, "zvlstUnicodeBullet"}};
constexpr TIdentEntry kMarkerAlign[] = {{0, "zvmaLeft"}, {1, "zvmaRight"}, {2, "zvmaCenter"}};
constexpr TIdentEntry kLevelOptions[] = {{0, "zvloContinuous"}, {1, "zvloLevelReset"}, {2, "zvloLegalStyleNumbering"}};

// The streamed form leaves FormatString out when it equals this text, so changing it changes what
// a stream without the property means.
const UnicodeString kDefaultBullet = u"\u00B7";

// Writes two upper-case digits per byte, high half first, so 0xB7 becomes "B7". Looping over
// unsigned char keeps b >> 4 within 0 to 15, where a signed char could give a negative index.
AnsiString HexOfBytes(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  AnsiString r;
  for (unsigned char b : bytes) {
    r += hex[b >> 4];
    r += hex[b & 15];
  }
  return r;
}

// Writes four digits per UTF-16 unit, highest first: U+2022 becomes "2022". UnitsOfHex with digits
// set to 4 reads it back.
AnsiString HexOfUnits(std::u16string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  AnsiString r;
  for (char16_t c : text)
    for (int shift = 12; shift >= 0; shift -= 4) r += hex[(c >> shift) & 15];
  return r;
}

// Hexadecimal text back into bytes (digits per unit 2) or UTF-16 code units (4); malformed text raises.
std::u16string UnitsOfHex(std::u16string_view hex, int digits) {
  // A length that is a multiple of digits keeps the index of the inner loop inside the text. Empty
  // text passes and gives an empty result.
  if (hex.size() % static_cast<size_t>(digits) != 0) throw EReadError(u"Invalid hexadecimal text");
  std::u16string r;
  for (size_t i = 0; i < hex.size(); i += static_cast<size_t>(digits)) {
    unsigned v = 0;
    for (int k = 0; k < digits; ++k) {
      const int d = HexDigitValue(hex[i + static_cast<size_t>(k)]);
      if (d < 0) throw EReadError(u"Invalid hexadecimal text");
      // With four digits v reaches at most 0xFFFF, so the cast to char16_t below loses nothing.
      // "00B7" runs through 0, 0, 11 and 183.
      v = v * 16 + static_cast<unsigned>(d);
    }
    r += static_cast<char16_t>(v);
  }
  return r;
}

// Two digits give at most 0xFF per unit, so narrowing each unit to a char is lossless. Malformed
// text raises out of UnitsOfHex, and callers that must survive it catch the exception.
std::string BytesOfHex(std::u16string_view hex) {
  std::u16string units = UnitsOfHex(hex, 2);
  return std::string(units.begin(), units.end());
}

bool Has(uint8_t set, uint8_t mask) { return (set & mask) != 0; }

// Pictures are made through the host's hook when there is one.
std::unique_ptr<TGraphic> MakeGraphic(const UnicodeString& cls) {
  // The hook replaces the default maker entirely: a null from the hook is returned as it is,
  // without a second try. Callers therefore test the result for null.
  return CreateGraphicHook ? CreateGraphicHook(cls) : CreateGraphicDefault(cls);
}

} // namespace

// ----- TZVPicture ---------------------------------------------------------------------------------------------

const TClassInfo& TZVPicture::StaticClassInfo() {
  using T = TZVPicture;
  // The "Data" block holds one length byte, the class name in that many bytes, and then the
  // graphic's own stream up to the end. With a name of 7 letters, the image bytes start at offset
  // 8. Reader and writer must keep this layout in step.
  static const TClassInfo info =
      TClassBuilder<T>("TPicture")
          .Defined(
              "Data",
              [](TReader& r, T& p) {
                std::vector<uint8_t> data = r.ReadBinary();
                // The length byte and the name must both fit before the name is cut out. A length
                // of 7 needs at least 8 bytes; exactly 8 leaves an empty image part for
                // LoadFromBytes.
                if (data.empty() || data[0] + size_t{1} > data.size()) throw EReadError(u"Invalid picture data");
                const UnicodeString cls = AsciiToUtf16(std::string(data.begin() + 1, data.begin() + 1 + data[0]));
                std::unique_ptr<TGraphic> g = MakeGraphic(cls);
                if (!g) throw EReadError(Format(u"Unknown picture class %s", {cls}));
                // Loading goes into a local graphic first, so data that raises here leaves the
                // picture's present graphic in place.
                g->LoadFromBytes(std::span<const uint8_t>(data).subspan(1 + size_t{data[0]}));
                p.Graphic = std::move(g);
              },
              [](TWriter& w, const T& p) {
                w.WriteBinary([&](TWriter& wb) {
                  const std::string cls = Utf16ToUtf8(p.Graphic->ClassName());
                  // The length must fit in one byte, so the count and the copied name are both
                  // capped at 255. Capping only one of them would shift the start of the image
                  // bytes for the reader.
                  wb.Data().push_back(static_cast<uint8_t>(std::min<size_t>(cls.size(), 255)));
                  wb.Data().insert(wb.Data().end(), cls.begin(), cls.begin() + std::min<size_t>(cls.size(), 255));
                  TMemoryStream ms;
                  p.Graphic->SaveToStream(ms);
                  const std::vector<uint8_t> bytes = ms.ToBytes();
                  wb.Data().insert(wb.Data().end(), bytes.begin(), bytes.end());
                });
              },
              [](const T& p) { return p.Graphic != nullptr; })
          .Build();
  return info;
}

// Copies by a round trip through the stream: a new graphic of the same class loads what the old
// one saves. An unknown class or an Exception on the way gives null, so a caller has to treat null
// as "no picture" and not as an error report.
std::unique_ptr<TGraphic> TZVPicture::CopyGraphic(const TGraphic& g) {
  try {
    std::unique_ptr<TGraphic> copy = MakeGraphic(g.ClassName());
    if (!copy) return nullptr;
    TMemoryStream ms;
    g.SaveToStream(ms);
    const std::vector<uint8_t> bytes = ms.ToBytes();
    copy->LoadFromBytes(bytes);
    return copy;
  } catch (const Exception&) {
    return nullptr;
  }
}

void TZVPicture::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVPicture*>(&source);
  // The next line dereferences s, so this relies on AssignError not returning.
  if (!s) AssignError(&source);
  // The copy is finished before the old graphic is released, which keeps self-assignment sound. A
  // copy that fails leaves the picture without a graphic.
  Graphic = s->Graphic ? CopyGraphic(*s->Graphic) : nullptr;
}

// ----- TZVMarkerFont --------------------------------------------------------------------------------------------

const TClassInfo& TZVMarkerFont::StaticClassInfo() {
  using T = TZVMarkerFont;
  // Height is streamed only when it does not come out as 8 points. A height of -11 gives 8.25,
  // rounded to 8, and is left out.
  static const TClassInfo info =
      TClassBuilder<T>("TZVMarkerFont")
          .Integer("Charset", &T::Charset, {.Default = 1, .Idents = &CharsetIdents()})
          .Integer("Color", &T::Color, {.Default = clWindowText, .Idents = &ColorIdents()})
          .Integer("Height", &T::Height, {.Stored = [](const T& f) { return f.Size() != 8; }})
          .String("Name", &T::Name, {.Default = u"Arial"})
          .Integer("Orientation", &T::Orientation, {.Default = 0})
          .Enum("Pitch", &T::Pitch, FontPitchIdents(), {.Default = 0})
          .Set("Style", &T::Style, FontStyleIdents(), {.Default = 0})
          .Enum("Quality", &T::Quality, FontQualityIdents(), {.Default = 0})
          .Build();
  return info;
}

// Turns a height at 96 units per inch into points with the sign reversed: -16 gives 12, and a
// positive 16 gives -12. The negation is done in 64 bits because the negative of INT32_MIN does
// not fit in 32.
int32_t TZVMarkerFont::Size() const {
  return static_cast<int32_t>(std::clamp<int64_t>(-int64_t{MulDiv(Height, 72, 96)}, INT32_MIN, INT32_MAX));
}
// The inverse of Size up to rounding: 8 points are 10.67 units, rounded to 11 and stored as -11,
// which Size reads as 8 again.
void TZVMarkerFont::SetSize(int32_t points) { Height = -MulDiv(points, 96, 72); }

// Orientation, Pitch and Quality are not looked at, here or in SameAs, so fonts that differ only
// in those count as equal when levels are compared.
bool TZVMarkerFont::IsDefault() const {
  return Size() == 8 && Color == clWindowText && Charset == 1 && Style == 0 && AnsiSameText(Name, u"Arial");
}

bool TZVMarkerFont::SameAs(const TZVMarkerFont& o) const {
  return Height == o.Height && Style == o.Style && Color == o.Color && Charset == o.Charset &&
         AnsiSameText(Name, o.Name);
}

void TZVMarkerFont::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVMarkerFont*>(&source);
  if (!s) AssignError(&source);
  Charset = s->Charset;
  Color = s->Color;
  Height = s->Height;
  Name = s->Name;
  Orientation = s->Orientation;
  Pitch = s->Pitch;
  Style = s->Style;
  Quality = s->Quality;
}

TZVFontTagInfo TZVMarkerFont::TagInfo() const {
  TZVFontTagInfo t;
  t.Size = Size();
  // The height goes out as a magnitude, while Size keeps the sign that follows from Height.
  t.Height = Height < 0 ? -Height : Height;
  t.Color = Color;
  t.FontName = Name;
  t.Style = Style;
  return t;
}

// The six comma-separated fields have no labels; FromText reads them by position, so their order
// is part of the INI format. A colour without an identifier is written as "$" and eight
// hexadecimal digits.
UnicodeString TZVMarkerFont::ToText() const {
  std::string color;
  if (!ColorIdents().ValueToIdent(Color, color)) color = "$" + AnsiIntToHex(Color, 8);
  return Format(u"%s,%d,%s,%d,%s,%d",
                {Name, Height, FontStyleToLetters(Style), Pitch, AsciiToUtf16(color), static_cast<int>(Charset)});
}

// Fields missing at the end keep the font's present values, so a short text changes only the
// leading fields. An empty text still yields one empty part and would clear Name; LoadFromIni
// avoids that by calling this only for non-empty text.
void TZVMarkerFont::FromText(std::u16string_view text) {
  std::vector<std::u16string_view> parts;
  for (size_t start = 0;;) {
    size_t comma = text.find(u',', start);
    parts.push_back(text.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start));
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  // Passing the field through an in-memory INI file gives it the same integer parsing as other INI
  // values, with def as the result for text that is no number.
  auto toInt = [](std::u16string_view v, int32_t def) {
    TMemIniFile ini;
    ini.WriteString(u"x", u"v", v);
    return ini.ReadInteger(u"x", u"v", def);
  };
  if (parts.size() > 0) Name = UnicodeString(parts[0]);
  if (parts.size() > 1) Height = toInt(parts[1], Height);
  if (parts.size() > 2) Style = LettersToFontStyle(parts[2]);
  // Pitch has only the values 0 to 2, so a larger or negative number from the file is pulled into
  // that range.
  if (parts.size() > 3) Pitch = std::clamp(toInt(parts[3], Pitch), 0, 2);
  if (parts.size() > 4) {
    int64_t v;
    // The identifier is tried first and v is read only when that succeeds. Other text is taken as
    // a number, which covers the "$" form written by ToText.
    if (ColorIdents().IdentToValue(Utf16ToUtf8(parts[4]), v)) Color = static_cast<TColor>(v);
    else Color = toInt(parts[4], Color);
  }
  if (parts.size() > 5) Charset = static_cast<uint8_t>(toInt(parts[5], Charset));
}

// ----- TZVListLevel ----------------------------------------------------------------------------------------------

const TClassInfo& TZVListLevel::StaticClassInfo() {
  using T = TZVListLevel;
  // The tables are static like the class info built from them, so a reference it keeps stays
  // valid.
  static const TIdentTable types{kListTypes}, align{kMarkerAlign}, options{kLevelOptions};
  // Reading Font or Picture calls a getter that creates the object, while the stored tests look at
  // the raw pointers and so create nothing. FormatString is written twice, first in the ANSI code
  // page and then as UTF-16 units. On reading, the later "FormatStringCodeW" overwrites the
  // earlier value and restores characters the code page cannot hold, so their order matters.
  static const TClassInfo info =
      TClassBuilder<T>("TZVListLevel", &TCollectionItem::StaticClassInfo())
          .Enum("ListType", &T::ListType, types, {.Default = zvlstBullet})
          .Integer("StartFrom", &T::StartFrom, {.Default = 1})
          .Integer("ImageIndex", &T::ImageIndex, {.Default = 0})
          .Integer("LeftIndent", &T::LeftIndent, {.Default = 0})
          .Integer("FirstIndent", &T::FirstIndent, {.Default = 10})
          .Integer("MarkerIndent", &T::MarkerIndent, {.Default = 0})
          .Enum("MarkerAlignment", &T::MarkerAlignment, align, {.Default = zvmaLeft})
          .Object("Picture", [](const T& l) { return const_cast<T&>(l).PictureObject(); },
                  [](const T& l) { return l.FPicture != nullptr; })
          .Object("Font", [](const T& l) { return const_cast<T&>(l).Font(); },
                  [](const T& l) { return l.FFont != nullptr; })
          .Set("Options", &T::Options, options, {.Default = zvloContinuous | zvloLevelReset})
          .Defined(
              "ILTag", [](TReader& r, T& l) { l.ImageListTag = r.ReadInteger(); },
              [](TWriter& w, const T& l) { w.WriteInteger(l.ImageListTag); },
              [](const T& l) { return l.ImageListTag != 0; })
          .Defined(
              "FormatStringWCode", [](TReader& r, T& l) { l.FormatStringW = UnitsOfHex(r.ReadString(), 4); },
              [](TWriter& w, const T& l) { w.WriteRawString(HexOfUnits(l.FormatStringW)); },
              [](const T& l) { return !l.FormatStringW.empty(); })
          .Defined(
              "FormatStringCode",
              [](TReader& r, T& l) { l.FormatString = CodePageToUnicode(BytesOfHex(r.ReadString()), GetACP()); },
              [](TWriter& w, const T& l) { w.WriteRawString(HexOfBytes(UnicodeToCodePage(l.FormatString, GetACP()))); },
              [](const T& l) { return l.FormatString != kDefaultBullet; })
          .Defined(
              "FormatStringCodeW", [](TReader& r, T& l) { l.FormatString = UnitsOfHex(r.ReadString(), 4); },
              [](TWriter& w, const T& l) { w.WriteRawString(HexOfUnits(l.FormatString)); },
              [](const T& l) { return l.FormatString != kDefaultBullet; })
          .Build();
  return info;
}

// Creates the font on first use. A null FFont stands for the default font, and FontsSame treats
// the two alike. Once created, though, the font is written to the stream and the INI file, so code
// that only inspects a level should read FFont instead.
TZVMarkerFont* TZVListLevel::Font() {
  if (!FFont) FFont = std::make_unique<TZVMarkerFont>();
  return FFont.get();
}

// Null removes the font. The level's own font is skipped because assigning it to itself would
// change nothing.
void TZVListLevel::SetFont(const TZVMarkerFont* font) {
  if (!font) {
    FFont.reset();
    return;
  }
  if (font != FFont.get()) Font()->Assign(*font);
}

// The object made here may still have a null Graphic, so its existence alone does not mean that
// there is an image.
TZVPicture* TZVListLevel::PictureObject() {
  if (!FPicture) FPicture = std::make_unique<TZVPicture>();
  return FPicture.get();
}

void TZVListLevel::SetPicture(const TGraphic* graphic) {
  // A null or empty graphic removes the whole picture object, so nothing is streamed for it.
  if (!graphic || graphic->GetEmpty()) {
    FPicture.reset();
    return;
  }
  // Passing in the level's own graphic is a no-op and saves a needless trip through the stream.
  if (graphic == Picture()) return;
  PictureObject()->Graphic = TZVPicture::CopyGraphic(*graphic);
  // CopyGraphic returns null for a graphic it cannot rebuild, hence the test before transparency
  // is switched on.
  if (FPicture->Graphic) FPicture->Graphic->SetTransparent(true);
}

void TZVListLevel::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVListLevel*>(&source);
  if (!s) AssignError(&source);
  ListType = s->ListType;
  StartFrom = s->StartFrom;
  ImageListTag = s->ImageListTag;
  ImageIndex = s->ImageIndex;
  FormatString = s->FormatString;
  FormatStringW = s->FormatStringW;
  LeftIndent = s->LeftIndent;
  FirstIndent = s->FirstIndent;
  MarkerIndent = s->MarkerIndent;
  MarkerAlignment = s->MarkerAlignment;
  SetPicture(s->Picture());
  // The raw pointer is passed, not Font(), so the source does not gain a font object and a missing
  // font stays missing in the copy.
  SetFont(s->FFont.get());
  Options = s->Options;
}

UnicodeString TZVListLevel::GetDisplayName() const {
  static const char16_t* const words[] = {u"bullet", u"pic",   u"image-list", u"1,2,3",           u"a,b,c",
                                          u"A,B,C",  u"i,ii,iii", u"I,II,III", u"image-list counter", u"unicode bullet"};
  // The bound check keeps an unknown type from reading past the words. The numbers are left,
  // marker and first indent: a bullet with LeftIndent 24, MarkerIndent 0 and FirstIndent 10 reads
  // "bullet 24/0/10".
  return Format(u"%s %d/%d/%d", {UnicodeString(ListType <= zvlstUnicodeBullet ? words[ListType] : u"?"), LeftIndent,
                                 MarkerIndent, FirstIndent});
}

namespace {
// A missing font equals a default one, so a level whose font was merely created by Font() still
// matches an untouched level. After the first test at most one side can be null, and that makes
// the fonts different.
bool FontsSame(const TZVMarkerFont* a, const TZVMarkerFont* b) {
  const bool aDef = !a || a->IsDefault(), bDef = !b || b->IsDefault();
  if (aDef && bDef) return true;
  return a && b && a->SameAs(*b);
}

// Two empty pictures are the same, and one empty picture differs from any other. Class and size
// are compared first because saving both graphics to compare their bytes is the costly step.
bool PicturesSame(const TGraphic* a, const TGraphic* b) {
  const bool aEmpty = !a || a->GetEmpty(), bEmpty = !b || b->GetEmpty();
  if (aEmpty || bEmpty) return aEmpty && bEmpty;
  if (a->ClassName() != b->ClassName() || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight())
    return false;
  TMemoryStream ma, mb;
  a->SaveToStream(ma);
  b->SaveToStream(mb);
  return ma.ToBytes() == mb.ToBytes();
}
} // namespace

// StartFrom matters only for counted levels; on a bullet or picture level it has no effect on the
// result. ListType is already known to be equal at that point, so testing IsCounted on one side is
// enough.
bool TZVListLevel::SameAs(const TZVListLevel& o) const {
  return ListType == o.ListType && (!IsCounted() || StartFrom == o.StartFrom) && ImageListTag == o.ImageListTag &&
         ImageIndex == o.ImageIndex && FormatString == o.FormatString && FormatStringW == o.FormatStringW &&
         LeftIndent == o.LeftIndent && FirstIndent == o.FirstIndent && MarkerIndent == o.MarkerIndent &&
         MarkerAlignment == o.MarkerAlignment && FontsSame(FFont.get(), o.FFont.get()) && Options == o.Options &&
         PicturesSame(Picture(), o.Picture());
}

// An equal list type outweighs everything else together: StartFrom and the eleven tests below add
// up to 1200, against 5000 for the type. Identical levels score 6200. Unlike SameAs, this compares
// StartFrom for uncounted levels too.
int32_t TZVListLevel::SimilarityValue(const TZVListLevel& o) const {
  int32_t r = 0;
  if (ListType == o.ListType) r += 5000;
  if (StartFrom == o.StartFrom) r += 100;
  for (bool same : {ImageListTag == o.ImageListTag, ImageIndex == o.ImageIndex, FormatString == o.FormatString,
                    FormatStringW == o.FormatStringW, LeftIndent == o.LeftIndent, FirstIndent == o.FirstIndent,
                    MarkerIndent == o.MarkerIndent, MarkerAlignment == o.MarkerAlignment, Options == o.Options,
                    FontsSame(FFont.get(), o.FFont.get()), PicturesSame(Picture(), o.Picture())})
    if (same) r += 100;
  return r;
}

// Returns 1 for a disc, 2 for a circle, 3 for a square and 0 for anything else. Only a marker of
// exactly one UTF-16 unit qualifies, so empty text, longer text and surrogate pairs give 0. The
// method is not const because Font() may create the font.
int TZVListLevel::BulletKind() {
  const UnicodeString& text = ListType == zvlstBullet ? FormatString : FormatStringW;
  if ((ListType != zvlstBullet && ListType != zvlstUnicodeBullet) || text.size() != 1) return 0;
  const char16_t ch = text[0];
  const UnicodeString& name = Font()->Name;
  const bool symbol = AnsiSameText(name, u"Symbol"), wingdings = AnsiSameText(name, u"Wingdings");
  // In ordinary fonts the character itself shows its shape. In Symbol and Wingdings the same code
  // draws another glyph, so these two are matched by byte below.
  if (!symbol && !wingdings) {
    static const std::u16string_view disc = u"\u00B7\u2022\u2219\u25CF\u2B24\u2B2C\u2B2E";
    static const std::u16string_view circle = u"oO\u25EF\u25E6\u25CB\u2B2D\u2B2F\u2B55\u2B58";
    static const std::u16string_view square = u"\u2B1B\u2B1D\u25A0\u25AA\u25AC\u25AE\u25FC\u25FE";
    if (disc.find(ch) != std::u16string_view::npos) return 1;
    if (square.find(ch) != std::u16string_view::npos) return 3;
    if (circle.find(ch) != std::u16string_view::npos) return 2;
    return 0;
  }
  std::string code;
  // Symbol fonts are also addressed through U+F000 to U+F0FF, where the low byte is the glyph
  // code: U+F0B7 becomes 0xB7, a disc in Symbol. Other characters go through the ANSI code page,
  // and one that does not become a single byte gives 0.
  if (ch >= 0xF000 && ch <= 0xF0FF) code = std::string(1, static_cast<char>(ch & 0xFF));
  else code = UnicodeToCodePage(std::u16string_view(&ch, 1), GetACP());
  if (code.size() != 1) return 0;
  // The cast to unsigned is needed where char is signed, since 0xB7 would otherwise be negative
  // and match none of the codes.
  const auto b = static_cast<uint8_t>(code[0]);
  if (symbol) return b == 0xB7 ? 1 : 0;
  for (uint8_t d : {0x6C, 0xAD, 0xAE})
    if (b == d) return 1;
  for (uint8_t s : {0x6E, 0xA7})
    if (b == s) return 3;
  for (uint8_t c : {0x6D, 0xA1, 0xA2, 0xA3, 0xA6})
    if (b == c) return 2;
  return 0;
}

bool TZVListLevel::IsDiscBullet() { return BulletKind() == 1; }
bool TZVListLevel::IsCircleBullet() { return BulletKind() == 2; }
bool TZVListLevel::IsSquareBullet() { return BulletKind() == 3; }

// Places the first line at the marker and the other lines at LeftIndent. With MarkerIndent 0 and
// LeftIndent 24, d is -24: the padding of 24 carries the body and the negative text-indent pulls
// the first line back. With MarkerIndent 30 and LeftIndent 24, d is 6 and no padding is needed.
AnsiString TZVListLevel::GetIndentCss(const TZVStyle& sheet) const {
  const int64_t d = int64_t{MarkerIndent} - LeftIndent;
  auto css = [&](int64_t v) {
    return sheet.LengthToCss(static_cast<TZVStyleLength>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
  };
  if (d >= 0) return "text-indent: " + css(d) + "; margin-left: " + css(LeftIndent) + ";";
  return "text-indent: " + css(d) + "; padding-left: " + css(-d) + "; margin-left: " + css(MarkerIndent) + ";";
}

// The result starts with a space so that GetListCss can append it directly; it is empty for types
// without a CSS counterpart.
AnsiString TZVListLevel::ListStyleTypeText() {
  static const char* const counted[] = {"decimal", "lower-alpha", "upper-alpha", "lower-roman", "upper-roman"};
  const char* name = nullptr;
  if (ListType == zvlstBullet || ListType == zvlstUnicodeBullet) {
    const int kind = BulletKind();
    name = kind == 1 ? "disc" : kind == 3 ? "square" : kind == 2 ? "circle" : nullptr;
  } else if (HasNumberText()) {
    // The index is valid only while HasNumberText holds for just the five types from zvlstDecimal
    // to zvlstUpperRoman, in the order of the names above.
    name = counted[ListType - zvlstDecimal];
  }
  return name ? AnsiString(" list-style-type: ") + name + ";" : AnsiString();
}

// The margins of nested HTML lists add up, so each level gives only its distance from the level
// before. With left indents of 24 and 48, the second level gets 24. The first level, or one
// outside a level collection, measures from 0.
AnsiString TZVListLevel::GetListCss(const TZVStyle& sheet) {
  int64_t prev = 0;
  if (const TZVListLevelCollection* levels = Levels(); levels && Index() > 0) prev = levels->Level(Index() - 1)->LeftIndent;
  auto css = [&](int64_t v) {
    return sheet.LengthToCss(static_cast<TZVStyleLength>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
  };
  // A marker at or to the right of the text edge cannot hang in the margin, so it is put inside
  // the first line.
  if (MarkerIndent >= LeftIndent)
    return "text-indent: " + css(int64_t{MarkerIndent} - LeftIndent) + "; margin-left: " + css(LeftIndent - prev) +
           "; list-style-position: inside;" + ListStyleTypeText();
  return "text-indent: " + css(FirstIndent) + "; margin-left: " + css(LeftIndent - prev) +
         "; list-style-position: outside;" + ListStyleTypeText();
}

void TZVListLevel::WriteHtmlOpen(TStream& stream, bool useCss, const std::vector<AnsiString>* rules,
                                 TZVSaveOptions options, const TZVStyle& sheet) {
  AnsiString attr, type;
  if (useCss) {
    // The rule text is the lookup key: its position in rules is the class number that
    // TZVListInfo::WriteCss used for ".list". Both sides must build the text with GetListCss and
    // an equivalent sheet, otherwise the lookup fails and the rule goes inline.
    const AnsiString rule = GetListCss(sheet);
    int n = -1;
    if (rules)
      for (size_t i = 0; i < rules->size(); ++i)
        if ((*rules)[i] == rule) {
          n = static_cast<int>(i);
          break;
        }
    if (n < 0) {
      attr = "style=\"" + rule + "\"";
    } else {
      attr = "class=" + XhtmlQuoteValue("list" + AnsiIntToStr(n), options);
      // LibreOffice takes no list type from a class rule and would number letters and roman numerals as
      // 1., 2., 3.: their type stands in the list's own style as well.
      const AnsiString listType = ListStyleTypeText();
      // Decimal is not repeated here because it is what an ol element shows anyway. The substr(1)
      // below drops the leading space of the CSS text.
      if (!listType.empty() && (ListType == zvlstLowerAlpha || ListType == zvlstUpperAlpha ||
                                ListType == zvlstLowerRoman || ListType == zvlstUpperRoman))
        attr += " style=\"" + listType.substr(1) + "\"";
    }
  } else {
    // Without CSS the old type attribute carries the marker. Decimal lists, pictures and
    // unrecognised bullets write no attribute and get the browser's default for the element.
    const char* name = nullptr;
    switch (ListType) {
    case zvlstLowerAlpha: name = "a"; break;
    case zvlstUpperAlpha: name = "A"; break;
    case zvlstLowerRoman: name = "i"; break;
    case zvlstUpperRoman: name = "I"; break;
    case zvlstBullet:
    case zvlstUnicodeBullet: {
      const int kind = BulletKind();
      name = kind == 1 ? "disc" : kind == 3 ? "square" : kind == 2 ? "circle" : nullptr;
      break;
    }
    default: break;
    }
    if (name) type = AnsiString("type=\"") + name + "\"";
  }
  AnsiString text = type;
  if (!attr.empty()) text = text.empty() ? attr : text + " " + attr;
  if (!text.empty()) text = " " + text;
  StyleWriteStringToStream(stream, (IsCounted() ? "<ol" : "<ul") + text + ">");
}

// Chooses the tag by the same test as WriteHtmlOpen, so ListType must not change between the two
// calls.
void TZVListLevel::WriteHtmlClose(TStream& stream) const { StyleWriteStringToStream(stream, IsCounted() ? "</ol>" : "</ul>"); }

void TZVListLevel::ConvertToDifferentUnits(TZVStyleUnits units, const TZVStyle* sheet) {
  auto conv = [&](TZVStyleLength v) {
    return sheet ? sheet->LengthToDifferentUnits(v, units) : TZVStyle::ClassLengthToDifferentUnits(v, units);
  };
  LeftIndent = conv(LeftIndent);
  FirstIndent = conv(FirstIndent);
  MarkerIndent = conv(MarkerIndent);
}

// Gives null when the level is in no collection or in one of another kind; GetListCss checks for
// that.
TZVListLevelCollection* TZVListLevel::Levels() const { return dynamic_cast<TZVListLevelCollection*>(Collection()); }

// Values equal to the default are left out, so the defaults here must match those in LoadFromIni,
// such as 10 for FirstIndent.
void TZVListLevel::SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const {
  auto key = [&](const char16_t* k) { return IniKey(keyFormat, k); };
  WriteIntIfNotDefault(ini, section, key(u"ListType"), 0, ListType);
  WriteIntIfNotDefault(ini, section, key(u"ImageIndex"), 0, ImageIndex);
  // Written even when it is the default bullet, because LoadFromIni reads a missing key as empty
  // text.
  ini.WriteString(section, key(u"FormatString"), FormatString);
  WriteIntIfNotDefault(ini, section, key(u"LeftIndent"), 0, LeftIndent);
  WriteIntIfNotDefault(ini, section, key(u"FirstIndent"), 10, FirstIndent);
  WriteIntIfNotDefault(ini, section, key(u"MarkerIndent"), 0, MarkerIndent);
  WriteIntIfNotDefault(ini, section, key(u"MarkerAlignment"), 0, MarkerAlignment);
  if (HasPicture()) {
    ini.WriteString(section, key(u"GraphicClass"), Picture()->ClassName());
    TMemoryStream ms;
    Picture()->SaveToStream(ms);
    const std::vector<uint8_t> bytes = ms.ToBytes();
    WriteLongIniString(ini, section, key(u"Picture"),
                       AsciiToUtf16(HexOfBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))));
  }
  if (FFont) ini.WriteString(section, key(u"Font"), FFont->ToText());
  WriteBoolIfNotDefault(ini, section, key(u"Continuous"), true, Has(Options, zvloContinuous));
  WriteBoolIfNotDefault(ini, section, key(u"LevelReset"), true, Has(Options, zvloLevelReset));
  if (!FormatStringW.empty()) {
    std::string bytes;
    // Each unit is stored low byte first, so U+2022 becomes "2220". This differs from the streamed
    // "FormatStringWCode", which writes "2022"; the two forms are not interchangeable.
    for (char16_t c : FormatStringW) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    ini.WriteString(section, key(u"FormatStringW"), AsciiToUtf16(HexOfBytes(bytes)));
  }
}

void TZVListLevel::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  auto key = [&](const char16_t* k) { return IniKey(keyFormat, k); };
  const int32_t type = ini.ReadInteger(section, key(u"ListType"), 0);
  // Numbers outside the known types fall back to a bullet, which keeps later uses of ListType as
  // an index in range.
  ListType = type >= 0 && type <= zvlstUnicodeBullet ? static_cast<TZVListType>(type) : zvlstBullet;
  ImageIndex = ini.ReadInteger(section, key(u"ImageIndex"), 0);
  FormatString = ini.ReadString(section, key(u"FormatString"), u"");
  LeftIndent = ini.ReadInteger(section, key(u"LeftIndent"), 0);
  FirstIndent = ini.ReadInteger(section, key(u"FirstIndent"), 10);
  MarkerIndent = ini.ReadInteger(section, key(u"MarkerIndent"), 0);
  const int32_t align = ini.ReadInteger(section, key(u"MarkerAlignment"), 0);
  MarkerAlignment = align >= 0 && align <= zvmaCenter ? static_cast<TZVMarkerAlignment>(align) : zvmaLeft;
  // Dropping the old picture first means a section without a graphic class leaves the level
  // without a picture, not with its former one.
  FPicture.reset();
  const UnicodeString cls = ini.ReadString(section, key(u"GraphicClass"), u"");
  if (!cls.empty()) {
    try {
      std::unique_ptr<TGraphic> g = MakeGraphic(cls);
      if (g) {
        // Malformed hexadecimal text raises here and is caught below, so a damaged picture does
        // not stop the rest of the level from loading.
        const std::string bytes = BytesOfHex(ReadLongIniString(ini, section, key(u"Picture")));
        g->LoadFromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        PictureObject()->Graphic = std::move(g);
      }
    } catch (const Exception&) {
      FPicture.reset(); // a picture that cannot be loaded leaves the level without one
    }
  }
  const UnicodeString font = ini.ReadString(section, key(u"Font"), u"");
  if (font.empty()) FFont.reset();
  else Font()->FromText(font);
  Options = 0;
  if (ReadIniBool(ini, section, key(u"Continuous"), true)) Options |= zvloContinuous;
  if (ReadIniBool(ini, section, key(u"LevelReset"), true)) Options |= zvloLevelReset;
  FormatStringW.clear();
  try {
    const std::string bytes = BytesOfHex(ini.ReadString(section, key(u"FormatStringW"), u""));
    // The condition i + 1 < size ignores an odd byte at the end. The casts to uint8_t stop a
    // signed char from spreading its sign into the other half: "2220" gives 0x22 | 0x20 << 8,
    // which is 0x2022.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      FormatStringW += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  } catch (const Exception&) {
    FormatStringW.clear();
  }
}

// ----- TZVListLevelCollection ------------------------------------------------------------------------------------

TZVListLevelCollection::TZVListLevelCollection(TZVListInfo* owner) : TCollection(owner), FList(owner) {}

void TZVListLevelCollection::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVListLevelCollection*>(&source);
  if (!s) AssignError(&source);
  // Without this test, Clear would destroy the levels that are about to be copied.
  if (s == this) return;
  Clear();
  for (int i = 0; i < s->Count(); ++i) AddLevel()->Assign(*s->Level(i));
}

// Levels are compared by position, so the same levels in another order are different.
bool TZVListLevelCollection::SameAs(const TZVListLevelCollection& o) const {
  if (Count() != o.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Level(i)->SameAs(*o.Level(i))) return false;
  return true;
}

// ----- TZVListInfo ----------------------------------------------------------------------------------------------

TZVListInfo::TZVListInfo(TCollection* collection)
    : TCustomZVInfo(collection), FLevels(std::make_unique<TZVListLevelCollection>(this)) {
  StyleName = u"List Style";
}

const TClassInfo& TZVListInfo::StaticClassInfo() {
  using T = TZVListInfo;
  // "LstID" has no stored test and goes through ListId(), so streaming a style that has no id yet
  // gives it one.
  static const TClassInfo info =
      TClassBuilder<T>("TZVListInfo", &TCustomZVInfo::StaticClassInfo())
          .Collection("Levels", &T::Levels)
          .Boolean("OneLevelPreview", &T::OneLevelPreview, {.Default = 0})
          .Defined(
              "LstID", [](TReader& r, T& l) { l.FListId = r.ReadInteger(); },
              [](TWriter& w, const T& l) { w.WriteInteger(l.ListId()); })
          .Build();
  return info;
}

// Zero means that no id has been drawn. The first call draws one and keeps it, and the loop
// repeats in case the random number is itself 0. Comparing or scoring styles by id therefore also
// fixes their ids.
int32_t TZVListInfo::ListId() const {
  while (FListId == 0) FListId = ZVStyleRandom(0x7FFFFFFF);
  return FListId;
}

void TZVListInfo::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TZVListInfo*>(&source)) {
    FLevels->Assign(*s->FLevels);
    OneLevelPreview = s->OneLevelPreview;
    // The id is copied only into a style whose collection asks for it through AssignListIds;
    // otherwise the copy keeps its own id and remains a separate list.
    if (const auto* infos = dynamic_cast<const TZVListInfos*>(Collection()); infos && infos->AssignListIds)
      FListId = s->FListId;
  }
  TCustomZVInfo::Assign(source);
}

// The cheap tests come before the level comparison. Unless ignoreId is set the ids must match too,
// and ListId() draws them where they are missing. The unnamed parameter has no influence.
bool TZVListInfo::IsEqual(const TCustomZVInfo& other, bool, bool ignoreId) const {
  const auto* o = dynamic_cast<const TZVListInfo*>(&other);
  if (!o) return false;
  if (OneLevelPreview != o->OneLevelPreview || FLevels->Count() != o->FLevels->Count()) return false;
  if (!ignoreId && ListId() != o->ListId()) return false;
  return FLevels->SameAs(*o->FLevels);
}

// Merging requires equal ids, so two lists that merely look alike are not joined. FindOrAdd, in
// contrast, ignores ids.
bool TZVListInfo::IsEqualForMerge(const TCustomZVInfo& existing, const TZVIntegerList&) const {
  return IsEqual(existing, true, false);
}

// Levels are scored pairwise, and each level without a partner costs 100. Three levels against
// one, with the first pair identical, the same preview flag and different ids, give 100 + 6200 -
// 200 = 6100.
int32_t TZVListInfo::SimilarityValue(const TCustomZVInfo& other) const {
  const auto* o = dynamic_cast<const TZVListInfo*>(&other);
  if (!o) return 0;
  int64_t r = 0;
  if (ListId() == o->ListId()) r += 50;
  if (OneLevelPreview == o->OneLevelPreview) r += 100;
  const int n = std::min(FLevels->Count(), o->FLevels->Count());
  for (int i = 0; i < n; ++i) r += FLevels->Level(i)->SimilarityValue(*o->FLevels->Level(i));
  r -= 100 * int64_t{std::max(FLevels->Count(), o->FLevels->Count()) - n};
  return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

void TZVListInfo::ConvertToDifferentUnits(TZVStyleUnits units) {
  for (int i = 0; i < FLevels->Count(); ++i) FLevels->Level(i)->ConvertToDifferentUnits(units, GetZVStyle());
}

// False for a style without levels, while AllLevelsCounted is true for one; callers that need a
// real counted list should ask both.
bool TZVListInfo::HasCountedLevel() const {
  for (int i = 0; i < FLevels->Count(); ++i)
    if (FLevels->Level(i)->IsCounted()) return true;
  return false;
}

bool TZVListInfo::AllLevelsCounted() const {
  for (int i = 0; i < FLevels->Count(); ++i)
    if (!FLevels->Level(i)->IsCounted()) return false;
  return true;
}

bool TZVListInfo::HasNumberTextLevel() const {
  for (int i = 0; i < FLevels->Count(); ++i)
    if (FLevels->Level(i)->HasNumberText()) return true;
  return false;
}

void TZVListInfo::WriteCss(TStream* stream, std::vector<AnsiString>& rules, std::string_view title, int& ruleNo,
                           uint8_t cssOptions) {
  const TZVStyle* sheet = GetZVStyle();
  const TZVStyle& s = sheet ? *sheet : DefaultPixelSheet();
  // Bit 0x20 selects between two separate sets of rules: ".bullet" for the marker text itself, or
  // ".list" for the list elements.
  const bool spans = (cssOptions & 0x20) != 0;
  for (int i = 0; i < FLevels->Count(); ++i) {
    TZVListLevel& level = *FLevels->Level(i);
    AnsiString rule;
    if (spans) {
      if (!level.MarkerIsText()) continue;
      rule = EncodeTextUtf8OrCodePage(CssMarkerFontText(level.Font()->TagInfo(), true), (cssOptions & 0x08) != 0, 0);
      // This is the distance from the marker to the text of the first line, used as the least
      // width of the marker box. Indents of 24 left, 10 first and 0 marker give 34. The sum is
      // kept in 64 bits because three 32-bit indents can overflow.
      const int64_t sum = int64_t{level.LeftIndent} + level.FirstIndent - level.MarkerIndent;
      // The box resets text-indent because that property is inherited and would shift the marker a
      // second time inside the inline block. A distance of zero or less gets no box.
      if (sum > 0)
        rule += " display: inline-block; text-indent: " + s.LengthToCss(0) + "; min-width: " +
                s.LengthToCss(static_cast<TZVStyleLength>(std::min<int64_t>(sum, INT32_MAX))) + ";";
    } else {
      rule = level.GetListCss(s);
    }
    // Levels with the same rule share one class. This also keeps the rules unique, so a search by
    // text finds a single number.
    if (std::find(rules.begin(), rules.end(), rule) != rules.end()) continue;
    // The rule is recorded before the stream is tested, so a call without a stream still fills the
    // list that WriteHtmlOpen searches.
    rules.push_back(rule);
    if (!stream) continue;
    // The title is written just before the first rule, so a sheet without rules gets no title
    // either.
    if (ruleNo == 0) StyleWriteLineToStream(*stream, title);
    const AnsiString line = (spans ? ".bullet" : ".list") + AnsiIntToStr(ruleNo) + " {" + rule + "}";
    StyleWriteLineToStream(*stream, line);
    ++ruleNo;
  }
}

void TZVListInfo::SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const {
  SaveBaseToIni(ini, section, keyFormat);
  WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"LevelsCount"), 0, FLevels->Count());
  WriteBoolIfNotDefault(ini, section, IniKey(keyFormat, u"OneLevelPreview"), false, OneLevelPreview);
  // The raw field is saved, not ListId(), so saving does not draw an id; a style without one
  // simply has no key.
  WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"ListId"), 0, FListId);
  const UnicodeString prefix = IniKey(keyFormat, u"");
  // The property name goes in at %s and the level number follows it, so ListType of level 2 ends
  // in "LvlListType2". LoadFromIni has to build the same key format.
  for (int i = 0; i < FLevels->Count(); ++i)
    FLevels->Level(i)->SaveToIni(ini, section, prefix + u"Lvl%s" + IntToStr(i));
}

void TZVListInfo::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  LoadBaseFromIni(ini, section, keyFormat, u"List Style");
  OneLevelPreview = ReadIniBool(ini, section, IniKey(keyFormat, u"OneLevelPreview"), false);
  FListId = ini.ReadInteger(section, IniKey(keyFormat, u"ListId"), 0);
  // A count from the file is bounded by the levels that are there: no absurd allocation.
  const int32_t count = std::clamp(ini.ReadInteger(section, IniKey(keyFormat, u"LevelsCount"), 0), 0, 4096);
  const UnicodeString prefix = IniKey(keyFormat, u"");
  // The old levels go first, since the loop below only appends.
  FLevels->Clear();
  for (int32_t i = 0; i < count; ++i) FLevels->AddLevel()->LoadFromIni(ini, section, prefix + u"Lvl%s" + IntToStr(i));
}

// ----- TZVListInfos ----------------------------------------------------------------------------------------------

int TZVListInfos::FindOrAdd(const TZVListInfo& style, bool add) {
  // Ids are ignored here, so an imported style finds a look-alike with another id. The first match
  // wins; without one the result is -1, or the index of the new style when add is set.
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->IsEqual(style, false, true)) return i;
  if (!add) return -1;
  TZVListInfo* added = AddStyle();
  added->Assign(style);
  // Set after Assign, so the new style is not standard whatever Assign copied.
  added->Standard = false;
  return Count() - 1;
}

// One ruleNo runs through all styles and rules starts empty, so when a stream is given each rule's
// position equals the number in its class name. WriteHtmlOpen depends on that match.
void TZVListInfos::WriteCss(TStream* stream, std::vector<AnsiString>& rules, std::string_view title,
                            uint8_t cssOptions) {
  rules.clear();
  int ruleNo = 0;
  for (int i = 0; i < Count(); ++i) GetItem(i)->WriteCss(stream, rules, title, ruleNo, cssOptions);
}

} // namespace qzr
