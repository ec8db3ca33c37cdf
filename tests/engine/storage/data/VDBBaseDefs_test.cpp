// Table metadata definitions: record layouts, the stream format byte for byte (checked by an independent
// decoder written with Python's struct module), the code of every item of a cut stream, and the refusal of
// damaged counts, names and types.
#include "engine/storage/data/VDBBaseDefs.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/ByteIO.h"
#include "platform/CodePages.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/StreamTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// Code page settings are global to the process, so each test starts from the same three pages and
// puts the system's own back afterwards. LongNamesAreCutOnACharacterBoundary switches to code page
// 932 in its body and relies on TearDown to keep that from reaching the next test.
class VDBBaseDefsTest : public ::testing::Test {
protected:
  void SetUp() override { SetSystemCodePages({1252, 850, 10000}); }
  void TearDown() override { ResetSystemCodePages(); }
};



// Joins byte runs in the order given. An expected stream is written as a list of its items, and
// calls can be nested where one part is itself built from several.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Low byte first: I32(102400) gives 00 90 01 00, and I32(-1) gives four bytes of FF, the object ID
// of a definition that was given none.
Bytes I32(int32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes I64(int64_t v) {
  Bytes b(8);
  // The value is made unsigned before the shift, so the bytes are its plain two's complement
  // pattern. INT64_MAX comes out as seven bytes of FF followed by 7F.
  for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(uint64_t(v) >> (8 * i));
  return b;
}

// Appends one field. The size matters for types of variable length such as strings; the callers
// here pass 0 for the others. Names are not checked for duplicates at this point, which the tests
// of copying depend on.
void AddField(TVDBFieldDefs& defs, const char16_t* name, uint8_t advanced, int32_t size, int32_t id) {
  TVDBFieldDef& f = defs.AddFieldDef();
  f.SetName(name);
  f.SetDataType(advanced, size);
  f.ObjectID = id;
}

TEST_F(VDBBaseDefsTest, RecordLayouts) {
  TVDBFieldDefs nine, eight, mixed;
  for (int i = 0; i < 9; ++i) AddField(nine, (u"F" + IntToStr(i)).c_str(), aftByte, 0, i);
  for (int i = 0; i < 8; ++i) AddField(eight, (u"F" + IntToStr(i)).c_str(), aftByte, 0, i);
  // The null bitmap takes one bit per field, rounded up to whole bytes: eight fields fit in one
  // byte and the ninth starts a second.
  EXPECT_EQ(nine.GetNullBitmapSize(), 2);
  EXPECT_EQ(eight.GetNullBitmapSize(), 1);
  AddField(mixed, u"ID", aftInteger, 0, 1);
  AddField(mixed, u"TXT", aftBlob, 0, 2);
  AddField(mixed, u"NAME", aftString, 20, 3);
  // Fields follow the one-byte null bitmap in list order. The integer sits at 1 and takes 4 bytes,
  // so the blob starts at 5. A blob takes 10 bytes in the record buffer but 6 in the stored
  // record, so NAME begins at 5 + 10 = 15 in one and at 5 + 6 = 11 in the other. A string of 20
  // takes 21 bytes.
  mixed.CalculateOffsets();
  EXPECT_EQ(mixed.GetDef(1).DataSize, 10);
  EXPECT_EQ(mixed.GetDef(1).StoredSize, 6);
  EXPECT_EQ(mixed.GetDef(1).BufferOffset, 5);
  EXPECT_EQ(mixed.GetDef(2).BufferOffset, 15);
  EXPECT_EQ(mixed.GetDef(2).StoredOffset, 11);
  EXPECT_EQ(mixed.GetRecordBufferSize(), 1 + 4 + 10 + 21);
  EXPECT_EQ(mixed.GetStoredRecordSize(), 1 + 4 + 6 + 21);
  // Removing NAME takes its 21 bytes off both totals, 36 to 15 and 32 to 11, without the caller
  // asking for the offsets again.
  mixed.Delete(2);
  EXPECT_EQ(mixed.GetRecordBufferSize(), 15);
  EXPECT_EQ(mixed.GetStoredRecordSize(), 11);
  TVDBFieldDef f;
  EXPECT_EQ(qzrtest::CaughtVDB([&] { f.SetDataType(200, 0); }).Message(),
            u"Unsupported data type 'Unknown' - Native error: 30007");
}

// Spells out the stream of a one-field list: a four-byte count, the name behind a length byte, the
// object ID, the base and advanced type bytes and the size, then the part common to all fields. A
// change in any of these bytes means that streams saved earlier no longer read back.
TEST_F(VDBBaseDefsTest, FieldDefinitionBytes) {
  TVDBFieldDefs defs;
  AddField(defs, u"ID", aftInteger, 0, 7);
  // The common end of a field is 35 bytes: increment, initial, minimum and maximum value at eight
  // bytes each, the cycle flag, then the default value, here a type byte of 0 and a null flag of
  // FF with no data behind it.
  const Bytes tail = Cat({I64(1), I64(0), I64(0), I64(INT64_MAX), {0}, {0x00, 0xFF}}); // a default of no type
  EXPECT_EQ(qzrtest::SavedBytes(defs), Cat({I32(1), {2, 'I', 'D'}, I32(7), {7, 7}, I32(0), tail}));
  TVDBFieldDefs blob;
  AddField(blob, u"B", aftBlob, 0, 1);
  // A blob field has six more bytes between the size and the common end: the compression
  // algorithm, the compression mode and a four-byte number. They are present for base types 18, 19
  // and 20, so a reader must look at the base type before it knows where the rest begins.
  EXPECT_EQ(qzrtest::SavedBytes(blob), Cat({I32(1), {1, 'B'}, I32(1), {18, 31}, I32(0), {0, 0}, I32(102400),
                             Cat({I64(1), I64(0), I64(0), I64(INT64_MAX), {0}, {0, 0xFF}})}));
}

// The three pair names of a constraint have two forms. Each is a count, a length byte and the
// characters, with the count one more than the length, but the count is one byte for a NOT NULL
// constraint and four bytes for a primary key. An empty name is therefore 01 00 in the first form
// and 01 00 00 00 00 in the second.
TEST_F(VDBBaseDefsTest, PairNameForms) {
  TVDBConstraintDefs notNull, primary;
  auto& n = notNull.AddNotNull();
  n.SetName(u"NN");
  n.Pairs[2].Name = "ID";
  Bytes nn = qzrtest::SavedBytes(notNull);
  EXPECT_EQ(nn, Cat({I32(1), {3}, {2, 'N', 'N'}, I32(-1), I32(0), I32(0), I32(0), {1, 0}, {1, 0},
                     {3, 2, 'I', 'D'}}));
  auto& p = primary.AddPrimary();
  p.SetName(u"ID");
  p.Pairs[2].Name = "ID";
  Bytes pk = qzrtest::SavedBytes(primary);
  // Kind 0, the name, the object ID, three pair IDs and three pair names in the wide form; the
  // last four bytes are the number of key columns, which is written even when it is zero.
  EXPECT_EQ(pk, Cat({I32(1), {0}, {2, 'I', 'D'}, I32(-1), I32(0), I32(0), I32(0), I32(1), {0}, I32(1), {0},
                     I32(3), {2, 'I', 'D'}, I32(0)}));
}

// One list of each kind with every optional part, used by the round trip, the cut streams and the fuzz seeds.
struct Lists {
  TVDBFieldDefs Fields;
  TVDBIndexDefs Indexes;
  TVDBConstraintDefs Constraints;
  // The object IDs tie the lists together: fields are 1 to 3 and the index ByID is 4, and the
  // constraint pairs and columns name those same numbers. Other tests rely on the order, names and
  // IDs used here, and PythonStructDecoderReadsOurStreams prints them in full, so a change here
  // must be carried over there.
  Lists() {
    AddField(Fields, u"ID", aftAutoInc, 0, 1);
    AddField(Fields, u"NAME", aftString, 40, 2);
    // GetDef does not give the list a definition of its own when it is shared, as the sharing
    // tests below show. Writing a default value through it suits this list because nothing shares
    // it yet; otherwise EditDef is the way in.
    Fields.GetDef(1).DefaultValue->SetAsString("none");
    AddField(Fields, u"TXT", aftMemo, 0, 3);
    Fields.EditDef(2).CompressionAlgorithm = 1;
    Fields.EditDef(2).CompressionMode = 6;
    TVDBIndexDef& byId = Indexes.AddIndexDef();
    byId.SetName(u"ByID");
    byId.ObjectID = 4;
    byId.Primary = byId.Unique = 0xFF;
    byId.RootPage = 12;
    byId.SetColumnsFromLists({u"ID"}, {u"ASC"}, {u"CASE"});
    // Saving leaves out a temporary index, while Assign copies it. This entry lets the tests tell
    // the two apart: one index after a round trip, two after a copy.
    TVDBIndexDef& temp = Indexes.AddIndexDef();
    temp.SetName(u"Temp");
    temp.Temporary = 0xFF;
    temp.SetColumnsFromLists({u"NAME"}, {u"DESC"}, {u"NO_CASE"});
    auto& nn = Constraints.AddNotNull();
    nn.SetName(u"C_NN$ID");
    nn.Pairs[1].Name = "NODE";
    nn.Pairs[2] = {"ID", 1};
    auto& check = Constraints.AddCheck();
    check.SetName(u"C_CHECK");
    check.Pairs[2] = {"ID", 1};
    check.MinValue->SetAsInteger(1);
    auto& pk = Constraints.AddPrimary();
    pk.SetName(u"C_PK$ID");
    // The third pair of a primary key names its index, here ByID with object ID 4, while in the
    // NOT NULL and check constraints above it names the field ID with object ID 1.
    pk.Pairs[2] = {"ByID", 4};
    pk.Columns.push_back({"ID", 1});
    auto& uq = Constraints.AddUnique();
    uq.SetName(u"C_Unique$NAME");
    uq.Columns.push_back({"NAME", 2});
  }
};

// Saving, loading and saving again must give the same bytes. That alone would miss a value that is
// lost the same way in both directions, so single members are checked as well.
TEST_F(VDBBaseDefsTest, ListsRoundTripByteForByte) {
  Lists lists;
  Bytes fields = qzrtest::SavedBytes(lists.Fields), indexes = qzrtest::SavedBytes(lists.Indexes), constraints = qzrtest::SavedBytes(lists.Constraints);
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs c;
  f.LoadFromStream(*qzrtest::MemoryStreamOf(fields));
  x.LoadFromStream(*qzrtest::MemoryStreamOf(indexes));
  c.LoadFromStream(*qzrtest::MemoryStreamOf(constraints));
  EXPECT_EQ(qzrtest::SavedBytes(f), fields);
  EXPECT_EQ(qzrtest::SavedBytes(x), indexes);
  EXPECT_EQ(qzrtest::SavedBytes(c), constraints);
  EXPECT_EQ(f.ReadCount(), 3);
  // The sizes in the buffer and in the stored record are not items of the stream. Loading has to
  // work them out again from the type and the size: a string of 40 gives 41.
  EXPECT_EQ(f.GetDef(1).DataSize, 41);
  EXPECT_EQ(f.GetDef(1).DefaultValue->GetAsString(), "none");
  EXPECT_EQ(f.GetDef(2).StoredSize, 6);
  EXPECT_EQ(f.GetDef(2).CompressionMode, 6);
  ASSERT_EQ(x.GetCount(), 1); // the temporary index is not stored
  EXPECT_EQ(x.GetIndexDef(0).Temporary, 0);
  EXPECT_EQ(x.GetIndexDef(0).RootPage, 12);
  EXPECT_EQ(x.GetIndexDef(0).GetIndexColumn(0).MaxIndexedSize, 20);
  ASSERT_EQ(c.GetCount(), 4);
  EXPECT_EQ(c.GetDef(1).ConstraintType, ctCheck);
  EXPECT_EQ(static_cast<const TVDBConstraintDefCheck&>(c.GetDef(1)).MinValue->GetAsInteger(), 1);
  EXPECT_TRUE(static_cast<const TVDBConstraintDefCheck&>(c.GetDef(1)).MaxValue->IsNull());
  EXPECT_EQ(static_cast<const TVDBConstraintDefPrimary&>(c.GetDef(2)).Columns.at(0).ID, 1);
  // Reading accepts any non-zero flag byte.
  Bytes flags = indexes;
  flags[4 + 1 + 4 + 4 + 2] = 1; // unique
  x.LoadFromStream(*qzrtest::MemoryStreamOf(flags));
  EXPECT_TRUE(x.GetIndexDef(0).Unique);
}

// An independent decoder of our bytes: Python's struct module reading the format as documented.
TEST_F(VDBBaseDefsTest, PythonStructDecoderReadsOurStreams) {
  Lists lists;
  // The three streams are joined with nothing between them. The script finds the start of each
  // list only by reading the one before it to its exact end, and its last assertion fails if any
  // byte is left over.
  Bytes all = Cat({qzrtest::SavedBytes(lists.Fields), qzrtest::SavedBytes(lists.Indexes), qzrtest::SavedBytes(lists.Constraints)});
  // The '<' in each format means low byte first and no padding between items. The script takes
  // kinds 0 and 2 as wide, with four-byte name counts and a column list at the end, and reads two
  // variants, the minimum and the maximum, for kind 4.
  const std::string script = R"PY(
import os, struct
data = open(os.environ['QZR_INPUT'], 'rb').read()
pos = 0
def take(fmt):
    global pos
    v = struct.unpack_from('<' + fmt, data, pos)
    pos += struct.calcsize('<' + fmt)
    return v if len(v) > 1 else v[0]
def short():
    n = take('B'); return take('%ds' % n).decode('cp1252')
def variant():
    t, null = take('BB')
    if null: return 'null'
    size = take('i'); return '%d:%s' % (t, take('%ds' % size).hex())
out = []
for i in range(take('i')):
    name, oid, base, adv, size = short(), take('i'), take('B'), take('B'), take('i')
    blob = take('BBi') if base in (18, 19, 20) else None
    inc, init, mn, mx, cyc = take('qqqqB')
    out.append('F %s %d %d %d %d %s %d %d %d %d %d %s' % (name, oid, base, adv, size, blob, inc, init, mn, mx, cyc, variant()))
for i in range(take('i')):
    name, oid, typ, uniq, prim, cols, root = short(), take('i'), take('B'), take('B'), take('B'), take('i'), take('i')
    cs = [(short(), take('B'), take('B'), take('i')) for c in range(cols)]
    out.append('I %s %d %d %d %d %d %s' % (name, oid, typ, uniq, prim, root, cs))
for i in range(take('i')):
    kind = take('B'); name, oid = short(), take('i')
    ids = take('iii')
    wide = kind in (0, 2)
    names = []
    for k in range(3):
        count = take('i') if wide else take('B')
        n = take('B'); assert n + 1 == count
        names.append(take('%ds' % n).decode())
    extra = ''
    if kind == 4: extra = variant() + ' ' + variant()
    if wide:
        cols = []
        for c in range(take('i')):
            cid = take('i'); count = take('i'); n = take('B'); assert n + 1 == count
            cols.append((cid, take('%ds' % n).decode()))
        extra = str(cols)
    out.append('C %d %s %d %s %s %s' % (kind, name, oid, list(ids), names, extra))
assert pos == len(data)
print('\n'.join(out))
)PY";
  auto out = qzrtest::RunPython(script, all);
  if (!out) GTEST_SKIP() << "Python is not available";
  // A value prints as its type and its bytes in hex. The default "none" is stored with a closing
  // zero, so it has five bytes, 6e6f6e6500; the check's minimum of 1 is 01000000, and its unset
  // maximum prints as null. Temp has no line because it is not stored.
  EXPECT_EQ(*out,
            "F ID 1 7 12 0 None 1 0 0 9223372036854775807 0 null\n"
            "F NAME 2 3 2 40 None 1 0 0 9223372036854775807 0 3:6e6f6e6500\n"
            "F TXT 3 19 33 0 (1, 6, 102400) 1 0 0 9223372036854775807 0 null\n"
            "I ByID 4 0 255 255 12 [('ID', 0, 0, 20)]\n"
            "C 3 C_NN$ID -1 [0, 0, 1] ['', 'NODE', 'ID'] \n"
            "C 4 C_CHECK -1 [0, 0, 1] ['', '', 'ID'] 7:01000000 null\n"
            "C 0 C_PK$ID -1 [0, 0, 4] ['', '', 'ByID'] [(1, 'ID')]\n"
            "C 2 C_Unique$NAME -1 [0, 0, 0] ['', '', ''] [(2, 'NAME')]\n");
}

// The read codes of a stream's items, one per byte, so that a cut at any byte can be checked.
struct Items {
  // Codes[n] is the error expected when the stream holds exactly n bytes, so that byte n is the
  // first one missing. The items must be added in stream order.
  std::vector<int32_t> Codes;
  Items& Add(int32_t code, int width) {
    Codes.insert(Codes.end(), size_t(width), code);
    return *this;
  }
  // The name and object ID that open fields, indexes and constraints alike: a length byte, the
  // characters and a four-byte ID. Name(1) covers six bytes.
  Items& Name(int length) { return Add(10166, 1).Add(10167, length).Add(10169, 4); }
  // A negative size stands for a null value, which has the type byte and the null flag and nothing
  // more. Otherwise a four-byte size and that many bytes follow.
  Items& Variant(int32_t size) {
    Add(10183, 1).Add(10184, 1);
    if (size >= 0) Add(10185, 4).Add(10186, size);
    return *this;
  }
};

// Loads every proper prefix of the bytes into a fresh list and compares the error code with the
// table. The size check comes first because the loop uses the same position in both arrays; a
// table that misses an item would shift all later codes.
template <typename TList>
void ExpectCutCodes(const Bytes& bytes, const Items& items) {
  ASSERT_EQ(items.Codes.size(), bytes.size());
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TList list;
    int32_t code = NativeCodeOf([&] { list.LoadFromStream(*qzrtest::MemoryStreamOf(Bytes(bytes.begin(), bytes.begin() + long(cut)))); });
    // A count of items that the shortened stream cannot hold is refused with the count's own code.
    if (code != items.Codes[cut]) ADD_FAILURE() << "cut at " << cut << ": " << code << " instead of " << items.Codes[cut];
  }
}

TEST_F(VDBBaseDefsTest, CutStreamsRaiseTheCodeOfTheItemBeingRead) {
  TVDBFieldDefs fields;
  AddField(fields, u"B", aftBlob, 0, 1);
  Items f;
  // The codes are first laid out as if each item failed on its own, 57 bytes in all. The ranges in
  // which an earlier check on a count takes over are then written on top.
  f.Add(10159, 4).Name(1).Add(10187, 1).Add(10188, 1).Add(10189, 4).Add(10192, 1).Add(10193, 1).Add(10194, 4);
  f.Add(30407, 8).Add(30408, 8).Add(30409, 8).Add(30410, 8).Add(30411, 1).Variant(-1);
  // A field definition needs at least 46 bytes: shorter remainders fail on the count itself.
  Bytes fb = qzrtest::SavedBytes(fields);
  // The 46 bytes are a field with an empty name and no blob part: 1 + 4 for name and ID, 2 type
  // bytes, 4 for the size and 35 for the common end. A cut at 49 leaves 45 bytes after the count
  // and fails on it; a cut at 50 leaves 46, passes that check and fails inside the maximum value.
  for (size_t k = 4; k < 4 + 46; ++k) f.Codes[k] = 10159;
  ExpectCutCodes<TVDBFieldDefs>(fb, f);

  TVDBIndexDefs indexes;
  TVDBIndexDef& x = indexes.AddIndexDef();
  x.SetName(u"X");
  x.SetColumnsFromLists({u"AB"}, {u"ASC"}, {u"CASE"});
  Items i;
  i.Add(10159, 4).Name(1).Add(10349, 1).Add(10350, 1).Add(10351, 1).Add(10352, 4).Add(10353, 4);
  i.Add(10358, 1).Add(10359, 2).Add(10360, 1).Add(10361, 1).Add(20168, 4);
  // The least an index can take is 16 bytes: 1 + 4 for an empty name and the ID, 3 single bytes,
  // and 4 each for the column count and the root page.
  for (size_t k = 4; k < 4 + 16; ++k) i.Codes[k] = 10159;
  // This index fills 17 bytes after the list count, so its columns begin at 21. The column count
  // is held against the remaining bytes after the root page has been read, as a cut at 20 still
  // reports the root page. A cut at 27 leaves six bytes and fails on the count; one at 28 leaves
  // seven and fails in the column's last item.
  for (size_t k = 4 + 17; k < 4 + 17 + 7; ++k) i.Codes[k] = 10352; // seven bytes at least per column
  ExpectCutCodes<TVDBIndexDefs>(qzrtest::SavedBytes(indexes), i);

  TVDBConstraintDefs constraints;
  auto& pk = constraints.AddPrimary();
  pk.SetName(u"P");
  pk.Columns.push_back({"C", 5});
  Items c;
  c.Add(10159, 4).Add(10220, 1).Name(1).Add(30303, 4).Add(30304, 4).Add(30317, 4);
  c.Add(30305, 4).Add(30306, 1).Add(30307, 4).Add(30308, 1).Add(30321, 4).Add(30322, 1);
  c.Add(30309, 4).Add(30310, 4).Add(30311, 4).Add(30312, 2);
  // The least a constraint can take is 24 bytes, reckoned with the narrow name form: 1 for the
  // kind, 5 for an empty name and the ID, 12 for the pair IDs and 3 times 2 for empty pair names.
  for (size_t k = 4; k < 4 + 24; ++k) c.Codes[k] = 10159;
  // The one column takes the last ten bytes: ID 4, count 4, length 1 and the character. Its least
  // size is nine, with an empty name, so nine of the ten cuts fail on the column count and the
  // last one fails on the missing character.
  for (size_t k = c.Codes.size() - 10; k < c.Codes.size() - 1; ++k) c.Codes[k] = 30309; // nine bytes per column
  ExpectCutCodes<TVDBConstraintDefs>(qzrtest::SavedBytes(constraints), c);
}

TEST_F(VDBBaseDefsTest, DamagedStreamsAreRefused) {
  Lists lists;
  Bytes fields = qzrtest::SavedBytes(lists.Fields), indexes = qzrtest::SavedBytes(lists.Indexes), constraints = qzrtest::SavedBytes(lists.Constraints);
  // Each case damages one byte of a good stream, found by adding up the items before it. The base
  // type of the first field is at 4 + 3 + 4 = 11, after the count, "ID" with its length byte and
  // the object ID; the top byte of the column count is at 4 + 5 + 4 + 3 + 3 = 19. Setting byte 2
  // of the field count to 7F claims over eight million fields.
  struct Case {
    const char* Name;
    std::function<int32_t()> Load;
    int32_t Code;
  } cases[] = {
      {"negative count", [&] { TVDBFieldDefs d; Bytes b = fields; b[3] = 0x80; d.LoadFromStream(*qzrtest::MemoryStreamOf(b)); return 0; }, 10159},
      {"huge count", [&] { TVDBFieldDefs d; Bytes b = fields; b[2] = 0x7F; d.LoadFromStream(*qzrtest::MemoryStreamOf(b)); return 0; }, 10159},
      {"unknown base type", [&] { TVDBFieldDefs d; Bytes b = fields; b[4 + 3 + 4] = 99; d.LoadFromStream(*qzrtest::MemoryStreamOf(b)); return 0; }, 30050},
      {"base type 0", [&] { TVDBFieldDefs d; Bytes b = fields; b[4 + 3 + 4] = 0; d.LoadFromStream(*qzrtest::MemoryStreamOf(b)); return 0; }, 30050},
      {"negative column count", [&] { TVDBIndexDefs d; Bytes b = indexes; b[4 + 5 + 4 + 3 + 3] = 0xFF; d.LoadFromStream(*qzrtest::MemoryStreamOf(b)); return 0; }, 10352},
      {"unknown constraint type", [&] { TVDBConstraintDefs d; Bytes b = constraints; b[4] = 1; d.LoadFromStream(*qzrtest::MemoryStreamOf(b)); return 0; }, 30316},
  };
  for (auto& c : cases) EXPECT_EQ(NativeCodeOf(c.Load), c.Code) << c.Name;
  auto e = qzrtest::CaughtVDB([&] {
    TVDBConstraintDefs d;
    Bytes b = constraints;
    b[4] = 7;
    d.LoadFromStream(*qzrtest::MemoryStreamOf(b));
  });
  EXPECT_EQ(e.Message(), u"Unknown Constraint Type: '7' - Native error: 30316");

  // Pair names: the count must lie in 1..256 and agree with the length byte.
  const Bytes head = Cat({I32(1), {0}, {1, 'P'}, I32(-1), I32(0), I32(0), I32(0)});
  // Each tail starts at the count of the first pair name of a primary key. The tail for 257 brings
  // 257 bytes with it, so it is refused for its value and not for want of data.
  struct Pair {
    const char* Name;
    Bytes Tail;
    int32_t Code;
  } pairs[] = {
      {"count 0", I32(0), 30305},
      {"count 257", Cat({I32(257), Bytes(257, 1)}), 30305},
      {"count -1", I32(-1), 30305},
      {"count and length differ", Cat({I32(3), {5, 'A', 'B'}}), 30306},
  };
  for (const auto& p : pairs) {
    TVDBConstraintDefs d;
    // The 40 zero bytes keep the stream long enough for the check on the list count. Without them
    // the tail of "count 0" would leave 19 + 4 = 23 bytes where a constraint needs 24, and the
    // error would be 10159.
    EXPECT_EQ(NativeCodeOf([&] { d.LoadFromStream(*qzrtest::MemoryStreamOf(Cat({head, p.Tail, Bytes(40, 0)}))); }), p.Code) << p.Name;
  }
  const Bytes nnHead = Cat({I32(1), {3}, {1, 'N'}, I32(-1), I32(0), I32(0), I32(0)});
  TVDBConstraintDefs d;
  // The one-byte form has codes of its own: a count of 0 is refused with 10252, and a count of 2
  // beside a length of 3 with 10253.
  EXPECT_EQ(NativeCodeOf([&] { d.LoadFromStream(*qzrtest::MemoryStreamOf(Cat({nnHead, {0}, Bytes(40, 0)}))); }), 10252);
  EXPECT_EQ(NativeCodeOf([&] { d.LoadFromStream(*qzrtest::MemoryStreamOf(Cat({nnHead, {2, 3, 'X'}, Bytes(40, 0)}))); }), 10253);
  // A failed read keeps what was read before it.
  Bytes twoThenBad = qzrtest::SavedBytes(lists.Constraints);
  // Cuts "NAME" in the column of the last constraint down to its first letter. The fourth
  // definition fails while being read and is not left in the list, so three remain.
  twoThenBad.resize(twoThenBad.size() - 3);
  TVDBConstraintDefs partial;
  EXPECT_NE(NativeCodeOf([&] { partial.LoadFromStream(*qzrtest::MemoryStreamOf(twoThenBad)); }), 0);
  EXPECT_EQ(partial.GetCount(), 3);
}

TEST_F(VDBBaseDefsTest, LongNamesAreCutOnACharacterBoundary) {
  SetSystemCodePages({932, 932, 10001});
  UnicodeString name(200, u'\u65E5'); // two bytes each in code page 932
  TVDBFieldDef f;
  f.SetName(name);
  // The limit is 255 bytes, not characters. 127 characters of two bytes make 254, and the odd byte
  // left over stays unused, since half a character would not read back. With a one-byte "a" in
  // front, 1 + 254 fills the limit exactly.
  EXPECT_EQ(f.Name.size(), 254u);
  EXPECT_EQ(f.GetName(), UnicodeString(127, u'\u65E5'));
  f.SetName(u"a" + name);
  EXPECT_EQ(f.Name.size(), 255u);
  TVDBConstraintDefs c;
  auto& nn = c.AddNotNull();
  // The stored count is the length plus one, so 255 characters would need 256 in a single byte;
  // 254 is the longest that fits.
  nn.Pairs[2].Name = AnsiString(255, 'x'); // does not fit the byte count: refused, not wrapped
  TMemoryStream s;
  EXPECT_EQ(NativeCodeOf([&] { c.SaveToStream(s); }), 10247);
}

TEST_F(VDBBaseDefsTest, NamesAreFoundWithoutRegardToCase) {
  TVDBFieldDefs defs;
  AddField(defs, u"ID", aftInteger, 0, 1);
  AddField(defs, u"ParentID", aftInteger, 0, 2);
  AddField(defs, u"Gr\u00f6\u00dfe", aftInteger, 0, 3);
  AddField(defs, u"Parent", aftInteger, 0, 4);
  // Parent stands after ParentID in the list, so a search that compared only the beginning of a
  // name would return 1 instead of 3. Letters with accents match their other case but not the
  // plain letter.
  const struct {
    const char16_t* Name;
    int32_t Index;
  } cases[] = {{u"ID", 0},         {u"id", 0},       {u"PARENTID", 1},           {u"parentId", 1},
               {u"Parent", 3},     {u"PARENT", 3},   {u"ParentI", -1},           {u"ParentIDs", -1},
               {u"", -1},          {u"I", -1},       {u"GR\u00d6\u00dfE", 2}, {u"gr\u00f6\u00dfe", 2},
               {u"Gro\u00dfe", -1}, {u"Par\u00e9nt", -1}, {u"ID\u00e9", -1}};
  for (const auto& c : cases) EXPECT_EQ(defs.IndexOfName(c.Name), c.Index) << Utf16ToUtf8(c.Name);
}

// A copy refuses a list that names one column twice, without regard to case, whether the names are plain
// ASCII or not and however long the list: the copy holds the definitions before the second name; a list
// of distinct names is copied whole with its names as they were.
TEST_F(VDBBaseDefsTest, CopiesRefuseTheSecondOfTwoEqualNames) {
  std::vector<UnicodeString> many;
  for (int i = 0; i < 70; ++i) many.push_back(u"F" + IntToStr(i));
  std::vector<UnicodeString> manyTwice = many;
  manyTwice.push_back(u"f7");
  // A list of a few dozen names, as a select list is, with the first repeat late in it and another after.
  std::vector<UnicodeString> dozens(many.begin(), many.begin() + 40);
  std::vector<UnicodeString> dozensTwice = dozens;
  dozensTwice[30] = u"f12";
  dozensTwice[35] = u"F3";
  std::vector<UnicodeString> dozensOfSymbols;
  // Runs from '!' to 'R', which takes in digits, symbols and capitals but no small letters, so no
  // two of the 50 names differ only in case.
  for (char16_t c = u'!'; c < u'!' + 50; ++c) dozensOfSymbols.push_back(UnicodeString(1, c) + u"x");
  // The characters in "symbols beside letters" come in pairs 32 apart, as 'A' and 'a' are. Folding
  // case by that distance alone would take '@' and '`' for the same name.
  const struct {
    const char* Name;
    std::vector<UnicodeString> Names;
    int Second; // the index of the second of two equal names, -1 when all differ
  } cases[] = {
      {"case of letters", {u"ID", u"ParentID", u"parentid"}, 2},
      {"first and last", {u"A_1", u"B", u"C", u"a_1"}, 3},
      {"the first pair counts", {u"X", u"Y", u"y", u"x"}, 2},
      {"symbols beside letters", {u"@", u"`", u"[", u"{", u"^", u"~"}, -1},
      {"lengths", {u"ID", u"I D", u"IDS", u"I"}, -1},
      {"accented letters", {u"Gr\u00f6\u00dfe", u"GR\u00d6\u00dfE"}, 1},
      {"accented and plain", {u"Name", u"Gr\u00f6\u00dfe", u"NAME"}, 2},
      {"accented unlike plain", {u"Gro\u00dfe", u"Gr\u00f6\u00dfe", u"Grosse"}, -1},
      {"a long list", many, -1},
      {"a long list twice", manyTwice, 70},
      {"dozens", dozens, -1},
      {"dozens twice", dozensTwice, 30},
      {"dozens of symbols beside letters", dozensOfSymbols, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVDBFieldDefs source;
    for (size_t i = 0; i < c.Names.size(); ++i) AddField(source, c.Names[i].c_str(), aftInteger, 0, int32_t(i + 1));
    TVDBFieldDefs copy;
    if (c.Second < 0) {
      copy.Assign(source);
      ASSERT_EQ(copy.GetCount(), int32_t(c.Names.size()));
      for (size_t i = 0; i < c.Names.size(); ++i) EXPECT_EQ(copy.GetDef(int32_t(i)).GetName(), c.Names[i]);
      continue;
    }
    auto e = qzrtest::CaughtVDB([&] { copy.Assign(source); });
    EXPECT_EQ(e.Message(), u"Duplicate field name " + c.Names[size_t(c.Second)] + u" - Native error: 10424");
    // Names are taken in list order, so the error falls on the earliest name that repeats one
    // before it. In "dozens twice" that is f12 at 30, although F3 at 35 repeats an earlier entry,
    // and the copy holds the 30 definitions before it.
    EXPECT_EQ(copy.GetCount(), c.Second);
  }
}

TEST_F(VDBBaseDefsTest, ListMaintenanceAndCopies) {
  TVDBFieldDefs source;
  AddField(source, u"Name", aftString, 10, 1);
  AddField(source, u"NAME", aftString, 10, 2);
  TVDBFieldDefs copy;
  auto e = qzrtest::CaughtVDB([&] { copy.Assign(source); });
  EXPECT_EQ(e.Message(), u"Duplicate field name NAME - Native error: 10424");
  source.Delete(1);
  source.EditDef(0).FieldNumber = 9;
  source.EditDef(0).DefaultValue->SetAsString("x");
  copy.Assign(source);
  EXPECT_EQ(copy.GetDef(0).DefaultValue->GetAsString(), "x");
  // A definition copied on its own leaves its field number behind.
  TVDBFieldDef single;
  single.Assign(source.GetDef(0));
  EXPECT_EQ(single.FieldNumber, 0);
  // The default value is copied into a buffer of its own, so changing the one does not reach the
  // other.
  EXPECT_NE(single.DefaultValue->Data(), source.GetDef(0).DefaultValue->Data());
  EXPECT_EQ(copy.IndexOfName(u"name"), 0);
  const TVDBMetaObjectDef* found = copy.FindByID(1);
  EXPECT_EQ(found, &copy.GetDef(0));
  EXPECT_EQ(copy.IndexOfID(5), -1);

  TVDBConstraintDefs constraints;
  EXPECT_EQ(qzrtest::CaughtVDB([&] { constraints.InternalAddCreated(); }).Message(),
            u"The method 'InternalAddCreated' not overrided in class 'TVDBConstraintDefs' - Native error: 30339");
  Lists lists;
  constraints.Assign(lists.Constraints);
  EXPECT_EQ(constraints.GetCount(), 4);
  EXPECT_EQ(qzrtest::SavedBytes(constraints), qzrtest::SavedBytes(lists.Constraints));
  TVDBConstraintDefs odd;
  // Type 1 is none of the four kinds the list can create. Assign refuses it with 30035, while the
  // same type in a stream gives 30316.
  odd.AddItem(std::make_unique<TVDBConstraintDef>(1));
  EXPECT_EQ(NativeCodeOf([&] { constraints.Assign(odd); }), 30035);
  TVDBIndexDefs indexes;
  indexes.Assign(lists.Indexes);
  EXPECT_EQ(indexes.GetCount(), 2);
  EXPECT_EQ(indexes.GetIndexDef(1).Temporary, 0xFF);
  indexes.Move(1, 0);
  EXPECT_EQ(indexes.GetIndexDef(0).GetName(), u"Temp");
  // With two entries the valid positions are 0 and 1. A move to 5 raises the error and must not
  // lose the entry on the way.
  EXPECT_THROW(indexes.Move(0, 5), EListError);
  EXPECT_EQ(indexes.GetCount(), 2);
}

TEST_F(VDBBaseDefsTest, IndexesForColumns) {
  Lists lists;
  TVDBIndexDefs& x = lists.Indexes;
  TVDBIndexDef& two = x.AddIndexDef();
  two.SetName(u"ByIDName");
  two.ObjectID = 9;
  two.SetColumnsFromLists({u"ID", u"NAME"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
  // Moves the two-column index to the front, giving the order ByIDName, ByID, Temp. A search for
  // ID alone then returns 9, not 4: an index fits when its leading columns match, and the first
  // fitting one in the list wins. The later uses of index 2 mean Temp in this new order.
  x.Move(2, 0);
  const TVDBStringList names = {u"id"}, asc = {u"ASC"}, kase = {u"CASE"}, desc = {u"DESC"}, nocase = {u"NO_CASE"};
  EXPECT_EQ(x.FindIndexForColumns(&names, &asc, &kase, lists.Fields, 0), 9);
  EXPECT_EQ(x.FindIndexForColumns(&names, &desc, &kase, lists.Fields, 0), -1);
  const TVDBStringList name = {u"NAME"};
  EXPECT_EQ(x.FindIndexForColumns(&name, &desc, &nocase, lists.Fields, -1), -1); // temporary, other session
  // A temporary index is found only for the session that created it. With the creator set to 3,
  // the same search that gave -1 for session -1 now returns the object ID set on the next line.
  x.GetIndexDef(2).CreatorSession = 3;
  x.GetIndexDef(2).ObjectID = 11;
  EXPECT_EQ(x.FindIndexForColumns(&name, &desc, &nocase, lists.Fields, 3), 11);
  EXPECT_EQ(x.FindIndexForColumns(&name, &desc, &kase, lists.Fields, 3), -1);
  const TVDBStringList gone = {u"GONE"};
  EXPECT_EQ(x.FindIndexForColumns(&gone, &asc, &kase, lists.Fields, 0), -1);
  EXPECT_TRUE(x.HasIndexForColumns(&names, &asc, &kase, lists.Fields, 0));
  // Each missing list has its own code, and so has each list whose length differs from that of the
  // names. SetColumnsFromLists reports such differences with codes of its own, 10278 and 10279.
  EXPECT_EQ(NativeCodeOf([&] { x.FindIndexForColumns(nullptr, &asc, &kase, lists.Fields, 0); }), 10389);
  EXPECT_EQ(NativeCodeOf([&] { x.FindIndexForColumns(&names, nullptr, &kase, lists.Fields, 0); }), 10390);
  EXPECT_EQ(NativeCodeOf([&] { x.FindIndexForColumns(&names, &asc, nullptr, lists.Fields, 0); }), 10391);
  const TVDBStringList none;
  EXPECT_EQ(qzrtest::CaughtVDB([&] { x.FindIndexForColumns(&names, &none, &kase, lists.Fields, 0); }).Message(),
            u"Error - different list lengths. L1 = 1, L2 = 0 - Native error: 10276");
  EXPECT_EQ(NativeCodeOf([&] { x.FindIndexForColumns(&names, &asc, &none, lists.Fields, 0); }), 10277);
  TVDBIndexDef d;
  EXPECT_EQ(NativeCodeOf([&] { d.SetColumnsFromLists(names, none, kase); }), 10278);
  EXPECT_EQ(NativeCodeOf([&] { d.SetColumnsFromLists(names, asc, none); }), 10279);
  d.SetColumnCount(3);
  EXPECT_EQ(d.GetColumnCount(), 3);
  d.SetColumnCount(1);
  EXPECT_EQ(d.GetColumnCount(), 1);
}

// An assigned field list shares its source's definitions; whichever list changes one, by any way a caller can,
// changes its own and leaves the other's as it was.
TEST_F(VDBBaseDefsTest, AssignedFieldListsShareUntilOneChanges) {
  struct Case {
    const char* Name;
    std::function<void(TVDBFieldDefs&)> Change;
  };
  // Each entry is a way to get a definition that can be written to. The list must swap in its own
  // copy before handing it out, because a pointer to the shared one would let the change reach the
  // other list.
  const std::vector<Case> cases = {
      {"EditDef", [](TVDBFieldDefs& d) { d.EditDef(0).SetName(u"Other"); }},
      {"EditField", [](TVDBFieldDefs& d) { d.EditField(u"a")->SetName(u"Other"); }},
      {"base-class GetDef", [](TVDBFieldDefs& d) { static_cast<TVDBMetaObjectDefs&>(d).GetDef(0).SetName(u"Other"); }},
      {"FindByName", [](TVDBFieldDefs& d) { d.FindByName(u"A")->SetName(u"Other"); }},
      {"FindByID", [](TVDBFieldDefs& d) { d.FindByID(1)->SetName(u"Other"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both directions are tried, since the source shares as much as the copy does and must also
    // detach before it changes.
    for (bool changeCopy : {true, false}) {
      TVDBFieldDefs source;
      AddField(source, u"A", aftInteger, 0, 1);
      AddField(source, u"B", aftString, 10, 2);
      TVDBFieldDefs copy;
      copy.Assign(source);
      EXPECT_EQ(&copy.GetDef(0), &source.GetDef(0)); // shared, not copied
      TVDBFieldDefs& changed = changeCopy ? copy : source;
      const TVDBFieldDefs& other = changeCopy ? source : copy;
      c.Change(changed);
      EXPECT_EQ(changed.GetDef(0).GetName(), u"Other");
      EXPECT_EQ(other.GetDef(0).GetName(), u"A");
      EXPECT_EQ(changed.GetDef(0).ObjectID, 1);
      EXPECT_EQ(&changed.GetDef(1), &other.GetDef(1)); // the unchanged one stays shared
    }
  }
  // Offsets and numbers that are right already copy nothing; a list whose are not changes its own.
  TVDBFieldDefs source;
  AddField(source, u"A", aftInteger, 0, 1);
  // The source is brought up to date before it is assigned, so the same calls on the copy find
  // nothing to change and the shared definition stays in place.
  source.CalculateOffsets();
  source.NumberFields();
  TVDBFieldDefs copy;
  copy.Assign(source);
  copy.CalculateOffsets();
  copy.NumberFields();
  EXPECT_EQ(&copy.GetDef(0), &source.GetDef(0));
  copy.EditDef(0).FieldNumber = 7;
  copy.NumberFields();
  EXPECT_EQ(copy.GetDef(0).FieldNumber, 0);
  // The wrong offset is put in the source and then shared. Recalculating in the copy has to detach
  // first: the copy gets 1, the place after a one-byte null bitmap, and the source keeps its 99.
  source.EditDef(0).BufferOffset = 99;
  copy.Assign(source);
  copy.CalculateOffsets();
  EXPECT_EQ(source.GetDef(0).BufferOffset, 99);
  EXPECT_EQ(copy.GetDef(0).BufferOffset, 1);
}

// A constraint list assigned from another shares its definitions, of every kind, until one of the two lists
// changes one: the change is that list's alone, whichever list makes it and by whichever road.
TEST_F(VDBBaseDefsTest, AssignedConstraintListsShareUntilOneChanges) {
  struct Case {
    const char* Name;
    std::function<void(TVDBConstraintDefs&, int32_t)> Change;
  };
  const std::vector<Case> cases = {
      {"EditDef", [](TVDBConstraintDefs& d, int32_t i) { d.EditDef(i).Pairs[1].Name = "OTHER"; }},
      {"base-class GetDef",
       [](TVDBConstraintDefs& d, int32_t i) { static_cast<TVDBMetaObjectDefs&>(d).GetDef(i).SetName(u"Other"); }},
      {"FindByName",
       [](TVDBConstraintDefs& d, int32_t i) { d.FindByName(d.GetDef(i).GetName())->SetName(u"Other"); }},
      {"FindByID", [](TVDBConstraintDefs& d, int32_t i) { d.FindByID(d.GetDef(i).ObjectID)->SetName(u"Other"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool changeCopy : {true, false}) {
      Lists lists;
      const int32_t count = lists.Constraints.GetCount();
      ASSERT_EQ(count, 4);
      for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // The constraints start with the same ID of -1, so a search by ID could not tell them
        // apart. This has to come before Assign, because EditDef on a shared definition would
        // detach it and break the check that all are shared.
        lists.Constraints.EditDef(i).ObjectID = 100 + i; // FindByID needs IDs of their own
        TVDBConstraintDefs copy;
        copy.Assign(lists.Constraints);
        for (int32_t k = 0; k < count; ++k) EXPECT_EQ(&copy.GetDef(k), &lists.Constraints.GetDef(k)); // shared
        TVDBConstraintDefs& changed = changeCopy ? copy : lists.Constraints;
        const TVDBConstraintDefs& other = changeCopy ? lists.Constraints : copy;
        // Taken from the untouched list, but good for both, since they share all their definitions
        // at this moment. After the change it shows both that the one list differs and that the
        // other does not.
        const std::vector<uint8_t> before = qzrtest::SavedBytes(other);
        c.Change(changed, i);
        EXPECT_NE(qzrtest::SavedBytes(changed), before);
        EXPECT_EQ(qzrtest::SavedBytes(other), before);
        // Detaching must copy a definition as its own kind. A copy made as the base class would
        // lose the parts that belong to the kind, such as the columns of a key or the limits of a
        // check.
        EXPECT_EQ(changed.GetDef(i).ConstraintType, other.GetDef(i).ConstraintType);
        for (int32_t k = 0; k < count; ++k) {
          if (k == i) continue;
          EXPECT_EQ(&changed.GetDef(k), &other.GetDef(k)); // the unchanged ones stay shared
        }
      }
    }
  }
}

} // namespace
