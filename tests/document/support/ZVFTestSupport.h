// A document with a real style sheet for the ZVF reader and writer tests, and helpers that load and save
// byte strings through the reader and writer.
#pragma once

#include "document/style/ZVBack.h"
#include "document/zvf/ZVFBlocks.h"
#include "document/zvf/ZVFListing.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"

#include <gtest/gtest.h>

#include <string>

namespace qzrtest {

// A 4-byte little-endian length and the bytes: a sized block.
inline std::string Sized(const std::string& bytes) {
  std::string s(4, '\0');
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) s[size_t(i)] = static_cast<char>(n >> (8 * i));
  return s + bytes;
}

class TZVFDoc : public qzr::TZevoVeveZVData {
public:
  explicit TZVFDoc(qzr::TZVStyle& sheet) {
    StyleSheet = &sheet;
    OwnerControl = &sheet;
  }
};

class TZVFTest : public ::testing::Test {
public:
  TZVFTest() {
    qzr::InitializeDocumentModel();
    // Other tests of this executable put stand-ins in the table hook: take the real reader and writer.
    qzr::RegisterZVFTableIO();
    Sheet.SetName(u"ZVStyle1");
  }
  ~TZVFTest() override { qzr::FinalizeDocumentModel(); }

  static std::string Str(const qzr::TMemoryStream& ms) {
    auto b = const_cast<qzr::TMemoryStream&>(ms).ToBytes();
    return std::string(b.begin(), b.end());
  }
  // Loads bytes into doc; the reader's answer.
  bool Load(qzr::TCustomZVData& doc, const std::string& bytes, qzr::TZVLayoutInfo* layout = nullptr,
            qzr::TZVBackground* back = nullptr) {
    qzr::TMemoryStream ms;
    if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    return qzr::ZVFLoadStream(doc, ms, Color, nullptr, layout, back);
  }
  bool Load(const std::string& bytes) { return Load(Doc, bytes); }
  bool Insert(qzr::TCustomZVData& doc, const std::string& bytes, int index) {
    qzr::TMemoryStream ms;
    if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    return qzr::ZVFInsertStream(doc, ms, index, nullptr, false, nullptr, nullptr, Color);
  }
  std::string Save(qzr::TCustomZVData& doc, bool full = false, qzr::TZVLayoutInfo* layout = nullptr,
                   const qzr::TZVBackground* back = nullptr, int scope = 0) {
    qzr::TMemoryStream ms;
    EXPECT_TRUE(qzr::ZVFWriteStream(doc, ms, scope, full, layout, back, Color));
    return Str(ms);
  }
  std::string Save() { return Save(Doc); }
  std::string List() { return qzr::ListZVFDocument(Doc); }

  qzr::TZVStyle Sheet;
  TZVFDoc Doc{Sheet};
  qzr::TColor Color = qzr::clNone;
};

} // namespace qzrtest
