// Fuzz target of the component property stream reader: any bytes must end in a read or in an exception of
// the platform's error family, never in a crash, an over-read or a large allocation. The root under test
// is shaped like a style sheet (a collection of styles with nested objects, tab stops, sets, floats of
// every form, binary and list properties and components inside a property), so that every path of the
// reader is reachable; the first input byte chooses whether an error handler skips bad properties.
#include "platform/ComponentStream.h"
#include "tests/platform/ComponentStreamTestClasses.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool withHandler = data[0] & 1;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  try {
    cstest::TTestRoot root;
    qzr::TReader reader(bytes);
    if (withHandler) reader.OnError = [](const UnicodeString&) { return true; };
    reader.ReadRootComponent(root);
    // What was read must write again.
    qzr::Bytes out = cstest::WriteRoot(root);
    (void)out;
  } catch (const qzr::Exception&) {
  }
  try {
    cstest::TTestStyles styles;
    qzr::TReader reader(bytes);
    reader.ReadCollection(styles);
  } catch (const qzr::Exception&) {
  }
  return 0;
}
