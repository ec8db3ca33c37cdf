// Field manager; see VDBBaseEngineManagers.h.
#include "engine/storage/data/VDBBaseEngineManagers.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/data/VDBExpression.h"
#include "platform/ByteIO.h"
#include "platform/Strings.h"

#include <cstring>
#include <limits>
#include <optional>
#include <random>

namespace qzr {

namespace {

// Converts records between their stored form and the record buffer, hands out autoincrement values
// and checks records against a table's constraints. Both record forms begin with a null bitmap,
// where a set bit means null, followed by the fields at BufferOffset or StoredOffset.
// AutoincCounters runs parallel to the field definitions, so the definitions are loaded first and
// the counters are sized from them or loaded afterwards. Constraints name their columns by text
// but are checked by object ID, so ResolveColumns has to run on a constraint before ValidateRecord
// meets it.
bool IsNull(const uint8_t* buffer, int32_t fieldNo) { return (buffer[fieldNo / 8] >> (fieldNo % 8)) & 1; }

// Clears the field's bit and leaves its neighbours alone: field 10 is bit 2 of byte 1, so that
// byte is masked with 0xFB.
void SetNotNull(uint8_t* buffer, int32_t fieldNo) { buffer[fieldNo / 8] &= uint8_t(~(1 << (fieldNo % 8))); }

// The values a field of the base type can hold.
void TypeRange(uint8_t baseType, int64_t& low, int64_t& high) {
  // The full 64-bit range stands for any type whose bounds IntegerTypeRange leaves untouched.
  low = INT64_MIN, high = INT64_MAX;
  IntegerTypeRange(baseType, low, high);
}

// AssignAutoincValues asks this to decide whether a short value needs its sign extended.
bool IsSignedType(uint8_t baseType) {
  return baseType == bftShortInt || baseType == bftSmallInt || baseType == bftInteger || baseType == bftLargeInt;
}

// The first size bytes of a text field up to its terminator (one byte, or two for wide texts).
size_t TextLength(const uint8_t* p, size_t size, bool wide) {
  // A text that fills its field has no terminator; the search stops at size and the whole field
  // counts.
  if (!wide) {
    const void* z = std::memchr(p, 0, size);
    return z ? size_t(static_cast<const uint8_t*>(z) - p) : size;
  }
  // Stepping by whole two-byte units keeps the zero high byte of one character from pairing with
  // the low byte of the next. The bytes 41 00 00 00 give length 2, not 1.
  size_t i = 0;
  while (i + 1 < size && (p[i] != 0 || p[i + 1] != 0)) i += 2;
  // If the loop ran out of units without meeting a terminator, the length is the full size, an odd
  // last byte included.
  return i + 1 < size ? i : size;
}

} // namespace

// Relies on the autoincrement types being contiguous in their enumeration, from aftAutoInc to
// aftAutoIncCardinal.
bool IsAutoincType(uint8_t advancedType) { return advancedType >= aftAutoInc && advancedType <= aftAutoIncCardinal; }

// Every field gets a slot, zero for those that do not count, so that a field number indexes the
// vector directly. The initial value is the one before the first handed out: initial 0 with
// increment 1 yields 1 first.
void TVDBBaseFieldManager::ResetAutoincCounters() {
  AutoincCounters.assign(size_t(FieldDefs.GetCount()), 0);
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    if (IsAutoincType(f.AdvancedDataType)) AutoincCounters[size_t(i)] = f.AutoincInitialValue;
  }
}

// Reads a 32-bit count and then 8 bytes per counter. Must come after LoadFromStream, which resets
// the counters. The count is not matched against the field definitions, which is why users of the
// counters test their index against the vector's own size.
void TVDBBaseFieldManager::LoadAutoincState(std::span<const uint8_t> buffer, size_t& position) {
  const int32_t n = GetI32(buffer, position);
  // Checked before anything is allocated, and by dividing the bytes left instead of multiplying
  // the count: with 20 bytes after the count, at most 2 counters are accepted.
  if (n < 0 || size_t(n) > (buffer.size() - position - 4) / 8) RaiseRangeError();
  std::vector<int64_t> counters(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) counters[size_t(i)] = GetI64(buffer, position + 4 + size_t(i) * 8);
  // Counters and position change only once all values are read, so a failed load leaves both as
  // they were.
  AutoincCounters = std::move(counters);
  position += 4 + size_t(n) * 8;
}

// Writes the layout LoadAutoincState reads; three counters take 4 + 3 * 8 = 28 bytes. The buffer
// grows when too short but is never cut, so data after the written part survives.
void TVDBBaseFieldManager::SaveAutoincState(std::vector<uint8_t>& buffer, size_t& position) const {
  const size_t need = position + 4 + AutoincCounters.size() * 8;
  if (buffer.size() < need) buffer.resize(need);
  PutI32(buffer, position, int32_t(AutoincCounters.size()));
  for (size_t i = 0; i < AutoincCounters.size(); ++i) PutI64(buffer, position + 4 + i * 8, AutoincCounters[i]);
  position = need;
}

// Answers the record's length if stored form and buffer are byte for byte the same layout,
// otherwise -1. With a 1-byte bitmap and fields of 4 and 8 bytes, the offsets must be 1 and 5, and
// the result is 13.
int32_t TVDBBaseFieldManager::SameFormsSize() const {
  // Summed in 64 bits so that the test against INT32_MAX sees the true total instead of a wrapped
  // one.
  int64_t end = FieldDefs.GetNullBitmapSize();
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    // One gap, one field out of order or one field stored in fewer bytes than it has in the buffer
    // rules out the single block copy.
    if (f.BufferOffset != end || f.StoredOffset != end || f.StoredSize != f.DataSize || f.DataSize < 0) return -1;
    end += f.DataSize;
    if (end > INT32_MAX) return -1;
  }
  return int32_t(end);
}

// Works out the plan anew on each call. A caller converting many records should make the plan once
// and use the overload that takes it.
void TVDBBaseFieldManager::StoredToBuffer(const uint8_t* stored, uint8_t* buffer) const {
  StoredToBuffer(PlanStoredToBuffer(), stored, buffer);
}

// Turns the field layout into a short list of block copies and fills. The plan holds plain
// offsets, so it must be made again whenever the field definitions change. Example: a 1-byte
// bitmap, a text of 10 stored bytes and 11 in the buffer, then a 4-byte integer. The copies are
// {0, 0, 11} and {12, 11, 4}, and byte 11, the text's last, becomes a zero run.
TVDBBaseFieldManager::TStoredToBufferPlan TVDBBaseFieldManager::PlanStoredToBuffer() const {
  TStoredToBufferPlan plan;
  auto copy = [&](int32_t to, int32_t from, int32_t size) {
    if (size <= 0) return;
    if (!plan.Copies.empty()) {
      TStoredToBufferPlan::TRun& last = plan.Copies.back();
      // A run is extended only if the new piece follows it in both forms; adjoining on one side
      // alone would shift the bytes on the other.
      if (last.To + last.Size == to && last.From + last.Size == from) {
        last.Size += size;
        return;
      }
    }
    plan.Copies.push_back({to, from, size});
  };
  if (const int32_t size = SameFormsSize(); size >= 0) {
    copy(0, 0, size);
    return plan;
  }
  const int32_t bufferSize = FieldDefs.GetRecordBufferSize();
  copy(0, 0, FieldDefs.GetNullBitmapSize());
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    copy(f.BufferOffset, f.StoredOffset, f.StoredSize);
  }
  // The zeros go first when applied, so only the bytes no copy writes need them.
  std::vector<bool> written(size_t(std::max(bufferSize, 0)), false);
  // Runs are clamped to the buffer here only for marking; the copies themselves keep their full
  // size.
  for (const auto& run : plan.Copies)
    for (int32_t k = std::max(run.To, 0); k < std::min(run.To + run.Size, bufferSize); ++k) written[size_t(k)] = true;
  // Gathers each unbroken stretch of unwritten bytes into one zero run.
  for (int32_t k = 0; k < bufferSize;) {
    if (written[size_t(k)]) {
      ++k;
      continue;
    }
    const int32_t start = k;
    while (k < bufferSize && !written[size_t(k)]) ++k;
    plan.Zeros.push_back({start, 0, k - start});
  }
  return plan;
}

// Stored record and buffer must not overlap, and both must have the size of the layout the plan
// was made from.
void TVDBBaseFieldManager::StoredToBuffer(const TStoredToBufferPlan& plan, const uint8_t* stored, uint8_t* buffer) {
  for (const auto& run : plan.Zeros) std::memset(buffer + run.To, 0, size_t(run.Size));
  for (const auto& run : plan.Copies) std::memcpy(buffer + run.To, stored + run.From, size_t(run.Size));
}

// Fetches only the listed fields, but the null bitmap of all of them. Nothing is cleared: the
// other fields' bytes keep what the buffer held, whatever their null bits now say, so the caller
// must read only the fields it listed.
void TVDBBaseFieldManager::StoredFieldsToBuffer(const uint8_t* stored, uint8_t* buffer,
                                                const std::vector<int32_t>& fields) const {
  std::memcpy(buffer, stored, size_t(FieldDefs.GetNullBitmapSize()));
  for (int32_t i : fields) {
    // Numbers that name no field are passed over without an error.
    if (i < 0 || i >= FieldDefs.GetCount()) continue;
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    std::memcpy(buffer + f.BufferOffset, stored + f.StoredOffset, size_t(f.StoredSize));
  }
}

void TVDBBaseFieldManager::BufferToStored(const uint8_t* buffer, uint8_t* stored) const {
  if (const int32_t size = SameFormsSize(); size >= 0) {
    std::memcpy(stored, buffer, size_t(size));
    return;
  }
  // Bytes that belong to no field would otherwise carry leftovers of the target memory into the
  // stored record.
  std::memset(stored, 0, size_t(FieldDefs.GetStoredRecordSize()));
  std::memcpy(stored, buffer, size_t(FieldDefs.GetNullBitmapSize()));
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    std::memcpy(stored + f.StoredOffset, buffer + f.BufferOffset, size_t(f.StoredSize));
  }
}

// Compares by meaning, not by raw bytes: the contents of null fields and whatever follows a text's
// terminator are ignored.
bool TVDBBaseFieldManager::RecordBuffersEqual(const uint8_t* a, const uint8_t* b) const {
  // With equal bitmaps a field is null in both records or in neither, so the loop need only ask
  // the first one.
  if (std::memcmp(a, b, size_t(FieldDefs.GetNullBitmapSize())) != 0) return false;
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    if (IsNull(a, i)) continue;
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    const uint8_t* x = a + f.BufferOffset;
    const uint8_t* y = b + f.BufferOffset;
    const size_t size = size_t(f.StoredSize);
    if (IsStringType(f.BaseDataType)) {
      const bool wide = f.BaseDataType == bftFixedWideChar || f.BaseDataType == bftWideString;
      const size_t n = TextLength(x, size, wide);
      // Lengths are compared first, so the n bytes compared next are within both texts. "ab"
      // followed by different leftovers is still equal.
      if (n != TextLength(y, size, wide) || std::memcmp(x, y, n) != 0) return false;
    } else if (std::memcmp(x, y, size) != 0) {
      return false;
    }
  }
  return true;
}

bool TVDBBaseFieldManager::CheckBlobBlockSizes() const {
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    if (f.BaseDataType < bftBlob || f.BaseDataType > bftWideClob) continue;
    if (f.BlobBlockSize <= 0)
      throw EVDBException::CreateNativeFmt(10421, u"BLOB block size should be > 0 for field %s", {f.GetName()});
    return true;
  }
  return false;
}

// Advances the field's counter and returns the new value. Reaching a limit either restarts a
// cycled field or raises 20160.
int64_t TVDBBaseFieldManager::GetNextAutoinc(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldDefs.GetCount())
    throw EVDBException::CreateNativeFmt(30402, u"Field #%d not found", {fieldNo});
  // A loaded autoincrement state may hold fewer counters than there are fields.
  if (size_t(fieldNo) >= AutoincCounters.size())
    throw EVDBException::CreateNativeFmt(30403, u"Field #%d not found", {fieldNo});
  const TVDBFieldDef& f = FieldDefs.GetDef(fieldNo);
  int64_t& counter = AutoincCounters[size_t(fieldNo)];
  int64_t low, high;
  TypeRange(f.BaseDataType, low, high);
  int64_t next;
  // An increment of 0 counts as 1. On overflow, next holds a wrapped number, so the flag has to be
  // tested along with the range.
  const bool overflow = __builtin_add_overflow(counter, f.AutoincIncrement != 0 ? f.AutoincIncrement : 1, &next);
  // A maximum of 0 means that none is set; the type's own range still applies.
  const bool aboveMaximum = f.AutoincMaximum != 0 && next > f.AutoincMaximum;
  if (overflow || aboveMaximum || next < low || next > high) {
    // The cycle restarts at the minimum itself and carries no remainder over: minimum 1, maximum
    // 10, increment 3 and counter 9 give 1, then 4.
    if (f.AutoincCycled) {
      counter = f.AutoincMinimum;
      return counter;
    }
    // Past the maximum the counter keeps the value; past what the type holds it keeps the last one given.
    if (!overflow && aboveMaximum && next >= low && next <= high) counter = next;
    throw EVDBException::CreateNativeFmt(20160, u"Autoinc max value exceeded for field '%s'", {f.GetName()});
  }
  counter = next;
  return counter;
}

// The order matters: offsets are worked out from the loaded definitions, and the counters are
// sized by their number. Saved counters have to be loaded after this.
void TVDBBaseFieldManager::LoadFromStream(TStream& stream) {
  FieldDefs.LoadFromStream(stream);
  CalculateOffsets();
  ResetAutoincCounters();
}

// Does not look at the null bits, so a default overwrites a value already in the buffer; call it
// before the caller's own values go in. Fields without a default keep their bytes and their null
// bit.
void TVDBBaseFieldManager::ApplyDefaultValues(TVDBBaseSession*, uint8_t* buffer) {
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    // This test also guards the expression below: a default expression is evaluated only if
    // DefaultValue is set and not null.
    if (IsBlobType(f.BaseDataType) || !f.DefaultValue || f.DefaultValue->IsNull()) continue;
    // Declared outside the branch because value may point into it until GetData has copied the
    // bytes.
    std::unique_ptr<TVDBVariant> computed;
    const TVDBVariant* value = f.DefaultValue.get();
    if (f.DefaultExpression) {
      computed = f.DefaultExpression->GetValue(true);
      if (!computed) continue;
      // The result may have another type than the field; its bytes must be in the field's form
      // before they are copied.
      computed->CastTo(f.BaseDataType);
      value = computed.get();
    }
    // Bounded by the field: a longer value is refused (20056) instead of overrunning the next field.
    if (value->GetData(buffer + f.BufferOffset, f.DataSize)) SetNotNull(buffer, i);
  }
}

// The value last given within the session comes first. Failing that, a multi-user session gets an
// error, since the shared counter may reflect another session's work; otherwise the counter itself
// answers.
int64_t TVDBBaseFieldManager::GetSequenceLastValue(TVDBBaseSession* session, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldDefs.GetCount())
    throw EVDBException::CreateNativeFmt(30402, u"Field #%d not found", {fieldNo});
  const TVDBFieldDef& f = FieldDefs.GetDef(fieldNo);
  if (session)
    if (auto* object = dynamic_cast<TVDBSessionNamedObjectSequenceValue*>(session->FindNamedObjectByID(f.ObjectID)))
      return object->Value;
  if (session && session->MultiUser)
    throw EVDBException::CreateNativeFmt(
        30012, u"No SequenceLastValue in session for sequence '%s'. Call GetNextVal first", {f.GetName()});
  // Before any value has been handed out this is the field's initial value. A field that does not
  // count answers 0.
  if (IsAutoincType(f.AdvancedDataType) && size_t(fieldNo) < AutoincCounters.size())
    return AutoincCounters[size_t(fieldNo)];
  return 0;
}

// Files the value under the field's object ID, where GetSequenceLastValue looks for it. The field
// number is not checked here; both callers have tested it by then.
void TVDBBaseFieldManager::StoreSequenceValue(TVDBBaseSession* session, int32_t fieldNo, int64_t value) {
  if (!session) return;
  auto object = std::make_unique<TVDBSessionNamedObjectSequenceValue>(FieldDefs.GetDef(fieldNo).ObjectID);
  object->Value = value;
  session->SetNamedObject(std::move(object));
}

// GetNextAutoinc throws before the session is touched, so a refused value is never recorded as the
// last one.
int64_t TVDBBaseFieldManager::GetNextVal(TVDBBaseSession* session, int32_t fieldNo) {
  const int64_t value = GetNextAutoinc(fieldNo);
  StoreSequenceValue(session, fieldNo, value);
  return value;
}

// The counter only moves up: with the counter at 7, an explicit 100 makes 101 the next value for
// increment 1, while an explicit 5 changes nothing. A negative field number turns into a huge
// size_t and is rejected by the same test.
void TVDBBaseFieldManager::RaiseAutoincCounter(TVDBBaseSession* session, int32_t fieldNo, int64_t value) {
  if (size_t(fieldNo) >= AutoincCounters.size() || value <= AutoincCounters[size_t(fieldNo)]) return;
  AutoincCounters[size_t(fieldNo)] = value;
  StoreSequenceValue(session, fieldNo, value);
}

// Fills null autoincrement fields with the next value, and lets values supplied by the caller push
// the counter forward so that later ones do not repeat them.
void TVDBBaseFieldManager::AssignAutoincValues(TVDBBaseSession* session, uint8_t* buffer) {
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    if (!IsAutoincType(f.AdvancedDataType)) continue;
    // Held to 0 to 8 bytes, as the shifts below work on a 64-bit value.
    const size_t size = std::min<size_t>(size_t(std::max(f.DataSize, 0)), 8);
    uint8_t* p = buffer + f.BufferOffset;
    if (IsNull(buffer, i)) {
      const uint64_t v = uint64_t(GetNextVal(session, i));
      // Lowest byte first: 300 in a 4-byte field becomes 2C 01 00 00.
      for (size_t b = 0; b < size; ++b) p[b] = uint8_t(v >> (8 * b));
      // Cleared only after the value is written; if GetNextVal throws, the field is still null.
      SetNotNull(buffer, i);
      continue;
    }
    uint64_t v = 0;
    for (size_t b = 0; b < size; ++b) v |= uint64_t(p[b]) << (8 * b);
    // Extends the sign of a short signed value: -2 in two bytes reads as 65534 and would lift the
    // counter far too high. Eight-byte values are left out because they need no extension and a
    // shift by 64 is undefined.
    if (IsSignedType(f.BaseDataType) && size > 0 && size < 8 && (v >> (8 * size - 1)) & 1) v |= ~uint64_t(0) << (8 * size);
    RaiseAutoincCounter(session, i, int64_t(v));
  }
}

// ---------------------------------------------------------------------------------------------------
// TVDBBaseConstraintManager

namespace {

// A name as it is stored (cut to 255 bytes of the code page).
UnicodeString StoredName(const UnicodeString& name) {
  TVDBMetaObjectDef def;
  def.SetName(name);
  return def.GetName();
}

} // namespace

void TVDBBaseConstraintManager::LoadFromStream(TStream& stream) { ConstraintDefs.LoadFromStream(stream); }

void TVDBBaseConstraintManager::SaveToStream(TStream& stream) const { ConstraintDefs.SaveToStream(stream); }

// Looks up names and fills in object IDs. Pairs[2] names the index for a key constraint, but the
// field for a not-null or check constraint. A failure part way leaves the IDs set so far in place.
void TVDBBaseConstraintManager::ResolveColumns(TVDBConstraintDef& c) {
  switch (c.ConstraintType) {
  case ctPrimary:
  case ctUnique: {
    const bool primary = c.ConstraintType == ctPrimary;
    // Borrowed for its GetName, which turns the stored name into the Unicode form that FindByName
    // takes.
    TVDBMetaObjectDef indexName;
    indexName.Name = c.Pairs[2].Name;
    // Without an index list every key constraint fails as if its index were absent.
    const TVDBMetaObjectDef* index = Indexes ? Indexes->FindByName(indexName.GetName()) : nullptr;
    if (!index)
      throw EVDBException::CreateNativeFmt(primary ? 30325 : 30326, u"Index '%s' not found", {indexName.GetName()});
    c.Pairs[2].ID = index->ObjectID;
    auto& u = static_cast<TVDBConstraintDefUnique&>(c);
    for (TVDBConstraintColumn& column : u.Columns) {
      TVDBMetaObjectDef name;
      name.Name = column.Name;
      const TVDBMetaObjectDef* field = FFields.FindByName(name.GetName());
      if (!field)
        throw EVDBException::CreateNativeFmt(primary ? 30331 : 30332, u"Field '%s' not found", {name.GetName()});
      column.ID = field->ObjectID;
    }
    break;
  }
  case ctNotNull:
  case ctCheck: {
    TVDBMetaObjectDef name;
    name.Name = c.Pairs[2].Name;
    const TVDBMetaObjectDef* field = FFields.FindByName(name.GetName());
    if (!field) throw EVDBException::CreateNativeFmt(30027, u"Field '%s' not found", {name.GetName()});
    c.Pairs[2].ID = field->ObjectID;
    break;
  }
  default: throw EVDBException::CreateNative(30037, u"Not implemented yet");
  }
}

// Stops at the first constraint that cannot be resolved; those before it stay resolved.
void TVDBBaseConstraintManager::ResolveAllColumns() {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) ResolveColumns(ConstraintDefs.EditDef(i));
}

// The index must already be in Indexes, because ResolveColumns finds it there by name.
void TVDBBaseConstraintManager::AddIndexConstraint(const TVDBIndexDef& index) {
  // The new constraint has to be the last in ConstraintDefs: the handler below removes the last
  // one. Null means that the index calls for no constraint.
  TVDBConstraintDef* c = CreateConstraintFromIndex(index, ConstraintDefs);
  if (!c) return;
  try {
    if (NextObjectID) c->ObjectID = NextObjectID();
    c->Pairs[1].Name = MetaNameFromUnicode(TableName);
    ResolveColumns(*c);
  } catch (...) {
    // A constraint that cannot be tied to its columns would refuse every record: take it out again.
    ConstraintDefs.Delete(ConstraintDefs.GetCount() - 1);
    throw;
  }
}

void TVDBBaseConstraintManager::DeleteIndexConstraint(int32_t indexID) {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TVDBConstraintDef& c = ConstraintDefs.GetDef(i);
    // The type is tested first because in other constraints Pairs[2].ID is a field's ID, which
    // could equal the index's number.
    if ((c.ConstraintType == ctPrimary || c.ConstraintType == ctUnique) && c.Pairs[2].ID == indexID) {
      ConstraintDefs.Delete(i);
      return;
    }
  }
}

// Moves the constraints to the new table name and answers whether any changed. Renaming Orders to
// Clients turns a generated "$C_NotNull$Orders$Name" into "$C_NotNull$Clients$Name"; names without
// the generated prefix are kept.
bool TVDBBaseConstraintManager::RenameTable(const UnicodeString& name) {
  const AnsiString stored = MetaNameFromUnicode(name);
  bool changed = false;
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    TVDBConstraintDef& c = ConstraintDefs.EditDef(i);
    if (c.ConstraintType == ctNotNull || c.ConstraintType == ctCheck) {
      // A name that GenerateNames made for the table under its former name is made again for the new one.
      const UnicodeString kind = c.ConstraintType == ctNotNull ? u"$C_NotNull$" : u"$C_Check$";
      TVDBMetaObjectDef former;
      former.Name = c.Pairs[1].Name;
      const UnicodeString generated = kind + former.GetName() + u"$";
      // The rfind from position 0 is a starts-with test. Emptying the name marks it for
      // GenerateNames.
      if (c.Pairs[1].Name != stored && !c.Pairs[1].Name.empty() && c.GetName().rfind(generated, 0) == 0) {
        c.SetName(u"");
        changed = true;
      }
    }
    // Comes after the name test, which still needs the former table name held here.
    if (c.Pairs[1].Name != stored) {
      c.Pairs[1].Name = stored;
      changed = true;
    }
  }
  // Set before GenerateNames, which builds the names from it.
  TableName = name;
  if (changed) GenerateNames();
  return changed;
}

// Names only constraints whose name is empty, as $kind$table$field plus a number if that is taken.
// Key constraints must already have a name, or 30038 is raised.
void TVDBBaseConstraintManager::GenerateNames() {
  // Seeded only when a name is taken: opening the system's random source costs more than a whole small query.
  std::optional<std::minstd_rand> random;
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    if (!ConstraintDefs.GetDef(i).Name.empty()) continue;
    TVDBConstraintDef& c = ConstraintDefs.EditDef(i);
    UnicodeString kind;
    if (c.ConstraintType == ctNotNull)
      kind = u"C_NotNull";
    else if (c.ConstraintType == ctCheck)
      kind = u"C_Check";
    else
      throw EVDBException::CreateNative(30038, u"Not implemented yet");
    TVDBMetaObjectDef field;
    field.Name = c.Pairs[2].Name;
    const UnicodeString base = u"$" + kind + u"$" + TableName + u"$" + field.GetName();
    // Compared in its stored, cut form, since two long names may differ only beyond the cut.
    UnicodeString name = StoredName(base);
    while (ConstraintDefs.IndexOfName(name) != -1) {
      if (!random) random.emplace(std::random_device{}());
      const UnicodeString number = IntToStr(int64_t((*random)() % 65535));
      // The number must survive the cut, or every candidate would be the taken name again.
      UnicodeString stem = base;
      // Shortens the stem until the number is still whole at the end. With one byte per character,
      // a base of 260 and the number 4711, the stem shrinks to 251, so that 251 + 4 = 255 fits.
      for (;;) {
        name = StoredName(stem + number);
        if (name.size() >= number.size() && name.compare(name.size() - number.size(), number.size(), number) == 0)
          break;
        stem.pop_back();
      }
    }
    c.SetName(name);
  }
}

// Checks the constraints in order and stops at the first violation, which is thrown if raise is
// set and answered with false otherwise. With checkKeys off, primary and unique constraints are
// skipped.
bool TVDBBaseConstraintManager::ValidateRecord(int32_t session, const uint8_t* buffer, bool checkKeys, bool raise,
                                               bool insert, const uint8_t* oldBuffer) {
  auto fail = [&](const EVDBException& e) {
    if (raise) throw e;
    return false;
  };
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TVDBConstraintDef& c = ConstraintDefs.GetDef(i);
    switch (c.ConstraintType) {
    case ctPrimary:
    case ctUnique: {
      if (!checkKeys) break;
      const auto& u = static_cast<const TVDBConstraintDefUnique&>(c);
      if (c.ConstraintType == ctPrimary) {
        // A primary key is refused here only if all its columns are null; a key of (null, 5) goes
        // on to the duplicate check.
        bool allNull = true;
        UnicodeString names;
        for (size_t k = 0; k < u.Columns.size(); ++k) {
          // The constraint keeps the column's ID, while the null bitmap and the definitions go by
          // position.
          const int32_t f = FFields.IndexOfID(u.Columns[k].ID);
          if (f < 0) return fail(EVDBException::CreateNativeFmt(30329, u"Field #%d not found", {u.Columns[k].ID}));
          allNull = allNull && IsNull(buffer, f);
          if (k > 0) names += u",";
          names += FFields.GetDef(f).GetName();
        }
        if (allNull)
          return fail(EVDBException::CreateNativeFmt(
              30330, u"Constraint '%s' violated. Value in field '%s' cannot be null", {c.GetName(), names}));
      }
      // The duplicate search is an optional callback; when it is not set, no duplicates are looked
      // for.
      if (IsDuplicateKey && IsDuplicateKey(session, c.Pairs[2].ID, insert, oldBuffer, buffer))
        return fail(c.ConstraintType == ctPrimary
                        ? EVDBException::CreateNativeFmt(
                              30319, u"Primary Key constraint '%s' violated. Duplicate found.", {c.GetName()})
                        : EVDBException::CreateNativeFmt(30320, u"Constraint unique '%s' violated. Duplicate found.",
                                                         {c.GetName()}));
      break;
    }
    case ctNotNull: {
      const int32_t f = FFields.IndexOfID(c.Pairs[2].ID);
      if (f < 0) return fail(EVDBException::CreateNativeFmt(30024, u"Field #%d not found", {c.Pairs[2].ID}));
      if (IsNull(buffer, f))
        return fail(EVDBException::CreateNativeFmt(30026,
                                                   u"Constraint '%s' violated. Value in field '%s' cannot be null",
                                                   {c.GetName(), FFields.GetDef(f).GetName()}));
      break;
    }
    case ctCheck: {
      const auto& k = static_cast<const TVDBConstraintDefCheck&>(c);
      const int32_t f = FFields.IndexOfID(c.Pairs[2].ID);
      if (f < 0) return fail(EVDBException::CreateNativeFmt(30028, u"Field #%d not found", {c.Pairs[2].ID}));
      // Null meets any check constraint; forbidding it is the not-null constraint's job.
      if (IsNull(buffer, f)) break;
      const TVDBFieldDef& def = FFields.GetDef(f);
      TVDBVariant value(def.BaseDataType);
      value.SetData(buffer + def.BufferOffset, def.DataSize, true, def.BaseDataType);
      // The limit is the left operand, so 2 means that the minimum lies above the value. The
      // maximum below is tested for 1, the opposite outcome. Swapping the operands would reverse
      // both tests.
      if (k.MinValue && !k.MinValue->IsNull() && k.MinValue->CompareWith(value, false, false, false) == 2)
        return fail(EVDBException::CreateNativeFmt(
            30029, u"Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
            {c.GetName(), def.GetName(), k.MinValue->GetAsWideString()}));
      if (k.MaxValue && !k.MaxValue->IsNull() && k.MaxValue->CompareWith(value, false, false, false) == 1)
        return fail(EVDBException::CreateNativeFmt(
            30030, u"Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
            {c.GetName(), def.GetName(), k.MaxValue->GetAsWideString()}));
      break;
    }
    default: return fail(EVDBException::CreateNative(30036, u"Not implemented yet"));
    }
  }
  return true;
}

// Walks the table through GetRecord, one navigation step per record.
void TVDBBaseRecordManager::ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each) {
  ReadAllRecordsByStep(session, buffer, each, [this](int32_t s, TVDBNavigationInfo& i) { GetRecord(s, i); });
}

// Delivers at most one record per call, the one after info's position. At the end or on an error,
// each is not called and the caller learns the reason from info.Result.
void TVDBBaseRecordManager::ReadNextRecords(int32_t session, TVDBNavigationInfo& info, const TVDBRecordVisitor& each) {
  info.GetRecordMode = grmNext;
  GetRecord(session, info);
  if (info.Result == grOK) each(info.RecordID);
}

} // namespace qzr
