// The field manager's AUTOINC counters, record conversions and record buffer comparison.
#include "engine/storage/data/VDBBaseEngineManagers.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "platform/Classes.h"
#include "tests/engine/storage/engine/TestSession.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qzr;
using namespace qzrtest;

namespace {

// Wraps a field manager M with helpers for raw record buffers. A buffer starts with a null bitmap,
// one bit for each field, followed by the field data at each definition's BufferOffset. Add the
// fields first: a buffer made by Buffer() is sized for the definitions that exist at that moment.
struct TFields {
  TVDBFieldDef& Add(const char16_t* name, uint8_t type, int32_t size = 0) {
    TVDBFieldDef& f = M.FieldDefs.AddFieldDef();
    f.SetName(name);
    f.SetDataType(type, size);
    // Offsets are worked out again after each added field, so BufferOffset and the record size can
    // be used as soon as Add returns. The AUTOINC counters are not set here; tests that need them
    // call ResetAutoincCounters or fill them directly.
    M.CalculateOffsets();
    return f;
  }
  std::vector<uint8_t> Buffer() const {
    std::vector<uint8_t> b(size_t(M.FieldDefs.GetRecordBufferSize()), 0);
    // A set bit means null. Field i is bit i % 8 of byte i / 8, so field 9 is bit 1 of byte 1. The
    // record therefore starts with its fields null and its data bytes zero.
    for (int32_t i = 0; i < M.FieldDefs.GetCount(); ++i) b[size_t(i / 8)] |= uint8_t(1 << (i % 8));
    return b;
  }
  template <typename T>
  void Set(std::vector<uint8_t>& b, int32_t field, T v) const {
    // Fields are packed behind the bitmap and may begin at an odd offset, so the value is copied
    // bytewise instead of through a cast pointer. T must have the width of the field, or the copy
    // reaches into its neighbour.
    std::memcpy(&b[size_t(M.FieldDefs.GetDef(field).BufferOffset)], &v, sizeof v);
    // Without clearing the null bit the field would still count as null, whatever its bytes hold.
    b[size_t(field / 8)] &= uint8_t(~(1 << (field % 8)));
  }
  template <typename T>
  T Get(const std::vector<uint8_t>& b, int32_t field) const {
    T v;
    std::memcpy(&v, &b[size_t(M.FieldDefs.GetDef(field).BufferOffset)], sizeof v);
    return v;
  }
  TVDBBaseFieldManager M;
};

// Runs GetNextAutoinc on a one-field table for each row and checks the value returned, or the
// error raised, together with the counter left behind.
TEST(FieldManager, AutoincCounters) {
  struct {
    uint8_t Type;
    int64_t Increment, Initial, Minimum, Maximum;
    bool Cycled;
    int64_t Counter;  // before the call
    int64_t Expected; // -1: 20160
    int64_t After;    // the counter afterwards
  } cases[] = {
      {aftAutoIncInteger, 5, 10, 0, INT64_MAX, false, 10, 15, 15},
      {aftAutoIncInteger, 0, 0, 0, INT64_MAX, false, 4, 5, 5},
      {aftAutoIncInteger, 1, 0, 1, 3, true, 3, 1, 1},
      {aftAutoIncInteger, 1, 0, 1, 3, false, 3, -1, 4},
      {aftAutoIncInteger, 1, 0, 0, 0, false, 7, 8, 8}, // maximum 0: no maximum
      // The type bounds the counter like a maximum.
      {aftAutoIncSmallInt, 1, 0, 0, INT64_MAX, false, 32767, -1, 32767},
      {aftAutoIncSmallInt, 1, 0, 5, INT64_MAX, true, 32767, 5, 5},
      {aftAutoIncByte, 10, 0, 0, INT64_MAX, false, 250, -1, 250},
      {aftAutoIncLargeInt, 1, 0, 0, INT64_MAX, false, INT64_MAX, -1, INT64_MAX},
      {aftAutoIncLargeInt, 1, 0, 0, INT64_MAX, true, INT64_MAX, 0, 0},
  };
  // An increment of 0 steps by 1, so 4 becomes 5. With a maximum of 3, counter 3 goes to the
  // minimum 1 when cycled and raises otherwise. For the byte type 250 + 10 = 260 is past 255 and
  // raises, though the declared maximum is far higher. A cycled small integer at 32767 restarts at
  // its minimum, 5.
  for (const auto& c : cases) {
    TFields t;
    TVDBFieldDef& f = t.Add(u"ID", c.Type);
    f.AutoincIncrement = c.Increment;
    f.AutoincInitialValue = c.Initial;
    f.AutoincMinimum = c.Minimum;
    f.AutoincMaximum = c.Maximum;
    f.AutoincCycled = c.Cycled;
    // Copies the initial value into the counter, so it has to follow the settings above. The next
    // lines check that and then put the row's own starting counter in its place.
    t.M.ResetAutoincCounters();
    EXPECT_EQ(t.M.AutoincCounters[0], c.Initial);
    t.M.AutoincCounters[0] = c.Counter;
    if (c.Expected == -1) {
      auto e = CaughtVDB([&] { t.M.GetNextAutoinc(0); });
      EXPECT_EQ(e.NativeError(), 20160);
      EXPECT_NE(e.Message().find(u"'ID'"), UnicodeString::npos);
    } else {
      EXPECT_EQ(t.M.GetNextAutoinc(0), c.Expected);
    }
    // The counter is checked after a refusal too, and the two limits differ: going past a declared
    // maximum of 3 leaves the counter at 4, while reaching the limit of the type leaves it where
    // it was, for example at 32767.
    EXPECT_EQ(t.M.AutoincCounters[0], c.After) << int(c.Type) << " " << c.Counter;
  }
  TFields t;
  t.Add(u"A", aftInteger);
  // Field 1 is past the single field of this table, which is one error; field 0 exists but is a
  // plain integer, which is another.
  EXPECT_EQ(NativeCodeOf([&] { t.M.GetNextAutoinc(1); }), 30402);
  EXPECT_EQ(NativeCodeOf([&] { t.M.GetNextAutoinc(0); }), 30403);
}

// AssignAutoincValues fills null AUTOINC fields from their counters and lets an explicit value
// raise a counter, but not lower it. The three calls share their counters, so the later
// expectations build on the earlier calls.
TEST(FieldManager, AssignAutoincValues) {
  TFields t;
  t.Add(u"ID", aftAutoIncInteger);
  t.Add(u"S", aftAutoIncSmallInt);
  t.M.ResetAutoincCounters();
  t.M.AutoincCounters = {7, 7};
  auto b = t.Buffer();
  t.M.AssignAutoincValues(nullptr, b.data());
  EXPECT_EQ(t.Get<int32_t>(b, 0), 8);
  EXPECT_EQ(t.Get<int16_t>(b, 1), 8);
  // Bits 0 and 1 belong to ID and S: an assigned value must also clear the null bit, or the record
  // would still read as null there.
  EXPECT_EQ(b[0] & 3, 0);
  // An explicit 100 raises the counter; the next one is 101.
  b = t.Buffer();
  t.Set<int32_t>(b, 0, 100);
  t.M.AssignAutoincValues(nullptr, b.data());
  EXPECT_EQ(t.M.AutoincCounters[0], 100);
  EXPECT_EQ(t.M.GetNextAutoinc(0), 101);
  // An explicit -1 is -1, not 4,294,967,295.
  b = t.Buffer();
  t.Set<int32_t>(b, 0, -1);
  t.Set<int16_t>(b, 1, -1);
  t.M.AssignAutoincValues(nullptr, b.data());
  EXPECT_EQ(t.M.AutoincCounters[0], 101);
  // S was null in the second call as well, which took its counter from 8 to 9. The explicit -1
  // leaves it there; read as an unsigned 16-bit number it would have been 65535 and raised the
  // counter.
  EXPECT_EQ(t.M.AutoincCounters[1], 9);
}

TEST(FieldManager, RecordBuffersEqual) {
  TFields t;
  t.Add(u"I", aftInteger);
  t.Add(u"S", aftString, 10);
  auto a = t.Buffer(), b = t.Buffer();
  EXPECT_TRUE(t.M.RecordBuffersEqual(a.data(), b.data()));
  // On a little-endian machine 256 is stored as 00 01 00 00 and 512 as 00 02 00 00. A comparison
  // that stopped at the first zero byte, as it does for text, would take them for equal.
  t.Set<int32_t>(a, 0, 256);
  t.Set<int32_t>(b, 0, 512);
  EXPECT_FALSE(t.M.RecordBuffersEqual(a.data(), b.data())); // a zero low byte does not end an integer
  t.Set<int32_t>(b, 0, 256);
  EXPECT_TRUE(t.M.RecordBuffersEqual(a.data(), b.data()));
  const int32_t s = t.M.FieldDefs.GetDef(1).BufferOffset;
  a[size_t(s / 8)] = a[0];
  std::memcpy(&a[size_t(s)], "ab\0x", 4);
  std::memcpy(&b[size_t(s)], "ab\0y", 4);
  // Bit 1 is the null bit of S. It is cleared in both buffers so that the text bytes just written
  // take part in the comparison.
  a[0] &= uint8_t(~2);
  b[0] &= uint8_t(~2);
  EXPECT_TRUE(t.M.RecordBuffersEqual(a.data(), b.data())); // texts end at their terminator
  std::memcpy(&b[size_t(s)], "ac\0y", 4);
  EXPECT_FALSE(t.M.RecordBuffersEqual(a.data(), b.data()));
  b[0] |= 2;
  EXPECT_FALSE(t.M.RecordBuffersEqual(a.data(), b.data()));
}

// Takes a record to its stored form and back, then does the same with the counters, whose saved
// state is a byte vector and a position that moves along it.
TEST(FieldManager, StoredFormAndAutoincState) {
  TFields t;
  t.Add(u"I", aftInteger);
  t.Add(u"S", aftString, 10);
  auto b = t.Buffer();
  t.Set<int32_t>(b, 0, 42);
  std::vector<uint8_t> stored(size_t(t.M.FieldDefs.GetStoredRecordSize()));
  t.M.BufferToStored(b.data(), stored.data());
  // The target starts with 0xEE in each byte, so anything the conversion fails to write shows up
  // as a difference instead of passing as a zero.
  std::vector<uint8_t> back(b.size(), 0xEE);
  t.M.StoredToBuffer(stored.data(), back.data());
  EXPECT_TRUE(t.M.RecordBuffersEqual(b.data(), back.data()));
  EXPECT_EQ(t.Get<int32_t>(back, 0), 42);
  // The values need a sign and more than 32 bits, so a narrower or unsigned form would not bring
  // them back.
  t.M.AutoincCounters = {-3, 1LL << 40};
  std::vector<uint8_t> state;
  size_t pos = 0;
  t.M.SaveAutoincState(state, pos);
  // Two counters of 8 bytes make 16, and the count in front of them takes the other 4. The
  // position must go back to 0 before the state is read.
  EXPECT_EQ(pos, 20u);
  // This manager has no fields, yet it ends up with two counters: their number comes from the
  // saved state and not from the field definitions.
  TFields u;
  pos = 0;
  u.M.LoadAutoincState(state, pos);
  EXPECT_EQ(u.M.AutoincCounters, t.M.AutoincCounters);
  // The changed byte makes the count at least 127, which would need 1016 bytes of counters where
  // 16 follow. Loading has to raise instead of reading past the end.
  state[0] = 0x7F; // a count the bytes cannot hold
  pos = 0;
  EXPECT_ANY_THROW(u.M.LoadAutoincState(state, pos));
  EXPECT_FALSE(t.M.CheckBlobBlockSizes());
}

} // namespace

namespace {

// Two integer fields with object IDs 11 and 12 and a constraint manager over them. C is built
// before the constructor body adds A and B and still finds them later, so it works on the live
// definitions and not on a copy. M lives in the base, which is built before C and destroyed after
// it.
struct TConstraintTable : TFields {
  TConstraintTable() {
    Add(u"A", aftInteger).ObjectID = 11;
    Add(u"B", aftInteger).ObjectID = 12;
  }
  TVDBBaseConstraintManager C{M.FieldDefs};
};

// ValidateRecord is driven through one record whose values change step by step, so each
// expectation depends on the state left by the lines before it. The third argument switches the
// key checks, the fourth chooses between raising an error and returning false.
TEST(ConstraintManager, ValidatesKeysNullsAndChecks) {
  TConstraintTable t;
  auto& pk = t.C.ConstraintDefs.AddPrimary();
  pk.SetName(u"PK");
  pk.Columns = {{"A", 11}, {"B", 12}};
  auto& check = t.C.ConstraintDefs.AddCheck();
  check.SetName(u"CK");
  // For check and not-null constraints the third pair names the column. For primary and unique
  // constraints the same pair names the index instead, and the columns are in Columns.
  check.Pairs[2] = {"B", 12};
  check.MinValue = std::make_unique<TVDBVariant>();
  check.MinValue->SetAsInteger(10);
  auto b = t.Buffer();
  // A and B are both null here, and a primary key with no value at all is refused. The message
  // lists the key columns as 'A,B'.
  auto e = CaughtVDB([&] { t.C.ValidateRecord(0, b.data(), true, true, true, nullptr); });
  EXPECT_EQ(e.NativeError(), 30330);
  EXPECT_NE(e.Message().find(u"'A,B'"), UnicodeString::npos);
  EXPECT_FALSE(t.C.ValidateRecord(0, b.data(), true, false, true, nullptr));
  EXPECT_TRUE(t.C.ValidateRecord(0, b.data(), false, false, true, nullptr)); // keys not checked; B null passes
  // The minimum itself is allowed: 10 passes and 9, further down, is refused with 30029. A is
  // still null, so one key column with a value is enough for the primary key.
  t.Set<int32_t>(b, 1, 10);
  EXPECT_TRUE(t.C.ValidateRecord(0, b.data(), true, true, true, nullptr)); // A null, B given
  t.Set<int32_t>(b, 1, 9);
  EXPECT_EQ(NativeCodeOf([&] { t.C.ValidateRecord(0, b.data(), true, true, true, nullptr); }), 30029);
  t.Set<int32_t>(b, 1, 10);
  // The key lookup is a callback, so a stub that answers yes is enough to raise the duplicate
  // error without a real index. Until now it was unset, and no duplicate was reported.
  t.C.IsDuplicateKey = [](int32_t, int32_t, bool, const uint8_t*, const uint8_t*) { return true; };
  EXPECT_EQ(NativeCodeOf([&] { t.C.ValidateRecord(0, b.data(), true, true, true, nullptr); }), 30319);
  auto& nn = t.C.ConstraintDefs.AddNotNull();
  nn.SetName(u"NN");
  nn.Pairs[2] = {"A", 11};
  // The callback is taken away again so that the duplicate key does not hide the not-null error. A
  // has been null since the buffer was made.
  t.C.IsDuplicateKey = nullptr;
  EXPECT_EQ(NativeCodeOf([&] { t.C.ValidateRecord(0, b.data(), true, true, true, nullptr); }), 30026);
  // The name still says A but no field has ID 99, so validation goes by the ID of the pair and
  // reports a column it cannot find.
  nn.Pairs[2].ID = 99;
  EXPECT_EQ(NativeCodeOf([&] { t.C.ValidateRecord(0, b.data(), true, true, true, nullptr); }), 30024);
}

// Names are built from the constraint kind, the table name and the column. Two constraints with
// the same parts would collide, so the second gets an addition behind the common name.
TEST(ConstraintManager, GeneratedNamesAreUniqueAsStored) {
  TConstraintTable t;
  t.C.TableName = UnicodeString(1, u'T');
  for (int i = 0; i < 2; ++i) t.C.ConstraintDefs.AddNotNull().Pairs[2] = {"A", 11};
  t.C.GenerateNames();
  const UnicodeString first = t.C.ConstraintDefs.GetDef(0).GetName();
  EXPECT_EQ(first, u"$C_NotNull$T$A");
  EXPECT_NE(t.C.ConstraintDefs.GetDef(1).GetName(), first);
  // A reverse search limited to position 0 tests for a prefix: the second name must begin with the
  // first.
  EXPECT_EQ(t.C.ConstraintDefs.GetDef(1).GetName().rfind(first, 0), 0u);
  // A table name long enough that every name is cut: the cut names still differ.
  TConstraintTable u;
  u.C.TableName = UnicodeString(300, u'x');
  for (int i = 0; i < 3; ++i) u.C.ConstraintDefs.AddCheck().Pairs[2] = {"B", 12};
  u.C.GenerateNames();
  for (int i = 0; i < 3; ++i) {
    // Name is compared here as it is kept, at most 255 bytes long. If the addition were put behind
    // the full text and then cut off, the three names would come out equal.
    EXPECT_LE(u.C.ConstraintDefs.GetDef(i).Name.size(), 255u);
    for (int j = 0; j < i; ++j) EXPECT_NE(u.C.ConstraintDefs.GetDef(i).Name, u.C.ConstraintDefs.GetDef(j).Name);
  }
  // This unique constraint has neither a name nor columns, so there is nothing to build a name
  // from and GenerateNames raises.
  t.C.ConstraintDefs.AddUnique();
  EXPECT_EQ(NativeCodeOf([&] { t.C.GenerateNames(); }), 30038);
}

// Defaults go into the null fields of a fresh record and clear their null bits. A field without a
// default stays null, and so does the memo, although it has one.
TEST(FieldManager, DefaultValuesFillAFreshRecord) {
  TFields t;
  t.Add(u"I", aftInteger).DefaultValue = std::make_unique<TVDBVariant>();
  t.M.FieldDefs.GetDef(0).DefaultValue->SetAsInteger(42);
  TVDBFieldDef& s = t.Add(u"S", aftString, 4);
  s.DefaultValue = std::make_unique<TVDBVariant>();
  s.DefaultValue->SetAsString("abc");
  t.Add(u"N", aftInteger);
  TVDBFieldDef& blob = t.Add(u"M", aftMemo);
  blob.DefaultValue = std::make_unique<TVDBVariant>();
  blob.DefaultValue->SetAsString("never");
  auto b = t.Buffer();
  t.M.ApplyDefaultValues(nullptr, b.data());
  EXPECT_EQ(t.Get<int32_t>(b, 0), 42);
  // Four bytes are compared so that the terminator behind "abc" is checked as well.
  EXPECT_EQ(std::memcmp(&b[size_t(s.BufferOffset)], "abc", 4), 0);
  EXPECT_EQ(b[0] & 0x0F, 0x0C); // I and S set; N and the memo still null
  // A default longer than its field is refused instead of running into the next field.
  s.DefaultValue->SetAsString("abcdefgh");
  b = t.Buffer();
  EXPECT_EQ(NativeCodeOf([&] { t.M.ApplyDefaultValues(nullptr, b.data()); }), 20056);
  // N follows S in the record. Its bytes are still the zeros from Buffer(), so the refused text
  // did not spill over.
  EXPECT_EQ(t.Get<int32_t>(b, 2), 0);
}

// Without a session, or with one that is not multi-user, the last value is the shared counter. In
// multi-user mode it is the value this session drew itself, and asking before GetNextVal is an
// error.
TEST(FieldManager, SequenceLastValue) {
  TFields t;
  t.Add(u"ID", aftAutoIncInteger).ObjectID = 5;
  t.Add(u"X", aftInteger).ObjectID = 6;
  t.M.ResetAutoincCounters();
  t.M.AutoincCounters[0] = 41;
  EXPECT_EQ(t.M.GetSequenceLastValue(nullptr, 0), 41);
  // X is not an AUTOINC field; that gives 0 here and not an error, unlike field number 2 below,
  // which does not exist.
  EXPECT_EQ(t.M.GetSequenceLastValue(nullptr, 1), 0);
  qzrtest::TTestSession session;
  EXPECT_EQ(t.M.GetSequenceLastValue(&session, 0), 41);
  session.MultiUser = true;
  auto e = CaughtVDB([&] { t.M.GetSequenceLastValue(&session, 0); });
  EXPECT_EQ(e.NativeError(), 30012);
  EXPECT_NE(e.Message().find(u"No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first"),
            UnicodeString::npos);
  EXPECT_EQ(t.M.GetNextVal(&session, 0), 42);
  t.M.AutoincCounters[0] = 50; // another session's values do not change this session's last value
  EXPECT_EQ(t.M.GetSequenceLastValue(&session, 0), 42);
  EXPECT_EQ(NativeCodeOf([&] { t.M.GetSequenceLastValue(&session, 2); }), 30402);
}

TEST(FieldManager, StreamFormResetsOffsetsAndCounters) {
  TFields t;
  t.Add(u"ID", aftAutoIncInteger).AutoincInitialValue = 9;
  t.Add(u"S", aftString, 12);
  TMemoryStream stream;
  t.M.SaveToStream(stream);
  stream.SetPosition(0);
  TVDBBaseFieldManager loaded;
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.FieldDefs.GetCount(), 2);
  EXPECT_EQ(loaded.FieldDefs.GetDef(1).BufferOffset, t.M.FieldDefs.GetDef(1).BufferOffset);
  // The saved form carries the definitions, not the running counters: loading starts each counter
  // from its field's initial value, 9 for ID and 0 for S. The counters have one entry per field,
  // AUTOINC or not.
  EXPECT_EQ(loaded.AutoincCounters, (std::vector<int64_t>{9, 0}));
}

TEST(ConstraintManager, ResolvesColumnsAndFollowsIndexes) {
  TConstraintTable t;
  TVDBIndexDefs indexes;
  TVDBIndexDef& pkIndex = indexes.AddIndexDef();
  pkIndex.SetName(u"PKI");
  pkIndex.ObjectID = 70;
  pkIndex.Primary = 1;
  pkIndex.SetColumnsFromLists({u"A", u"B"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
  t.C.Indexes = &indexes;
  int32_t next = 100;
  // Hands out 100, 101 and so on. The constraint made from the index further down gets 100, which
  // also shows that resolving columns takes no IDs.
  t.C.NextObjectID = [&] { return next++; };
  const struct {
    uint8_t Kind;
    const char* Index;
    const char* Field;
    int32_t Code;
  } cases[] = {
      {ctPrimary, "NOPE", "A", 30325}, {ctUnique, "NOPE", "A", 30326}, {ctPrimary, "pki", "Q", 30331},
      {ctUnique, "PKI", "Q", 30332},   {ctNotNull, "", "Q", 30027},    {ctCheck, "", "Q", 30027},
      {ctPrimary, "pki", "b", 0},      {ctNotNull, "", "b", 0},
  };
  // An unknown index and an unknown column have separate codes, and these differ between primary
  // and unique. Names are matched ignoring case, so "pki" finds PKI and "b" finds B. Code 0 stands
  // for no error.
  for (const auto& c : cases) {
    TVDBConstraintDefs defs;
    TVDBConstraintDef* d = c.Kind == ctPrimary ? &defs.AddPrimary()
                           : c.Kind == ctUnique ? static_cast<TVDBConstraintDef*>(&defs.AddUnique())
                           : c.Kind == ctNotNull ? static_cast<TVDBConstraintDef*>(&defs.AddNotNull())
                                                 : &defs.AddCheck();
    if (c.Kind == ctPrimary || c.Kind == ctUnique) {
      d->Pairs[2].Name = c.Index;
      // ID 0 is a placeholder. ResolveColumns looks the name up and fills in the object ID, 12 for
      // B; the index ID goes into the third pair in the same way.
      static_cast<TVDBConstraintDefUnique*>(d)->Columns = {{c.Field, 0}};
    } else {
      d->Pairs[2].Name = c.Field;
    }
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(NativeCodeOf([&] { t.C.ResolveColumns(*d); }), c.Code);
    if (c.Code == 0 && c.Kind == ctPrimary) {
      EXPECT_EQ(d->Pairs[2].ID, 70);
      EXPECT_EQ(static_cast<TVDBConstraintDefUnique*>(d)->Columns[0].ID, 12);
    }
    if (c.Code == 0 && c.Kind == ctNotNull) {
      EXPECT_EQ(d->Pairs[2].ID, 12);
    }
  }
  // A primary index brings its constraint, a plain index none; deleting goes by the index.
  t.C.AddIndexConstraint(pkIndex);
  ASSERT_EQ(t.C.ConstraintDefs.GetCount(), 1);
  // This reference points into the constraint list, so it must not be used after
  // DeleteIndexConstraint(70) has removed the constraint.
  const auto& pk = static_cast<const TVDBConstraintDefUnique&>(t.C.ConstraintDefs.GetDef(0));
  EXPECT_EQ(pk.ObjectID, 100);
  EXPECT_EQ(pk.Pairs[2].ID, 70);
  EXPECT_EQ(pk.Columns[1].ID, 12);
  TVDBIndexDef plain;
  plain.SetName(u"P");
  plain.SetColumnsFromLists({u"A"}, {u"ASC"}, {u"CASE"});
  t.C.AddIndexConstraint(plain);
  EXPECT_EQ(t.C.ConstraintDefs.GetCount(), 1);
  // Saved and loaded, the constraint is the same.
  TMemoryStream stream;
  t.C.SaveToStream(stream);
  stream.SetPosition(0);
  TConstraintTable u;
  u.C.LoadFromStream(stream);
  ASSERT_EQ(u.C.ConstraintDefs.GetCount(), 1);
  EXPECT_EQ(u.C.ConstraintDefs.GetDef(0).GetName(), pk.GetName());
  // No constraint belongs to index 71, so nothing changes; 70 is the index ID kept in the third
  // pair, not the constraint's own ID of 100.
  t.C.DeleteIndexConstraint(71);
  EXPECT_EQ(t.C.ConstraintDefs.GetCount(), 1);
  t.C.DeleteIndexConstraint(70);
  EXPECT_EQ(t.C.ConstraintDefs.GetCount(), 0);
  // An index whose columns are no fields brings no constraint at all.
  TVDBIndexDef wrong;
  wrong.SetName(u"W");
  wrong.Unique = 1;
  wrong.ObjectID = 70;
  wrong.SetColumnsFromLists({u"Q"}, {u"ASC"}, {u"CASE"});
  // The listed index is renamed to W so that the index lookup succeeds. Otherwise the call would
  // stop with the unknown index code, 30326, before it looked at column Q.
  indexes.GetIndexDef(0).SetName(u"W");
  EXPECT_EQ(NativeCodeOf([&] { t.C.AddIndexConstraint(wrong); }), 30332);
  EXPECT_EQ(t.C.ConstraintDefs.GetCount(), 0);
}

} // namespace

namespace {

// The two record forms as their definition states them: the target zeroed over its record size, then the
// null bitmap and each field's stored bytes copied between its buffer and stored offsets.
std::vector<uint8_t> ExpectedConversion(const TVDBFieldDefs& defs, const std::vector<uint8_t>& from, bool toBuffer,
                                        size_t outSize) {
  // Bytes past the record size keep 0xEE, so comparing whole vectors also catches a conversion
  // that writes too far.
  std::vector<uint8_t> out(outSize, 0xEE);
  const int32_t size = toBuffer ? defs.GetRecordBufferSize() : defs.GetStoredRecordSize();
  std::fill(out.begin(), out.begin() + size, 0);
  std::copy(from.begin(), from.begin() + defs.GetNullBitmapSize(), out.begin());
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TVDBFieldDef& f = defs.GetDef(i);
    const int32_t a = toBuffer ? f.StoredOffset : f.BufferOffset, b = toBuffer ? f.BufferOffset : f.StoredOffset;
    // StoredSize bytes are copied in either direction. Where a field takes more room in the buffer
    // than in the stored form, the rest stays zero from the fill above.
    std::copy(from.begin() + a, from.begin() + a + f.StoredSize, out.begin() + b);
  }
  return out;
}

} // namespace

// Both conversions give the bytes the definition states, where the forms lie alike (one copy), where a BLOB
// field makes them differ, and where offsets leave a gap; nothing past the record is written.
TEST(FieldManager, RecordConversionsWithAndWithoutBlobs) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<uint8_t, int32_t>> Fields; // type, size
    int32_t Gap;                                     // moves the last field's buffer offset on
    bool Alike;
  } cases[] = {
      {"integers and a string", {{aftInteger, 0}, {aftString, 10}, {aftLargeInt, 0}}, 0, true},
      {"nine fields, two bitmap bytes", {{aftInteger, 0}, {aftInteger, 0}, {aftInteger, 0}, {aftInteger, 0},
                                         {aftInteger, 0}, {aftInteger, 0}, {aftInteger, 0}, {aftInteger, 0},
                                         {aftString, 3}}, 0, true},
      {"a BLOB between", {{aftInteger, 0}, {aftBlob, 0}, {aftString, 5}}, 0, false},
      {"a gap before the last field", {{aftInteger, 0}, {aftString, 5}}, 3, false},
      {"BLOBs first and last around a 16-bit text", {{aftBlob, 0}, {aftWideString, 4}, {aftInteger, 0}, {aftBlob, 0}},
       0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFields t;
    int32_t n = 0;
    for (const auto& [type, size] : c.Fields) t.Add(std::u16string(1, char16_t(u'A' + n++)).c_str(), type, size);
    // The offset is moved by hand and CalculateOffsets is not called again, as that would close
    // the gap. The stored offsets stay put, so the two forms no longer match.
    if (c.Gap) t.M.FieldDefs.EditDef(t.M.FieldDefs.GetCount() - 1).BufferOffset += c.Gap;
    // A negative SameFormsSize means that the forms differ and one block copy will not do.
    EXPECT_EQ(t.M.SameFormsSize() >= 0, c.Alike);
    const size_t room = size_t(std::max(t.M.FieldDefs.GetRecordBufferSize(), t.M.FieldDefs.GetStoredRecordSize())) + 16;
    std::vector<uint8_t> from(room);
    // 37 is odd, so the pattern does not repeat within 256 bytes and a copy from a wrong offset
    // shows. The first byte is 11, which marks fields 0, 1 and 3 null; their bytes are expected to
    // be carried over all the same.
    for (size_t i = 0; i < room; ++i) from[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> out(room, 0xEE);
    t.M.StoredToBuffer(from.data(), out.data());
    EXPECT_EQ(out, ExpectedConversion(t.M.FieldDefs, from, true, room));
    // The conversion worked out once gives the same bytes.
    std::fill(out.begin(), out.end(), 0xEE);
    TVDBBaseFieldManager::StoredToBuffer(t.M.PlanStoredToBuffer(), from.data(), out.data());
    EXPECT_EQ(out, ExpectedConversion(t.M.FieldDefs, from, true, room));
    // The output is filled again before each conversion, or the right bytes left by the previous
    // one could hide a missing write.
    std::fill(out.begin(), out.end(), 0xEE);
    t.M.BufferToStored(from.data(), out.data());
    EXPECT_EQ(out, ExpectedConversion(t.M.FieldDefs, from, false, room));
  }
}
