// Fuzz target over the readers of table metadata streams and of engine values: the field, index and
// constraint lists and TVDBVariant::LoadFromStream. The first byte chooses the reader; the rest is the
// stream. Every input must end in a clean engine or platform error or a value that writes back.
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/data/VDBBaseDefs.h"

#include <cstddef>
#include <cstdint>

using namespace qzr;

namespace {

template <typename TList>
void ReadList(TMemoryStream& in) {
  TList list;
  list.LoadFromStream(in);
  // What was read must also write.
  TMemoryStream out;
  list.SaveToStream(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TMemoryStream in;
  in.Write(data + 1, int64_t(size - 1));
  in.SetPosition(0);
  try {
    switch (data[0] % 4) {
    case 0: ReadList<TVDBFieldDefs>(in); break;
    case 1: ReadList<TVDBIndexDefs>(in); break;
    case 2: ReadList<TVDBConstraintDefs>(in); break;
    default: {
      TVDBVariant v;
      v.LoadFromStream(in);
      if (!v.IsNull()) {
        (void)v.GetAsWideString();
        (void)v.CompareWith(v, true, false, false);
      }
      TMemoryStream out;
      v.SaveToStream(out);
    }
    }
  } catch (const Exception&) {
  }
  return 0;
}
