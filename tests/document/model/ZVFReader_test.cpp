// The ZVF reader over small streams: each case is the stream, the options, and the listing of the
// document it gives or the failure.
#include "tests/document/model/ZVFTestSupport.h"

#include "document/model/ZVDocParams.h"
#include "document/model/ZVMarker.h"

using namespace qzr;
using namespace qzrtest;

namespace {

class ZVFReader : public TZVFTest {};

TEST_F(ZVFReader, Smoke) {
  EXPECT_TRUE(Load("-8 1 3 1\r\n0 2 0 0 0 0\r\nabc\r\ndef\r\n"));
  std::cout << List();
  std::cout << Save();
}

} // namespace
