// Exact transfers on any stream: a read, write or seek that moves fewer bytes than asked (or misses its
// position) becomes an engine error with the caller's native code, so that every unit that stores its
// structures in a stream reports a short transfer the same way.
#pragma once

#include "platform/Classes.h"

#include <cstdint>

namespace qzr {

// Exact transfers that raise nativeCode with the engine's read, write or seek message when fewer bytes move
// (or the position is not reached).
void WriteStreamChecked(const void* buffer, int64_t count, TStream& stream, int32_t nativeCode);
void ReadStreamChecked(void* buffer, int64_t count, TStream& stream, int32_t nativeCode);
void SeekStreamChecked(TStream& stream, int32_t nativeCode, int64_t position);

// The engine's message texts for short transfers and missed positions.
inline constexpr char16_t SVDBCannotReadStream[] =
    u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr char16_t SVDBCannotWriteStream[] =
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
inline constexpr char16_t SVDBCannotSetPosition[] = u"Cannot set stream position to %d. Position = %d, Size = %d";

} // namespace qzr
