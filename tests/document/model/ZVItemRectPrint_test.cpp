// Pictures on paper: split print records, rendering into a print bitmap, metafiles printed directly; and
// the picture's run-time companions, its animator and its palette copy.
#include "tests/document/support/ItemTestSupport.h"

#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVItemRect.h"
#include "document/graphics/ZVRecordingCanvas.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// Checks how picture, control and bullet items reach paper, and how a picture keeps its animator
// and palette copy. Most tests run table rows through one item method and compare the strings
// logged by a recording bitmap or canvas, so both the coordinates and the order of drawing calls
// count. Splitting takes two steps: NewDrawItemRecord decides whether an item gets a multi-part
// record, and RenderForPrinting takes such a record with a part index to pick the slice.
std::unique_ptr<TGraphic> Bitmap(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetSize(w, h);
  return b;
}

std::unique_ptr<TGraphic> PlainMetafile() {
  // The length 18 is passed explicitly because the bytes contain zeros, and a string built from
  // the literal alone would end at the first one.
  return LoadGraphic(u"TMetafile", std::string("\x01\x00\x09\x00\x00\x03\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 18));
}

// Reports its destruction through a counter owned by the test, so ownership can be followed across
// moves; the counter must outlive each animator that points to it.
struct TTestAnimator : TZVAnimator {
  explicit TTestAnimator(int* destroyed) : Destroyed(destroyed) {}
  ~TTestAnimator() override { ++*Destroyed; }
  void Draw(TZVCanvas& canvas, const TZVRect& r) override {
    canvas.TextOut(r.Left, r.Top, u"frame");
  }
  int* Destroyed;
};

class ZVPicturePrint : public TItemTest {};

} // namespace

TEST_F(ZVPicturePrint, SplitRecordsOnlyForUnscaledNonMetafilesThatMaySplit) {
  struct Row {
    const char* Name;
    bool Metafile;
    int MinHeight, ImageHeight;
    bool Multi;
  };
  // A split record needs a minimum height on the page and no vertical scaling. An ImageHeight of 1
  // equals the GIF's own height and still splits, while 3 stretches it and does not.
  const Row rows[] = {
      {"may not split", false, 0, 0, false},     {"may split", false, 5, 0, true},
      {"own height given", false, 5, 1, true},   {"scaled vertically", false, 5, 3, false},
      {"metafile", true, 5, 0, false},
  };
  TZVDeviceRatio ratio{2.0, 2.0};
  for (const Row& r : rows) {
    TZVGraphicItemInfo p(&Doc, zvvaBaseline, r.Metafile ? PlainMetafile() : LoadGraphic(u"TGIFImage", kGif));
    p.MinHeightOnPage = r.MinHeight;
    p.ImageHeight = r.ImageHeight;
    std::unique_ptr<TZVDrawItem> record = p.NewDrawItemRecord(&Doc, 0, &ratio);
    auto* multi = dynamic_cast<TZVMultiImagePrintInfo*>(record.get());
    EXPECT_EQ(multi != nullptr, r.Multi) << r.Name;
    if (multi) {
      // Worked through at ratio 2: the 2 by 1 GIF gives 4 by 2, the spacing adds 2 on each side,
      // so the record measures 8 by 6.
      EXPECT_EQ(multi->Width, 2 * 2 + 2 * 2) << r.Name; // 2 px scaled, spacing 1 on each side scaled
      EXPECT_EQ(multi->Height, 1 * 2 + 2 * 2) << r.Name;
    }
  }
}

TEST_F(ZVPicturePrint, RenderingIntoAPrintBitmap) {
  struct Row {
    const char* Name;
    // A function rather than a picture, because the item takes ownership and the rows are const;
    // each row builds a fresh one.
    std::function<std::unique_ptr<TGraphic>()> Picture;
    int BitmapW, BitmapH;
    TColor Background;
    int Part; // -1: the whole picture
    std::vector<std::string> Calls;
  };
  // The bitmap grows only when the picture is larger than it. An opaque picture then gets a
  // cleared, white-filled ground, while a transparent one keeps what was there and is drawn
  // without a fill. With a background colour the whole bitmap is filled before the picture is
  // drawn.
  const Row rows[] = {
      {"opaque and larger: white ground", [] { return Bitmap(4, 3); }, 2, 2, clNone, -1,
       {"SetSize 4,3 clear", "SetBrush 00FFFFFF 0", "FillRect 0,0,4,3", "DrawPicture 0,0,4,3"}},
      {"transparent and larger: kept ground",
       [] {
         auto g = LoadGraphic(u"TGIFImage", kGif);
         g->SetTransparent(true);
         return g;
       },
       1, 1, clNone, -1,
       {"SetSize 2,1 keep", "DrawPicture 0,0,2,1"}},
      {"bitmap large enough: stretched", [] { return Bitmap(4, 3); }, 10, 10, clNone, -1, {"DrawPicture 0,0,10,10"}},
      {"background colour", [] { return Bitmap(4, 3); }, 10, 10, 0x0000FF, -1,
       {"SetBrush 000000FF 0", "FillRect 0,0,10,10", "DrawPicture 0,0,10,10"}},
      {"second part of a split picture", [] { return Bitmap(4, 3); }, 4, 1, clNone, 1, {"DrawPicture 0,-2,4,1"}},
      {"part index beyond the parts: whole", [] { return Bitmap(4, 3); }, 4, 3, clNone, 7, {"DrawPicture 0,0,4,3"}},
  };
  for (const Row& r : rows) {
    TZVGraphicItemInfo p(&Doc, zvvaBaseline, r.Picture());
    p.BackgroundColor = r.Background;
    TZVMultiImagePrintInfo record(4, 3);
    record.Parts.resize(2);
    // Part 1 starts 2 rows down and is 1 row high, so the 3-row picture is drawn from -2 to 1 and
    // only its last row lands in the bitmap. With two parts, index 7 selects none and the whole
    // picture is drawn.
    record.Parts[1].ImageTop = 2;
    record.Parts[1].Height = 1;
    TZVRecordingPrintBitmap bitmap(r.BitmapW, r.BitmapH);
    EXPECT_TRUE(p.RenderForPrinting(bitmap, false, 0, r.Part, &record, &Doc)) << r.Name;
    EXPECT_EQ(bitmap.Calls(), r.Calls) << r.Name;
  }
  // The palette copy when asked and present; no picture renders nothing.
  TZVGraphicItemInfo p(&Doc, zvvaBaseline, Bitmap(4, 3));
  // The copy is 6 wide against the picture's 4, so the logged size tells which was used: the copy
  // makes the 4 by 3 bitmap grow, the picture itself fits and causes no SetSize.
  p.ImageCopy = Bitmap(6, 3);
  TZVRecordingPrintBitmap b1(4, 3), b2(4, 3);
  p.RenderForPrinting(b1, true, 0, -1, nullptr, &Doc);
  EXPECT_EQ(b1.Calls().front(), "SetSize 6,3 clear");
  p.RenderForPrinting(b2, false, 0, -1, nullptr, &Doc);
  EXPECT_EQ(b2.Calls(), std::vector<std::string>{"DrawPicture 0,0,4,3"});
  TZVGraphicItemInfo empty(&Doc);
  TZVRecordingPrintBitmap b3(4, 3);
  EXPECT_FALSE(empty.RenderForPrinting(b3, false, 0, -1, nullptr, &Doc));
  EXPECT_TRUE(b3.Calls().empty());
}

TEST_F(ZVPicturePrint, MetafilesPrintIntoTheScaledContentBox) {
  TZVGraphicItemInfo p(&Doc, zvvaBaseline, PlainMetafile());
  p.ImageWidth = 20;
  p.ImageHeight = 10;
  p.Spacing = 1;
  p.BorderWidth = 2;
  TZVDeviceRatio ratio{2.0, 2.0};
  TZVRecordingCanvas c;
  // Border and spacing are scaled with the picture: the left edge is 100 + (2 + 1) * 2 = 106 and
  // the top 50 + 6 = 56. The 20 by 10 size doubles to 40 by 20, which ends the box at 146,76. The
  // clip is set inside a saved state so that it does not outlast the picture.
  p.PrintOnCanvas(c, 100, 50, &Doc, nullptr, &ratio);
  EXPECT_EQ(c.Calls(), (std::vector<std::string>{"SaveState", "IntersectClip 106,56,146,76",
                                                 "DrawPicture 106,56,146,76", "RestoreState"}));
  TZVGraphicItemInfo empty(&Doc);
  c.ClearCalls();
  empty.PrintOnCanvas(c, 0, 0, &Doc, nullptr, &ratio);
  EXPECT_TRUE(c.Calls().empty());
}

TEST_F(ZVPicturePrint, AnimatorsComeFromTheFactoryAndTravelWithThePicture) {
  int destroyed = 0;
  bool animate = true;
  // The factory is handed the current animator and returns the one to keep. Returning null lets
  // the old one die with the parameter, which is how an animator is removed. Passing it back
  // unchanged is what keeps the same object on a second update.
  ZVAnimatorFactory = [&](TZVGraphicItemInfo&, TCustomZVData*, std::unique_ptr<TZVAnimator> current)
      -> std::unique_ptr<TZVAnimator> {
    if (!animate) return nullptr;
    return current ? std::move(current) : std::make_unique<TTestAnimator>(&destroyed);
  };
  TZVGraphicItemInfo a(&Doc, zvvaBaseline, LoadGraphic(u"TGIFImage", kGif));
  EXPECT_FALSE(a.HasTrait(9));
  a.UpdateAnimator(&Doc);
  ASSERT_TRUE(a.HasTrait(9));
  EXPECT_EQ(a.Animator->Item, &a);
  TZVAnimator* first = a.Animator.get();
  a.UpdateAnimator(&Doc); // updated, not replaced
  EXPECT_EQ(a.Animator.get(), first);

  TZVRecordingCanvas c;
  TZVDrawItem di;
  a.PaintAt(0, 0, &Doc, &di, 0, c);
  EXPECT_EQ(c.Calls()[c.Calls().size() - 2], "TextOut 1,1 frame"); // inside the spacing, clipped

  TZVGraphicItemInfo b(&Doc, zvvaBaseline, LoadGraphic(u"TGIFImage", kGif));
  // Adopting moves the animator instead of copying it: the source loses trait 9, Item is pointed
  // at the new owner, and nothing is destroyed.
  b.AdoptRuntimeState(a, &Doc);
  EXPECT_FALSE(a.HasTrait(9));
  ASSERT_TRUE(b.HasTrait(9));
  EXPECT_EQ(b.Animator->Item, &b);
  EXPECT_EQ(destroyed, 0);

  // The pointer is taken first because ForgetAnimator gives up ownership without deleting;
  // afterwards the test holds the only way to free the object.
  TTestAnimator* kept = static_cast<TTestAnimator*>(b.Animator.get());
  b.ForgetAnimator(); // its owner destroys it
  EXPECT_FALSE(b.HasTrait(9));
  EXPECT_EQ(destroyed, 0);
  delete kept;
  EXPECT_EQ(destroyed, 1);

  // With no current animator the factory makes a second one, and moving the item to the undo list
  // destroys it, so the count goes from 1 to 2.
  b.UpdateAnimator(&Doc);
  b.MovingToUndoList(-1, nullptr);
  EXPECT_FALSE(b.HasTrait(9));
  EXPECT_EQ(destroyed, 2);

  b.UpdateAnimator(&Doc);
  animate = false; // the document stopped animating: the animator goes
  b.UpdateAnimator(&Doc);
  EXPECT_FALSE(b.HasTrait(9));
  EXPECT_EQ(destroyed, 3);
  // The factory is global and captures this test's locals by reference, so it must be cleared
  // before they go out of scope.
  ZVAnimatorFactory = nullptr;
}

TEST_F(ZVPicturePrint, PaletteCopies) {
  TZVLogPalette log;
  log.Entries.resize(2);
  const HPALETTE pal = CreatePalette(log);
  ASSERT_TRUE(pal);
  struct Row {
    const char* Name;
    int Action;
    bool Force;
    bool HadCopy;
    bool UsePalette;
    // SameCopy is looked at only when a copy is expected to exist afterwards.
    bool CopyAfter, SameCopy;
  };
  const Row rows[] = {
      {"do nothing frees the copy", zvpaDoNothing, false, true, true, false, false},
      {"copies made", zvpaCreateCopies, false, false, true, true, false},
      {"a copy is kept", zvpaCreateCopies, false, true, true, true, true},
      {"forced: made again", zvpaCreateCopies, true, true, true, true, false},
      {"no palette: no copy", zvpaCreateCopies, false, false, false, false, false},
      {"assigning makes none", zvpaAssignPalette, false, true, true, false, false},
  };
  for (const Row& r : rows) {
    TZVGraphicItemInfo p(&Doc, zvvaBaseline, Bitmap(2, 2));
    if (r.HadCopy) p.ImageCopy = Bitmap(3, 3); // told apart from a new copy by its size
    p.AdaptToPalette(r.Action, r.Force, nullptr, r.UsePalette ? &pal : nullptr);
    EXPECT_EQ(p.ImageCopy != nullptr, r.CopyAfter) << r.Name;
    if (r.CopyAfter) {
      EXPECT_EQ(p.ImageCopy->GetWidth() == 3, r.SameCopy) << r.Name;
      // A kept copy is the one placed here by hand and was never given the palette, so only new
      // copies are checked for it.
      if (!r.SameCopy) {
        EXPECT_EQ(p.ImageCopy->GetPalette(), pal) << r.Name;
      }
      EXPECT_EQ(p.ImageCopy->ClassName(), u"TBitmap") << r.Name;
    }
  }
  // Assigning sets the palette on the picture itself; the logical entries serve without a handle.
  TZVGraphicItemInfo p(&Doc, zvvaBaseline, Bitmap(2, 2));
  p.AdaptToPalette(zvpaAssignPalette, false, nullptr, &pal);
  EXPECT_EQ(p.Image->GetPalette(), pal);
  TZVGraphicItemInfo q(&Doc, zvvaBaseline, Bitmap(2, 2));
  q.AdaptToPalette(zvpaCreateCopies, false, &log, nullptr);
  ASSERT_TRUE(q.ImageCopy);
  EXPECT_EQ(q.ImageCopy->GetPalette()->Entries.size(), 2u);
  // A JPEG under the extended mode is copied as a bitmap.
  auto jpeg = std::make_unique<TJPEGImage>();
  TBitmap pixels;
  pixels.SetSize(2, 2);
  jpeg->Assign(pixels);
  TZVGraphicItemInfo j(&Doc, zvvaBaseline, std::move(jpeg));
  j.AdaptToPalette(zvpaCreateCopiesEx, false, nullptr, &pal);
  ASSERT_TRUE(j.ImageCopy);
  EXPECT_EQ(j.ImageCopy->ClassName(), u"TBitmap");
  EXPECT_EQ(j.ImageCopy->GetWidth(), 2);
}

TEST_F(ZVPicturePrint, ControlsAndBulletsRender) {
  struct Row {
    const char* Name;
    int MinHeight, Part;
    TColor Background;
    int BitmapW, BitmapH;
    std::vector<std::string> Head; // the calls before the control paints its box
    std::string Box;               // the box it paints
  };
  // The control is 10 by 5 and is centred with halves rounded down: in a height of 20 it starts at
  // (20 - 5) / 2 = 7, and in 20 by 9 at 5,2. With a minimum height it is neither centred nor is
  // the bitmap grown; part 1 moves it up by its ImageTop of 2.
  const Row rows[] = {
      {"centred, bitmap grown", 0, -1, clNone, 4, 20, {"SetSize 10,20 keep"}, "FillRect 0,7,10,12"},
      {"centred in a larger bitmap", 0, -1, clNone, 20, 9, {}, "FillRect 5,2,15,7"},
      {"background", 0, -1, 0x00FF00, 10, 5, {"SetBrush 0000FF00 0", "FillRect 0,0,10,5"}, "FillRect 0,0,10,5"},
      {"may split: at the top", 3, -1, clNone, 4, 4, {}, "FillRect 0,0,10,5"},
      {"second part: moved up", 3, 1, clNone, 4, 4, {}, "FillRect 0,-2,10,3"},
  };
  for (const Row& r : rows) {
    TZVControlItemInfo item(&Doc);
    auto control = std::make_unique<TZVPlaceholderControl>(u"TButton");
    control->Width = 10;
    control->Height = 5;
    item.Control = std::move(control);
    item.MinHeightOnPage = r.MinHeight;
    item.BackgroundColor = r.Background;
    std::unique_ptr<TZVDrawItem> record = item.NewDrawItemRecord(&Doc, 0, nullptr);
    EXPECT_EQ(dynamic_cast<TZVMultiImagePrintInfo*>(record.get()) != nullptr, r.MinHeight != 0) << r.Name;
    TZVMultiImagePrintInfo split(10, 5);
    split.Parts.resize(2);
    split.Parts[1].ImageTop = 2;
    TZVRecordingPrintBitmap bitmap(r.BitmapW, r.BitmapH);
    EXPECT_TRUE(item.RenderForPrinting(bitmap, false, 0, r.Part, &split, &Doc)) << r.Name;
    const std::vector<std::string> head(bitmap.Calls().begin(), bitmap.Calls().begin() + r.Head.size());
    EXPECT_EQ(head, r.Head) << r.Name;
    // The box is the second call the control makes itself, hence one past the expected head.
    EXPECT_EQ(bitmap.Calls()[r.Head.size() + 1], r.Box) << r.Name;
  }
  TZVControlItemInfo hidden(&Doc);
  hidden.Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
  hidden.Visible = false;
  TZVRecordingPrintBitmap b(4, 4);
  EXPECT_FALSE(hidden.RenderForPrinting(b, false, 0, -1, nullptr, &Doc));
  EXPECT_TRUE(b.Calls().empty());

  TZVBulletItemInfo bullet(&Doc, zvvaBaseline, &List7, 3);
  bullet.BackgroundColor = 0x0000FF;
  TZVRecordingPrintBitmap bb(16, 12);
  EXPECT_TRUE(bullet.RenderForPrinting(bb, false, 0, -1, nullptr, &Doc));
  EXPECT_EQ(bb.Calls(), (std::vector<std::string>{"SetBrush 000000FF 0", "FillRect 0,0,16,12"}));
  // The image goes through the image list, not the bitmap, so the bitmap logs only the background
  // and the list logs index 3 at 0,0.
  EXPECT_EQ(List7.Draws, std::vector<std::string>{"3@0,0 blend 536870911"});
  TZVBulletItemInfo none(&Doc);
  EXPECT_FALSE(none.RenderForPrinting(bb, false, 0, -1, nullptr, &Doc));
}
