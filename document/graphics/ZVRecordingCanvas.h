// A canvas that paints nothing and records every call as one line of text ("TextOut 10,20 Hello"), for
// tests of what items draw. Its measuring is a fixed, predictable metric: every character is half the
// font's pixel height wide (or the font's Width when set), the pixel height is the font size at the
// canvas's resolution, and extents include the character extra after each character.
#pragma once

#include "document/graphics/ZVCanvas.h"

#include <string>
#include <vector>

namespace qzr {

class TZVRecordingCanvas : public TZVCanvas {
public:
  explicit TZVRecordingCanvas(int pixelsPerInch = 96) : FPixelsPerInch(pixelsPerInch) {}

  void SetFont(const TZVFont& font) override;
  const TZVFont& GetFont() const override { return FFont; }
  void SetPen(TColor color, int width, TZVPenStyle style) override;
  void SetBrush(TColor color, TZVBrushStyle style) override;
  void SetTransparentText(bool transparent) override;
  TZVTextMetric GetTextMetrics() override;
  // Derived from the fixed metric; the underline is 1/16 of the pixel height thick, so small fonts
  // answer 0. With SetOutlineFonts(false) the canvas has no outline fonts.
  bool GetOutlineTextMetrics(TZVOutlineTextMetric& metrics) override;
  void SetOutlineFonts(bool available) { FOutlineFonts = available; }
  void SetCharacterExtra(int extra) override;
  int GetCharacterExtra() const override { return FCharacterExtra; }
  void SetRightToLeftReading(bool rightToLeft) override;
  void FillRect(const TZVRect& rect) override;
  void Rectangle(const TZVRect& rect) override;
  void Line(int x1, int y1, int x2, int y2) override;
  void DrawPicture(const TZVRect& dest, const TGraphic& picture) override;
  void SaveState() override;
  void RestoreState() override;
  void IntersectClip(const TZVRect& rect) override;
  // Recorded as "Rotate n x,y"; the recorded coordinates stay unrotated.
  void Rotate(int quarterTurns, int x, int y) override;
  int PixelsPerInchX() const override { return FPixelsPerInch; }
  int PixelsPerInchY() const override { return FPixelsPerInch; }

  const std::vector<std::string>& Calls() const { return FCalls; } // UTF-8, one call per entry
  void ClearCalls() { FCalls.clear(); }
  void Record(std::string call) { FCalls.push_back(std::move(call)); }
  const TZVRect* Clip() const { return FHasClip ? &FClip : nullptr; }
  // The clip while no rotation is in force (the recorded coordinates stay unrotated).
  bool ClipBox(TZVRect& box) const override;


protected:
  TZVSize DoTextExtent(std::u16string_view text) override;
  std::vector<int> DoGetCharacterAdvances(std::u16string_view text) override;
  void DoTextOut(int x, int y, std::u16string_view text) override;
  // Recorded as "TextOutAdv x,y text|a,b,c".
  void DoTextOutWithAdvances(int x, int y, std::u16string_view text, std::span<const int> advances) override;

private:
  int FontPixelHeight() const;
  int CharWidth() const;
  int FPixelsPerInch;
  int FCharacterExtra = 0;
  bool FOutlineFonts = true;
  TZVFont FFont;
  std::vector<std::string> FCalls;
  struct TState {
    bool HasClip;
    TZVRect Clip;
    int Turns;
  };
  std::vector<TState> FStates; // saved clip states
  bool FHasClip = false;
  TZVRect FClip;
  int FTurns = 0; // Rotate calls in force
};

// A print bitmap over a recording canvas; a size change is recorded as "SetSize w,h keep|clear".
class TZVRecordingPrintBitmap : public TZVPrintBitmap {
public:
  TZVRecordingPrintBitmap(int width, int height) : FWidth(width), FHeight(height) {}
  TZVRecordingCanvas& Canvas() override { return FCanvas; }
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void SetSize(int width, int height, bool keepContent) override;
  const std::vector<std::string>& Calls() const { return FCanvas.Calls(); }

private:
  TZVRecordingCanvas FCanvas;
  int FWidth;
  int FHeight;
};

} // namespace qzr
