// Moving one field's value between a record buffer and a caller's value buffer: the null bit of the record
// buffer's bitmap and the four representation changes between the stored form and the form the dataset
// components use (SHORTINT as 16 bits, CARDINAL as 64 bits, SINGLE and EXTENDED as doubles). The cursor
// uses these for every field value it reads or writes.
//
// Both routines check the field number and the record buffer before they touch the buffer, so a wrong
// number or a missing buffer is an error and never a read or write outside the record.
#pragma once

#include "engine/storage/data/VDBBaseDefs.h"

#include <cstdint>

namespace qzr {

// False when the field is null. Otherwise true, with the value (converted) in valueBuffer when one is given;
// BLOB fields copy nothing. 10000 "Invalid field number - FieldNo = %d, FieldCount = %d" for a number
// outside the list, 10003 "Nil pointer occured" for a missing record buffer, 10002 for a failure while
// copying.
bool GetRecordFieldData(int32_t fieldNo, const TVDBFieldDefs& fields, void* valueBuffer,
                        const uint8_t* recordBuffer);
// Stores the value (converted back), or null for a nil value buffer and for empty texts and GUIDs. 10004
// for a number outside the list, 10003 for a missing record buffer, 30051 "Cannot cast from '%s' to '%s'"
// for a SHORTINT, CARDINAL or SINGLE value that the column does not hold as it is (the field unchanged).
void SetRecordFieldData(int32_t fieldNo, const TVDBFieldDefs& fields, const void* valueBuffer,
                        uint8_t* recordBuffer);
// Byte-wise equality of the first length bytes; 10122 / 10123 "Nil pointer occured" for a missing buffer.
bool BuffersEqual(const void* a, const void* b, int32_t length);

} // namespace qzr
