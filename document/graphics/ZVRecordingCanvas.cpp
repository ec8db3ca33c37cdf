// The recording canvas: each call becomes a line of text; measuring follows a fixed metric.
#include "document/graphics/ZVRecordingCanvas.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

namespace qzr {

namespace {

std::string Rect(const TZVRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

// The cast to unsigned prints the bit pattern, so a system colour such as 0xFF00000F reads
// "FF00000F" instead of being treated as a negative number. Eight digits and the terminator fit
// the buffer.
std::string Hex(TColor c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(c));
  return buf;
}

} // namespace

// With 1440 twips to the inch, 200 twips at 96 pixels per inch give (19200 + 720) / 1440 = 13. A
// zero or negative size gives 0.
int TZVRecordingCanvas::FontPixelHeight() const {
  // twips -> pixels, rounded half up; never 0 for a non-zero size.
  const int px = (FFont.SizeTwips * FPixelsPerInch + 720) / 1440;
  return FFont.SizeTwips > 0 ? std::max(px, 1) : 0;
}

// An explicit font width wins; otherwise every character is half the height wide, rounded down, so
// 13 pixels give 6.
int TZVRecordingCanvas::CharWidth() const { return FFont.Width > 0 ? FFont.Width : FontPixelHeight() / 2; }

// AllCaps is left out of the record; it shows in the text lines instead, since the base class
// passes on text already in capitals.
void TZVRecordingCanvas::SetFont(const TZVFont& font) {
  FFont = font;
  // Width and quality only when set, so that the common record stays short.
  std::string line = "SetFont " + Utf16ToUtf8(font.Name) + " " + std::to_string(font.SizeTwips) + " " +
                     std::to_string(font.Style) + " " + std::to_string(font.Charset) + " " + Hex(font.Color);
  if (font.Width != 0) line += " w" + std::to_string(font.Width);
  if (font.Quality != 0) line += " q" + std::to_string(font.Quality);
  FCalls.push_back(std::move(line));
}

// The character extra is left out, as GetCharacterAdvances promises; only DoTextExtent adds it.
std::vector<int> TZVRecordingCanvas::DoGetCharacterAdvances(std::u16string_view text) {
  return std::vector<int>(text.size(), CharWidth());
}

void TZVRecordingCanvas::SetCharacterExtra(int extra) {
  FCharacterExtra = extra;
  FCalls.push_back("SetCharacterExtra " + std::to_string(extra));
}

void TZVRecordingCanvas::SetRightToLeftReading(bool rightToLeft) {
  FCalls.push_back(std::string("SetRightToLeftReading ") + (rightToLeft ? "1" : "0"));
}

void TZVRecordingCanvas::SetPen(TColor color, int width, TZVPenStyle style) {
  FCalls.push_back("SetPen " + Hex(color) + " " + std::to_string(width) + " " + std::to_string(style));
}

void TZVRecordingCanvas::SetBrush(TColor color, TZVBrushStyle style) {
  FCalls.push_back("SetBrush " + Hex(color) + " " + std::to_string(style));
}

void TZVRecordingCanvas::SetTransparentText(bool transparent) {
  FCalls.push_back(std::string("SetTransparentText ") + (transparent ? "1" : "0"));
}

TZVSize TZVRecordingCanvas::DoTextExtent(std::u16string_view text) {
  // Computed in 64 bits and clamped, so long texts cannot overflow. Three units of width 6 with an
  // extra of 1 measure 21; a surrogate pair counts as two units, and a negative extra can make the
  // result negative.
  const int64_t w = static_cast<int64_t>(text.size()) * (int64_t{CharWidth()} + FCharacterExtra);
  return {static_cast<int>(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX)), FontPixelHeight()};
}

TZVTextMetric TZVRecordingCanvas::GetTextMetrics() {
  TZVTextMetric m;
  m.Height = FontPixelHeight();
  m.Descent = m.Height / 5;
  // Taking the ascent as the remainder keeps ascent + descent equal to the height despite the
  // rounding: 13 splits into 11 and 2.
  m.Ascent = m.Height - m.Descent;
  m.AveCharWidth = CharWidth();
  return m;
}

bool TZVRecordingCanvas::GetOutlineTextMetrics(TZVOutlineTextMetric& metrics) {
  if (!FOutlineFonts) return false;
  // Filled in a local and copied out at the end, so metrics stays unchanged when the answer is
  // false. At a height of 13 the subscript size is 8, its offset 2 and the superscript offset 4;
  // the line thicknesses are 0 below 16 pixels.
  TZVOutlineTextMetric m;
  m.TextMetrics = GetTextMetrics();
  m.EMSquare = 2048;
  m.Ascent = m.TextMetrics.Ascent;
  // Positions above the baseline are positive, so the descent changes sign here.
  m.Descent = -m.TextMetrics.Descent;
  const int h = m.TextMetrics.Height;
  m.SubscriptSize = m.SuperscriptSize = {h * 2 / 3, h * 2 / 3};
  m.SubscriptOffset = {0, h / 5};
  m.SuperscriptOffset = {0, h / 3};
  m.StrikeoutSize = static_cast<unsigned>(h / 16);
  m.StrikeoutPosition = m.Ascent / 3;
  m.UnderscoreSize = h / 16;
  m.UnderscorePosition = -(m.TextMetrics.Descent / 2);
  m.FamilyName = FFont.Name;
  m.FaceName = FFont.Name;
  metrics = m;
  return true;
}

void TZVRecordingCanvas::DoTextOut(int x, int y, std::u16string_view text) {
  FCalls.push_back("TextOut " + std::to_string(x) + "," + std::to_string(y) + " " + Utf16ToUtf8(text));
}

// Overrides the base's character-by-character output so that one call stays one line: the text, a
// bar, then the advances exactly as received, even if their number differs from the text's length.
void TZVRecordingCanvas::DoTextOutWithAdvances(int x, int y, std::u16string_view text, std::span<const int> advances) {
  std::string line = "TextOutAdv " + std::to_string(x) + "," + std::to_string(y) + " " + Utf16ToUtf8(text) + "|";
  for (size_t i = 0; i < advances.size(); ++i) line += (i ? "," : "") + std::to_string(advances[i]);
  FCalls.push_back(std::move(line));
}

void TZVRecordingCanvas::FillRect(const TZVRect& rect) { FCalls.push_back("FillRect " + Rect(rect)); }

void TZVRecordingCanvas::Rectangle(const TZVRect& rect) { FCalls.push_back("Rectangle " + Rect(rect)); }

void TZVRecordingCanvas::Line(int x1, int y1, int x2, int y2) {
  FCalls.push_back("Line " + std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," +
                   std::to_string(y2));
}

// Only the destination is recorded, so the lines do not tell one picture from another.
void TZVRecordingCanvas::DrawPicture(const TZVRect& dest, const TGraphic&) {
  FCalls.push_back("DrawPicture " + Rect(dest));
}

void TZVRecordingCanvas::SaveState() {
  // Only the clip and the rotation count are saved; font and character extra outlive RestoreState.
  FStates.push_back({FHasClip, FClip, FTurns});
  FCalls.push_back("SaveState");
}

void TZVRecordingCanvas::RestoreState() {
  // A restore without a matching save changes no state but is still recorded.
  if (!FStates.empty()) {
    FHasClip = FStates.back().HasClip;
    FClip = FStates.back().Clip;
    FTurns = FStates.back().Turns;
    FStates.pop_back();
  }
  FCalls.push_back("RestoreState");
}

void TZVRecordingCanvas::IntersectClip(const TZVRect& rect) {
  if (FHasClip) {
    // The overlap of both: 0,0,100,50 with 20,10,200,40 leaves 20,10,100,40. The record below
    // shows the rectangle asked for, not this result.
    FClip = {std::max(FClip.Left, rect.Left), std::max(FClip.Top, rect.Top), std::min(FClip.Right, rect.Right),
             std::min(FClip.Bottom, rect.Bottom)};
  } else {
    FClip = rect;
    FHasClip = true;
  }
  FCalls.push_back("IntersectClip " + Rect(rect));
}

bool TZVRecordingCanvas::ClipBox(TZVRect& box) const {
  // FClip is not converted when the coordinates turn, so after a Rotate there is no box to give in
  // current coordinates, and callers must not skip anything.
  if (!FHasClip || FTurns > 0) return false;
  box = FClip;
  return true;
}

void TZVRecordingCanvas::Rotate(int quarterTurns, int x, int y) {
  // Counts calls, not quarter turns: even two rotations that cancel out keep ClipBox answering
  // false until RestoreState brings the earlier count back.
  ++FTurns;
  FCalls.push_back("Rotate " + std::to_string(quarterTurns) + " " + std::to_string(x) + "," + std::to_string(y));
}

void TZVRecordingPrintBitmap::SetSize(int width, int height, bool keepContent) {
  FWidth = width;
  FHeight = height;
  // Recorded in the canvas's calls, so that tests see it in order with the drawing.
  FCanvas.Record("SetSize " + std::to_string(width) + "," + std::to_string(height) + (keepContent ? " keep" : " clear"));
}

} // namespace qzr
