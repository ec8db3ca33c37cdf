// Facts about the background holder: its queries for every layout and picture kind, the item-level style
// mapping, and taking or copying a picture.
#include "document/style/ZVBack.h"

#include "tests/document/support/ItemTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// Checks the background holder on its own: what it reports for combinations of layout and picture,
// how its layouts map to the smaller set of item background styles, and who owns a picture after
// it is assigned. The fixture supplies Doc, which goes along with each assignment. Picture() makes
// an owned graphic of the wanted class, and a test either lends it for copying or releases it to
// be taken over.
class ZVBack : public TItemTest {};

// The class name is compared as text, since comparing the pointers would compare addresses. A name
// that is neither of the two tested ends as a JPEG filled from the bitmap.
std::unique_ptr<TGraphic> Picture(const char16_t* cls) {
  if (std::u16string_view(cls) == u"TGIFImage") return LoadGraphic(cls, kGif);
  auto b = std::make_unique<TBitmap>();
  // A size is needed here: a bitmap without pixels would make HasImage() false for the bitmap
  // rows.
  b->SetSize(2, 2);
  if (std::u16string_view(cls) == u"TBitmap") return b;
  auto j = std::make_unique<TJPEGImage>();
  j->Assign(*b);
  return j;
}

TEST_F(ZVBack, QueriesByLayoutAndPicture) {
  TZVBackground none(false);
  EXPECT_TRUE(none.IsPlainColor());
  EXPECT_FALSE(none.HasImage());
  EXPECT_FALSE(none.IsFixedOnScroll());
  EXPECT_FALSE(none.NeedsColorUnderPicture());
  TZVBackground empty(true); // an empty bitmap is no picture
  EXPECT_EQ(empty.GetGraphic()->ClassName(), u"TBitmap");
  empty.Style = bsStretched;
  EXPECT_FALSE(empty.HasImage());
  EXPECT_FALSE(empty.IsPlainColor()); // a layout other than none is kept

  struct Case {
    const char16_t* cls;
    TBackgroundStyle style;
    bool hasImage, fixed, needsColor, plain;
  };
  // A colour is needed underneath when the picture leaves part of the area bare or may be
  // see-through. An opaque JPEG needs none when stretched but does at the top left, while a
  // stretched GIF still needs one.
  const Case cases[] = {
      {u"TJPEGImage", bsStretched, true, true, false, false},
      {u"TJPEGImage", bsTopLeft, true, true, true, false},
      {u"TJPEGImage", bsTiledAndScrolled, true, false, false, false},
      {u"TJPEGImage", bsNoBitmap, false, false, false, false},
      {u"TGIFImage", bsStretched, true, true, true, false}, // any other class may be transparent
      {u"TBitmap", bsTiled, true, true, false, false},
      {u"TBitmap", bsCentered, true, true, true, false},
      {u"TBitmap", bsBottomRight, true, true, true, false},
  };
  for (const Case& c : cases) {
    TZVBackground b(false);
    b.AssignImage(Picture(c.cls).release(), &Doc, false);
    b.Style = c.style;
    EXPECT_EQ(b.HasImage(), c.hasImage) << int(c.style);
    EXPECT_EQ(b.IsFixedOnScroll(), c.fixed) << int(c.style);
    EXPECT_EQ(b.NeedsColorUnderPicture(), c.needsColor) << int(c.style);
    EXPECT_EQ(b.IsPlainColor(), c.plain) << int(c.style);
  }
  TZVBackground transparent(false);
  auto bitmap = Picture(u"TBitmap");
  bitmap->SetTransparent(true);
  transparent.AssignImage(bitmap.release(), &Doc, false);
  transparent.Style = bsStretched;
  EXPECT_TRUE(transparent.NeedsColorUnderPicture());
}

TEST_F(ZVBack, ItemBackgroundStyles) {
  struct Case {
    TBackgroundStyle style;
    TZVItemBackgroundStyle item;
  };
  // Nine layouts collapse into four item styles, so the mapping loses detail: a corner layout
  // reads as centered, and writing that value back gives bsCentered, not the corner.
  const Case reads[] = {{bsNoBitmap, zvbsColor},      {bsStretched, zvbsStretched}, {bsTiled, zvbsTiled},
                        {bsTiledAndScrolled, zvbsTiled}, {bsCentered, zvbsCentered}, {bsTopLeft, zvbsCentered},
                        {bsTopRight, zvbsCentered},   {bsBottomLeft, zvbsCentered}, {bsBottomRight, zvbsCentered}};
  TZVBackground b(false);
  for (const Case& c : reads) {
    b.Style = c.style;
    EXPECT_EQ(b.GetItemBackgroundStyle(), c.item) << int(c.style);
  }
  const Case writes[] = {{bsNoBitmap, zvbsColor}, {bsStretched, zvbsStretched}, {bsTiled, zvbsTiled},
                         {bsCentered, zvbsCentered}};
  for (const Case& c : writes) {
    b.SetItemBackgroundStyle(c.item);
    EXPECT_EQ(b.Style, c.style);
    EXPECT_EQ(b.GetItemBackgroundStyle(), c.item);
  }
}

TEST_F(ZVBack, TakingAndCopyingPictures) {
  TZVBackground b(false);
  auto gif = Picture(u"TGIFImage");
  gif->SetTransparent(true);
  b.AssignImage(gif.get(), &Doc, true); // a copy of the same class and transparency
  ASSERT_NE(b.GetGraphic(), nullptr);
  EXPECT_NE(b.GetGraphic(), gif.get());
  EXPECT_EQ(b.GetGraphic()->ClassName(), u"TGIFImage");
  EXPECT_TRUE(b.GetGraphic()->GetTransparent());
  // Without a copy the holder becomes the owner, so the unique_ptr must let go first or the
  // picture would be deleted twice.
  TGraphic* taken = gif.release();
  b.AssignImage(taken, &Doc, false); // taken over
  EXPECT_EQ(b.GetGraphic(), taken);
  b.AssignImage(taken, &Doc, false); // the same picture again: nothing happens
  EXPECT_EQ(b.GetGraphic(), taken);
  b.AssignImage(nullptr, &Doc, true);
  EXPECT_EQ(b.GetGraphic(), nullptr);
  b.AssignImage(Picture(u"TBitmap").release(), &Doc, false);
  b.FreeImages();
  EXPECT_EQ(b.GetGraphic(), nullptr);
  EXPECT_EQ(b.ImageCopy, nullptr);
}

} // namespace
