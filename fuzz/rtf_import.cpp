// Fuzz target for the RTF importer: the RTF is inserted into a document with the viewer's style sheet and
// reading settings; the document is saved as ZVF, which must read back into a new document to the same
// listing, and written as text. A read may end with a result code; it may not raise, crash, hang or
// allocate without bound.
#include "app/ViewerPictures.h"
#include "document/graphics/Graphics.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFListing.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Classes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qzr;

namespace {
// The listing with the pictures' records left out: a picture is written in its own format and read back by
// the picture classes, which decide its record's form; the items around it must stay as they were.
std::string Listing(TCustomZVData& doc) {
  std::string all = ListZVFDocument(doc), out;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    if (line.find(" kind -3 ") != std::string::npos || line.find(" kind -10 ") != std::string::npos)
      line = line.substr(0, line.find(" record "));
    out += line + "\n";
    pos = end + 1;
  }
  return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    InitializeDocumentModel();
    RegisterViewerPictureClasses();
    GraphicPixelLimit = 1 << 20; // keep decoded pictures small
    return true;
  }();
  (void)started;
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.SetRTFReadProperties(NewViewerRTFReaderProperties());
  // Linked pictures are answered here, so that the fuzzer never reads the machine's files.
  host.Data().OnImportPicture = [](TCustomZVData*, const UnicodeString&, TGraphic*& picture, bool& invalid) {
    picture = nullptr;
    invalid = true;
  };
  TMemoryStream in;
  in.WriteBuffer(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  int index = 0;
  TZVRTFReadResult result = rtf_rr_Ok;
  try {
    result = host.RTFReadProperties()->InsertRTFStream(in, host.Data(), index);
  } catch (...) {
    std::abort();
  }
  if (result > rtf_rr_HandlerException) std::abort();
  if (index < -1 || index >= host.Data().CountItems()) std::abort();
  NormalizeDocument(host.Data(), 0, true);

  TMemoryStream zvf;
  TColor color = clNone;
  host.Data().ZVFOptions = zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveTextStyles | zvfoSaveParaStyles;
  if (!ZVFSaveStream(host.Data(), zvf, false, true, nullptr, nullptr, color)) std::abort();
  zvf.SetPosition(0);
  TZVStyle sheet2;
  TCustomZevoVeve back;
  back.SetStyle(&sheet2);
  back.Data().ZVFOptions = ZVFReadEverythingOptions;
  TColor color2 = clNone;
  if (!ZVFLoadStream(back.Data(), zvf, color2, nullptr, nullptr, nullptr)) std::abort();
  // A table's record in the listing names the save options it was listed with: list both alike.
  back.Data().ZVFOptions = host.Data().ZVFOptions;
  if (Listing(back.Data()) != Listing(host.Data())) {
    std::fputs(Listing(host.Data()).c_str(), stderr);
    std::fputs("---\n", stderr);
    std::fputs(Listing(back.Data()).c_str(), stderr);
    std::abort();
  }
  TMemoryStream text;
  if (!host.Data().TextWriteStream(u"", text, 80, false, false, true, false, 0, false)) std::abort();
  return 0;
}
