// Fuzz target for the RTF reader: the first byte picks the reader's options (separate tabs, highlight
// conversion, metafile bitmaps, whether Unicode text is gathered, a base folder for linked pictures), the
// rest is the RTF, read with every event assigned. A read may fail with a result code; it may not raise,
// crash, hang, over-read or allocate without bound.
#include "document/graphics/Graphics.h"
#include "document/io/ZVRTF.h"
#include "document/io/ZVRTFEventLog.h"
#include "document/io/ZVStartup.h"
#include "platform/Classes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qzr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    InitializeDocumentModel();
    GraphicPixelLimit = 1 << 20; // keep decoded pictures small
    return true;
  }();
  (void)started;
  if (size == 0) return 0;
  const uint8_t options = data[0];
  TZVRTFReader reader;
  TZVRTFEventLog log(reader, (options & 0x40) ? TZVRTFEventLog::Full : TZVRTFEventLog::Brief, true, options & 0x10);
  reader.SeparateTabs = options & 1;
  reader.ConvertHighlight = static_cast<TZVRTFHighlightConvert>((options >> 1) % 3);
  reader.ExtractMetafileBitmaps = options & 8;
  if (options & 0x20) reader.PictureBasePath = u"/nonexistent/";
  // Linked pictures are answered here, so that the fuzzer never reads the machine's files.
  reader.OnImportPicture = [](TZVRTFReader&, const UnicodeString&, std::unique_ptr<TGraphic>& graphic, bool& invalid) {
    graphic = std::make_unique<TBitmap>();
    invalid = true;
  };
  TMemoryStream stream;
  stream.WriteBuffer(data + 1, static_cast<int64_t>(size - 1));
  stream.SetPosition(0);
  const TZVRTFReadResult result = reader.ReadRTFStream(stream);
  if (result > rtf_rr_HandlerException) std::abort();
  return 0;
}
