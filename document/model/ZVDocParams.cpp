/*
 * Keeps a document's page set-up and summary texts, and moves them to and from Key=Value lines.
 * Saving writes a line just for values that differ from the defaults, and reading changes one
 * field per recognised line, so the object must hold the defaults before the first line is read.
 * The key table, the writer and the reader's switch share one numbering, and the line count
 * repeats the writer's conditions. Twip conversion supports the paper check, which decides whether
 * an export uses the document's own page or one built from the viewer's margins.
 */
#include "document/model/ZVDocParams.h"

#include "document/base/ZVFMisc.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"

#include <cmath>
#include <limits>

namespace qzr {

namespace {

// A4 in inches: 210 mm / 25.4 gives 8.2677 and 297 mm / 25.4 gives 11.6929. Changing a default
// here also changes what older saved lines leave implied, since values equal to it are not
// written.
constexpr TZVLength kDefPageWidth = 8.2677165354;
constexpr TZVLength kDefPageHeight = 11.692913386;
constexpr TZVLength kDefLeftMargin = 1.25;
constexpr TZVLength kDefRightMargin = 1.25;
constexpr TZVLength kDefTopMargin = 1;
constexpr TZVLength kDefBottomMargin = 1;
constexpr TZVLength kDefHeaderY = 0.5;
constexpr TZVLength kDefFooterY = 0.5;

// The tolerance is so small that this is in effect an exact comparison. The negated form makes a
// NaN count as different from the default.
bool Stored(TZVLength value, TZVLength def) { return !(std::fabs(value - def) <= 1E-20); }

// The fixed form of lengths in files.
const TFormatSettings& FileNumbers() {
  // Built once on first use and shared by WriteReal and ReadReal, so both directions agree on the
  // separators.
  static const TFormatSettings fs = [] {
    TFormatSettings s;
    s.DecimalSeparator = u'.';
    s.ThousandSeparator = u',';
    return s;
  }();
  return fs;
}

// key must be a valid index of DocParamKeys: key 3 with value 150 gives ZoomPercent=150. The value
// must hold no line break, which is why texts pass through ZVFEncodeString first.
void WriteLine(TStream& stream, int key, std::string_view value) {
  AnsiString line = DocParamKeys[key];
  line += '=';
  line += value;
  WriteLineToStream(stream, line);
}

void WriteReal(TStream& stream, int key, TZVLength value) {
  WriteLine(stream, key, UnicodeToAnsi(FloatToStr(value, FileNumbers())));
}

int32_t ReadInteger(std::string_view value) {
  int32_t n = 0;
  const UnicodeString text = AnsiToUnicode(AnsiString(value));
  if (!TryStrToInt(text, n)) throw EConvertError(Format(u"'%s' is not a valid integer value", {text}));
  return n;
}

TZVLength ReadReal(std::string_view value) {
  double v = 0;
  const UnicodeString text = AnsiToUnicode(AnsiString(value));
  // A number that parses but is infinite or NaN is refused too, so such a length cannot enter the
  // page arithmetic from a file.
  if (!TryStrToFloat(text, v, FileNumbers()) || !std::isfinite(v))
    throw EConvertError(Format(u"'%s' is not a valid floating point value", {text}));
  return v;
}

} // namespace

// The position in this table is the key number used as a literal in SaveDocParamsZVF and as a case
// label in ReadDocParamLine. Reordering or inserting entries means changing both.
const char* const DocParamKeys[DocParamKeyCount] = {
    "",           "Units",       "Orientation",  "ZoomPercent", "ZoomMode",      "PageWidth",   "PageHeight",
    "LeftMargin", "RightMargin", "TopMargin",    "BottomMargin", "HeaderY",      "FooterY",     "MirrorMargins",
    "FacingPages", "TitlePage",  "Author",       "Title",       "Comments"};

// The match is exact, including case. An empty key matches slot 0 and so gives the same answer as
// an unknown one.
int FindDocParamKey(std::string_view key) {
  for (int i = 0; i < DocParamKeyCount; ++i)
    if (key == DocParamKeys[i]) return i;
  return 0;
}

// Lengths and Units are reset together because the default lengths are inch values. These defaults
// must stay equal to the ones the writer compares with, or omitted lines would read back as
// something else.
void TZVDocParameters::ResetDocParams() {
  PageWidth = kDefPageWidth;
  PageHeight = kDefPageHeight;
  LeftMargin = kDefLeftMargin;
  RightMargin = kDefRightMargin;
  TopMargin = kDefTopMargin;
  BottomMargin = kDefBottomMargin;
  HeaderY = kDefHeaderY;
  FooterY = kDefFooterY;
  Units = zvuInches;
  Orientation = poPortrait;
  ZoomPercent = 100;
  ZoomMode = zvzmCustom;
  MirrorMargins = FacingPages = TitlePage = false;
  Author.clear();
  Title.clear();
  Comments.clear();
}

void TZVDocParameters::Assign(const TZVDocParameters& source) {
  if (&source != this) *this = source;
}

bool TZVDocParameters::DocParamsAreDefault() const { return CountDocParamLines() == 0 && ZoomPercent == 100; }

// Must test the same conditions as SaveDocParamsZVF, one for one, so that the count equals the
// lines written. Landscape, a custom zoom of 150 and a title, with the rest at defaults, give 3.
int TZVDocParameters::CountDocParamLines() const {
  int n = (Units != zvuInches) + (Orientation != poPortrait);
  for (auto [v, d] : {std::pair{PageHeight, kDefPageHeight}, {PageWidth, kDefPageWidth}, {LeftMargin, kDefLeftMargin},
                      {RightMargin, kDefRightMargin}, {TopMargin, kDefTopMargin}, {BottomMargin, kDefBottomMargin},
                      {HeaderY, kDefHeaderY}, {FooterY, kDefFooterY}})
    n += Stored(v, d);
  // Custom zoom needs a line only for a percentage other than 100; another mode takes one line for
  // the mode itself, and its percentage is not counted.
  n += ZoomMode == zvzmCustom ? ZoomPercent != 100 : 1;
  n += MirrorMargins + FacingPages + TitlePage;
  n += !Author.empty() + !Title.empty() + !Comments.empty();
  return n;
}

void TZVDocParameters::SaveDocParamsZVF(TStream& stream) const {
  if (Units != zvuInches) WriteLine(stream, 1, std::to_string(Units));
  if (Orientation != poPortrait) WriteLine(stream, 2, std::to_string(Orientation));
  const std::pair<int, std::pair<TZVLength, TZVLength>> lengths[] = {
      {6, {PageHeight, kDefPageHeight}},   {5, {PageWidth, kDefPageWidth}},   {7, {LeftMargin, kDefLeftMargin}},
      {8, {RightMargin, kDefRightMargin}}, {9, {TopMargin, kDefTopMargin}},   {10, {BottomMargin, kDefBottomMargin}},
      {11, {HeaderY, kDefHeaderY}},        {12, {FooterY, kDefFooterY}}};
  for (const auto& [key, vd] : lengths)
    if (Stored(vd.first, vd.second)) WriteReal(stream, key, vd.first);
  // Custom mode is the default and is never written itself. In the other modes the percentage is
  // left out, so after a reset it reads back as 100.
  if (ZoomMode == zvzmCustom) {
    if (ZoomPercent != 100) WriteLine(stream, 3, std::to_string(ZoomPercent));
  } else {
    WriteLine(stream, 4, std::to_string(ZoomMode));
  }
  if (MirrorMargins) WriteLine(stream, 13, "1");
  if (FacingPages) WriteLine(stream, 14, "1");
  if (TitlePage) WriteLine(stream, 15, "1");
  if (!Author.empty()) WriteLine(stream, 16, ZVFEncodeString(Author));
  if (!Title.empty()) WriteLine(stream, 17, ZVFEncodeString(Title));
  if (!Comments.empty()) WriteLine(stream, 18, ZVFEncodeString(Comments));
}

// Splits at the first equals sign, so a value may contain more of them: Title=a=b yields the title
// a=b. The line should come without its CR LF, as nothing here trims the value.
void TZVDocParameters::ReadDocParamLine(std::string_view line, bool utf8) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view value = line.substr(eq + 1);
  switch (FindDocParamKey(line.substr(0, eq))) {
  case 1: {
    // A one-byte enumeration from a file indexes tables: a value outside it would read past them.
    const int32_t v = ReadInteger(value);
    if (v >= zvuInches && v <= zvuPoints) Units = static_cast<TZVUnits>(v);
    break;
  }
  case 2: {
    const int32_t v = ReadInteger(value);
    if (v >= poPortrait && v <= poLandscape) Orientation = static_cast<TPrinterOrientation>(v);
    break;
  }
  case 3: ZoomPercent = ReadInteger(value); break;
  case 4: {
    const int32_t v = ReadInteger(value);
    if (v >= zvzmFullPage && v <= zvzmCustom) ZoomMode = static_cast<TZVZoomMode>(v);
    break;
  }
  case 5: PageWidth = ReadReal(value); break;
  case 6: PageHeight = ReadReal(value); break;
  case 7: LeftMargin = ReadReal(value); break;
  case 8: RightMargin = ReadReal(value); break;
  case 9: TopMargin = ReadReal(value); break;
  case 10: BottomMargin = ReadReal(value); break;
  case 11: HeaderY = ReadReal(value); break;
  case 12: FooterY = ReadReal(value); break;
  // The writer only puts out 1 for a switch that is on, but any value except 0 turns it on here.
  case 13: MirrorMargins = value != "0"; break;
  case 14: FacingPages = value != "0"; break;
  case 15: TitlePage = value != "0"; break;
  case 16: Author = ZVFDecodeString(value, utf8); break;
  case 17: Title = ZVFDecodeString(value, utf8); break;
  case 18: Comments = ZVFDecodeString(value, utf8); break;
  default: break;
  }
}

// With one unit per inch, 1.25 becomes 1.25 * 1440 = 1800 twips. The range is tested while the
// value is still a double, because casting an out-of-range double to an integer is undefined. NaN
// is tested first since it fails both range comparisons and would reach the cast.
int32_t TZVDocParameters::ToTwips(TZVLength value) const {
  const double twips = std::nearbyint(value * 1440.0 / UnitsPerInch(Units));
  if (std::isnan(twips)) return 0;
  if (twips >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (twips <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(twips);
}

TZVLength TZVDocParameters::FromTwips(int32_t twips) const { return TwipsToUnits(twips, Units); }

// The default A4 page is 11906 by 16838 twips and passes. The same width of 8.2677 at 25.4 units
// per inch is only 469 twips, below the 1440 minimum. A NaN side becomes 0 and fails as well.
bool TZVDocParameters::HasUsablePaper() const {
  constexpr int64_t kInch = 1440, kLargestSide = 22 * kInch;
  const int64_t width = ToTwips(PageWidth), height = ToTwips(PageHeight);
  if (width < kInch || height < kInch || width > kLargestSide || height > kLargestSide) return false;
  // Adding in 64 bits keeps two saturated margins from overflowing. The comparison is strict
  // because margins that add up to the full side leave no room for text.
  return int64_t{ToTwips(LeftMargin)} + ToTwips(RightMargin) < width &&
         int64_t{ToTwips(TopMargin)} + ToTwips(BottomMargin) < height;
}

TZVDocParameters ViewerPageParameters(const TZVDocParameters* keep) {
  const TZVPageSetup page;
  const TZVDocParameters a4; // A4 in inches
  TZVDocParameters p;
  // The copy comes first, so the assignments below replace the page while zoom, switches and texts
  // from keep survive.
  if (keep) p.Assign(*keep);
  p.Units = a4.Units;
  p.Orientation = poPortrait;
  // View margins are pixels at 96 per inch, so 38 becomes about 0.396 inch. This is why Units must
  // be set to inches above.
  auto inches = [](int pixels) { return static_cast<TZVLength>(pixels) / 96; };
  p.PageWidth = a4.PageWidth;
  p.PageHeight = a4.PageHeight;
  p.LeftMargin = inches(page.MarginLeft);
  p.RightMargin = inches(page.MarginRight);
  p.TopMargin = p.HeaderY = inches(page.MarginTop);
  p.BottomMargin = p.FooterY = inches(page.MarginBottom);
  return p;
}

// The result is null, params itself or the address of viewerPage, so viewerPage must live as long
// as the result is used. It is written only when params exists but its paper is unusable.
const TZVDocParameters* ExportPageParameters(const TZVDocParameters* params, TZVDocParameters& viewerPage) {
  if (!params || params->HasUsablePaper()) return params;
  viewerPage = ViewerPageParameters(params);
  return &viewerPage;
}

} // namespace qzr
