// Helpers for tests of stream readers and writers: a memory stream holding given bytes, and the bytes an
// object writes with its SaveToStream.
#pragma once

#include "platform/ByteIO.h"
#include "platform/Classes.h"

#include <memory>

namespace qzrtest {

inline std::unique_ptr<qzr::TMemoryStream> MemoryStreamOf(const qzr::Bytes& bytes) {
  auto s = std::make_unique<qzr::TMemoryStream>();
  s->Write(bytes.data(), int64_t(bytes.size()));
  s->SetPosition(0);
  return s;
}

template <typename T>
qzr::Bytes SavedBytes(const T& object) {
  qzr::TMemoryStream s;
  object.SaveToStream(s);
  return s.ToBytes();
}

} // namespace qzrtest
