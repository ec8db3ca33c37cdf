// A fixture for the tests of the item kinds: a document whose host answers pictures, controls and image
// lists as the test says, a test style sheet, a recording image list, small pictures and component streams,
// and helpers that write an item's record and read one back.
#pragma once

#include "document/graphics/Graphics.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "platform/ComponentStream.h"
#include "tests/document/support/TestStyleSheet.h"
#include "tests/document/support/ZVFRecordReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qzrtest {

inline const std::string kGif("GIF89a\x02\x00\x01\x00\x00\x00\x00;", 14);

inline std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::unique_ptr<qzr::TGraphic> LoadGraphic(const UnicodeString& cls, const std::string& bytes) {
  auto g = qzr::CreateGraphicByClassName(cls);
  g->LoadFromBytes(AsBytes(bytes));
  return g;
}

inline std::string BitmapBytes() {
  qzr::TBitmap b;
  b.SetSize(2, 2);
  auto v = b.SaveToBytes();
  return std::string(v.begin(), v.end());
}

// A control-like component stream: a TButton with Width, Height and Caption.
inline std::string ButtonStream() {
  qzr::Bytes out;
  qzr::TWriter w(out);
  w.WriteSignature();
  w.WriteStr("TButton");
  w.WriteStr("Button1");
  w.WriteStr("Width");
  w.WriteInteger(75);
  w.WriteStr("Height");
  w.WriteInteger(25);
  w.WriteStr("Caption");
  w.WriteString(u"OK");
  w.WriteListEnd();
  w.WriteListEnd();
  return std::string(out.begin(), out.end());
}

// The same with a Width that is not a number (a property the reader cannot take).
inline std::string BadWidthStream() {
  qzr::Bytes out;
  qzr::TWriter w(out);
  w.WriteSignature();
  w.WriteStr("TButton");
  w.WriteStr("B");
  w.WriteStr("Width");
  w.WriteString(u"wide");
  w.WriteStr("Height");
  w.WriteInteger(30);
  w.WriteListEnd();
  w.WriteListEnd();
  return std::string(out.begin(), out.end());
}

inline std::string SizedBlock(const std::string& bytes) {
  std::string s(4, '\0');
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) s[size_t(i)] = static_cast<char>(n >> (8 * i));
  return s + bytes;
}

class TTestImageList : public qzr::TCustomImageList {
public:
  TTestImageList(int tag, int count, int width, int height) : Tag(tag), Count(count), Width(width), Height(height) {}
  int GetTag() const override { return Tag; }
  int GetCount() const override { return Count; }
  int GetWidth() const override { return Width; }
  int GetHeight() const override { return Height; }
  // Draws through the canvas as a filled square, and notes the call.
  void Draw(qzr::TZVCanvas& canvas, int x, int y, int index, qzr::TColor blend) const override {
    Draws.push_back(std::to_string(index) + "@" + std::to_string(x) + "," + std::to_string(y) + " blend " +
                    std::to_string(blend));
  }
  int Tag, Count, Width, Height;
  mutable std::vector<std::string> Draws;
};

class TTestDoc : public qzr::TZevoVeveZVData {
public:
  std::vector<qzr::TCustomImageList*> Lists;
  std::function<qzr::TZVControl*(const UnicodeString&, const qzr::TZVTag&)> Controls;
  qzr::TCustomImageList* AskZVFImageList(int tag) override {
    for (auto* l : Lists)
      if (l->GetTag() == tag) return l;
    return nullptr;
  }
  qzr::TZVControl* AskZVFControl(const UnicodeString& name, const qzr::TZVTag& tag) override {
    return Controls ? Controls(name, tag) : nullptr;
  }
};

class TItemTest : public ::testing::Test {
public:
  TItemTest() {
    qzr::InitializeDocumentModel();
    // The viewer registers its own picture classes; the tests take GIF like it.
    qzr::RegisterGraphicClass(u"TGIFImage");
    Invalid.SetSize(4, 4);
    Sheet.Invalid = &Invalid;
    Doc.StyleSheet = &Sheet;
    Doc.OwnerControl = &Sheet; // any window identity will do
    Doc.Lists.push_back(&List7);
  }
  ~TItemTest() override { qzr::FinalizeDocumentModel(); }

  std::string Write(qzr::TCustomZVItemInfo& item, bool force = false, int paraNo = -2) {
    qzr::TMemoryStream ms;
    item.WriteZVF(ms, &Doc, force, nullptr, item.RawText, paraNo == -2 ? item.ParaNo : paraNo, 0);
    auto b = ms.ToBytes();
    return std::string(b.begin(), b.end());
  }
  TRecordRead Read(const std::string& bytes, bool checkEnd = true) {
    size_t pos = 0;
    TRecordRead r = ReadZVFRecord(Doc, bytes, pos);
    if (checkEnd && r.Ok) {
      EXPECT_EQ(pos, bytes.size());
    }
    return r;
  }

  TTestStyleSheet Sheet;
  qzr::TBitmap Invalid;           // the sheet's invalid picture
  TTestImageList List7{7, 5, 16, 12};
  TTestDoc Doc;
};

} // namespace qzrtest
