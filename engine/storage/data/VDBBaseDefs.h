// Table metadata definitions: the field, index and constraint definitions of a table, their lists, the
// byte format in which a table's metadata file keeps them, and the two record layouts the field
// definitions fix (the record buffer of cursors and the stored record of record pages).
//
// Record layouts for n fields, in field order:
//   null bitmap   B = ceil(n / 8) bytes at offset 0, bit i set = field i is NULL (least significant first)
//   record buffer each field at its buffer offset with its data size (a BLOB field 10 bytes: the 6-byte
//                 reference and a 4-byte cache handle)
//   stored record each field at its stored offset with its stored size (a BLOB field 6 bytes)
//
// Stream format (little-endian; every item an exact read or write raising the item's own code):
//   list         i32 count, the definitions (the index list only its non-temporary indexes; the constraint
//                list a type byte before each definition)
//   definition   u8 name length L, L name bytes, i32 object ID, then the kind's own items
//
// Notes on the design:
//  1. A count read from a stream (definitions, index columns, constraint columns) is refused before anything
//     is allocated when it is negative or the bytes left cannot hold that many items, so a damaged file
//     never makes the reader allocate or loop beyond its size.
//  2. Names are 8-bit text in the system code page of at most 255 bytes; a UTF-16 name is cut at 255 bytes
//     on a character boundary, so a multi-byte character is never split and the length byte never wraps.
//  3. A constraint's pair names are stored with a count of L + 1 before the length byte; a reader accepts
//     only a count of 1 to 256 that equals L + 1.
//  4. A failed read leaves the list with the definitions read so far; nothing is written to any file here.
#pragma once

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBVariant.h"
#include "platform/Classes.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qzr {

class TVDBExpression;

enum TVDBConstraintType : uint8_t { ctPrimary = 0, ctUnique = 2, ctNotNull = 3, ctCheck = 4 };

inline constexpr int32_t VDB_DEFAULT_BLOB_BLOCK_SIZE = 102400;
inline constexpr int32_t VDB_BLOB_BUFFER_SIZE = 10; // reference and cache handle in a record buffer
inline constexpr int32_t VDB_BLOB_STORED_SIZE = 6;  // the reference in a stored record

// A definition's name as stored: 8-bit text in the system code page, at most 255 bytes, cut on a character
// boundary.
AnsiString MetaNameFromUnicode(const UnicodeString& name);

class TVDBMetaObjectDef {
public:
  TVDBMetaObjectDef() = default;
  virtual ~TVDBMetaObjectDef();
  TVDBMetaObjectDef(const TVDBMetaObjectDef&) = delete;
  TVDBMetaObjectDef& operator=(const TVDBMetaObjectDef&) = delete;

  virtual void Assign(const TVDBMetaObjectDef& source);
  // A definition of the same kind equal to this one in every item, the field number included.
  virtual std::unique_ptr<TVDBMetaObjectDef> Clone() const;
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;

  UnicodeString GetName() const;
  void SetName(const UnicodeString& name) { Name = MetaNameFromUnicode(name); }

  AnsiString Name;       // at most 255 bytes
  int32_t ObjectID = -1; // -1 until the table layer assigns one
};

class TVDBFieldDef : public TVDBMetaObjectDef {
public:
  TVDBFieldDef();
  ~TVDBFieldDef() override;

  void Assign(const TVDBMetaObjectDef& source) override; // the field number is not copied
  std::unique_ptr<TVDBMetaObjectDef> Clone() const override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  // 30007 "Unsupported data type '%s'" for an advanced type without a base type.
  void SetDataType(uint8_t advancedType, int32_t size);
  void RecomputeSizes();
  // Keeps a parsed expression when the default value is one (an expression such as NOW), else none.
  void ParseDefaultValue();

  uint8_t BaseDataType = 0;     // TVDBBaseFieldType
  uint8_t AdvancedDataType = 0; // TVDBAdvancedFieldType
  int32_t Size = 0;             // declared size
  int32_t StoredSize = 0;       // bytes in the stored record
  int32_t DataSize = 0;         // bytes in the record buffer
  int32_t StoredOffset = 0;
  int32_t BufferOffset = 0;
  int32_t FieldNumber = 0;      // set by cursors on their copies
  std::unique_ptr<TVDBVariant> DefaultValue;          // null when none
  std::unique_ptr<TVDBExpression> DefaultExpression;  // when the default value is an expression
  uint8_t CompressionAlgorithm = 0;
  uint8_t CompressionMode = 0;
  int32_t BlobBlockSize = VDB_DEFAULT_BLOB_BLOCK_SIZE;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinimum = 0;
  int64_t AutoincMaximum = INT64_MAX;
  uint8_t AutoincCycled = 0;
};

struct TVDBIndexColumn {
  UnicodeString Name;
  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
  int32_t MaxIndexedSize = 0; // key bytes kept of a longer string value
};

// A list of texts as the index definitions take them (field names, "ASC"/"DESC", "CASE"/"NO_CASE").
using TVDBStringList = std::vector<UnicodeString>;

class TVDBIndexDef : public TVDBMetaObjectDef {
public:
  TVDBIndexDef() = default;

  void Assign(const TVDBMetaObjectDef& source) override;
  std::unique_ptr<TVDBMetaObjectDef> Clone() const override;
  void LoadFromStream(TStream& stream) override; // temporary becomes 0
  void SaveToStream(TStream& stream) const override;

  TVDBIndexColumn& GetIndexColumn(int32_t i) { return *Columns.at(size_t(i)); }
  const TVDBIndexColumn& GetIndexColumn(int32_t i) const { return *Columns.at(size_t(i)); }
  int32_t GetColumnCount() const { return int32_t(Columns.size()); }
  void SetColumnCount(int32_t count);
  // 10278 / 10279 "Error - different list lengths. L1 = %d, L2 = %d" for lists of unequal length.
  void SetColumnsFromLists(const TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases);

  uint8_t IndexType = 0;
  std::vector<std::unique_ptr<TVDBIndexColumn>> Columns; // key order
  uint8_t Unique = 0;
  uint8_t Primary = 0;
  int32_t RootPage = -1;       // -1 while the B-tree has none
  uint8_t Temporary = 0;       // built for a cursor, never stored
  int32_t CreatorSession = -1; // of a temporary index
  int32_t ChangeStamp = 0;     // of a temporary index
  // A temporary index over the rows its cursor's condition admits (and rows changed since), not the whole
  // table: it serves only the order of that cursor.
  uint8_t Partial = 0;

  // Whether a search or an order of the session may use this index.
  bool ServesSession(int32_t sessionID) const { return !Temporary || (!Partial && CreatorSession == sessionID); }
};

struct TVDBConstraintColumn {
  AnsiString Name; // at most 255 bytes
  int32_t ID = 0;
};

class TVDBConstraintDef : public TVDBMetaObjectDef {
public:
  explicit TVDBConstraintDef(uint8_t type) : ConstraintType(type) {}

  void Assign(const TVDBMetaObjectDef& source) override;
  std::unique_ptr<TVDBMetaObjectDef> Clone() const override;

  uint8_t ConstraintType;
  // 0 unused; 1 the table; 2 the field (NOT NULL, CHECK) or the index (UNIQUE, PRIMARY KEY).
  TVDBConstraintColumn Pairs[3];
};

class TVDBConstraintDefNotNull : public TVDBConstraintDef {
public:
  TVDBConstraintDefNotNull() : TVDBConstraintDef(ctNotNull) {}
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
};

class TVDBConstraintDefCheck : public TVDBConstraintDef {
public:
  TVDBConstraintDefCheck();
  void Assign(const TVDBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  std::unique_ptr<TVDBVariant> MinValue; // null: no bound
  std::unique_ptr<TVDBVariant> MaxValue;
};

class TVDBConstraintDefUnique : public TVDBConstraintDef {
public:
  TVDBConstraintDefUnique() : TVDBConstraintDef(ctUnique) {}
  void Assign(const TVDBMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  std::vector<TVDBConstraintColumn> Columns;

protected:
  explicit TVDBConstraintDefUnique(uint8_t type) : TVDBConstraintDef(type) {}
};

class TVDBConstraintDefPrimary : public TVDBConstraintDefUnique {
public:
  TVDBConstraintDefPrimary() : TVDBConstraintDefUnique(ctPrimary) {}
};

class TVDBMetaObjectDefs {
public:
  TVDBMetaObjectDefs() = default;
  virtual ~TVDBMetaObjectDefs();
  TVDBMetaObjectDefs(const TVDBMetaObjectDefs&) = delete;
  TVDBMetaObjectDefs& operator=(const TVDBMetaObjectDefs&) = delete;

  virtual int32_t GetCount() const { return int32_t(FItems.size()); }
  virtual void AddItem(std::unique_ptr<TVDBMetaObjectDef> def);
  // A new empty definition of the list's kind, appended; the base raises 30339.
  virtual TVDBMetaObjectDef& InternalAddCreated();
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  // 10424 "Duplicate field name %s" when the source holds a name twice.
  virtual void Assign(const TVDBMetaObjectDefs& source);
  virtual void Delete(int32_t i);
  virtual void Insert(int32_t i, std::unique_ptr<TVDBMetaObjectDef> def);
  virtual void Move(int32_t from, int32_t to);
  virtual void Clear();
  void Reserve(int32_t count) { FItems.reserve(size_t(count > 0 ? count : 0)); }

  // A definition to read or change: one this list shares with another is first copied for this list alone.
  TVDBMetaObjectDef& GetDef(int32_t i) const { return Own(FItems.at(size_t(i))); }
  void SetDef(int32_t i, std::unique_ptr<TVDBMetaObjectDef> def); // frees the replaced definition
  int32_t IndexOfName(const UnicodeString& name) const; // locale upper-case comparison; -1 when absent
  // IndexOfName of every name at once, for a caller that looks up many names in a list that does not change
  // meanwhile: the position of each name under its NameKey (the first of a repeated name).
  std::unordered_map<UnicodeString, int32_t> NameIndex() const;
  // A name as IndexOfName compares it.
  static UnicodeString NameKey(const UnicodeString& name);
  TVDBMetaObjectDef* FindByName(const UnicodeString& name) const;
  int32_t IndexOfID(int32_t id) const;
  TVDBMetaObjectDef* FindByID(int32_t id) const;
  int32_t ReadCount() const { return FReadCount; }

protected:
  virtual const char16_t* ClassName() const { return u"TVDBMetaObjectDefs"; }
  // The definition a stream record of this list starts: the constraint list reads its type byte here.
  virtual std::unique_ptr<TVDBMetaObjectDef> CreateForLoad(TStream& stream);
  virtual int32_t MinStoredDefSize() const { return 5; }

  // Makes the definition this list's own before anyone may change it through the list.
  static TVDBMetaObjectDef& Own(std::shared_ptr<TVDBMetaObjectDef>& def) {
    if (def.use_count() > 1) def = def->Clone();
    return *def;
  }
  // The position of the first definition whose name an earlier one holds; the count when none does.
  static size_t FirstRepeatedName(const TVDBMetaObjectDefs& source);
  // Assign, taking the source's definitions themselves when share is set (both lists then hold them).
  void AssignItems(const TVDBMetaObjectDefs& source, bool share);

  // In list order. A field list may share definitions with the lists it was assigned from or to (see
  // TVDBFieldDefs); the others own theirs alone. Mutable: a shared definition is copied when a caller may
  // change it, which does not change what the list holds.
  mutable std::vector<std::shared_ptr<TVDBMetaObjectDef>> FItems;
  int32_t FReadCount = 0; // the count last read from a stream
};

// Every cursor that opens a table takes the table's field definitions, and every data set its cursor's: an
// assigned field list shares the source's definitions instead of copying each, and a definition is copied only
// when one of the lists changes it (EditDef, EditField, or the list's base-class access). Reading through
// GetDef and FindField never copies.
class TVDBFieldDefs : public TVDBMetaObjectDefs {
public:
  TVDBMetaObjectDef& InternalAddCreated() override;
  // 10424 "Duplicate field name %s" when the source holds a name twice; shares a field list's definitions.
  void Assign(const TVDBMetaObjectDefs& source) override;
  // Takes the definitions of source over as they are, without copying each; source is left empty.
  void TakeDefsFrom(TVDBFieldDefs& source) {
    FItems = std::move(source.FItems);
    source.FItems.clear();
  }
  // Final: the record conversions ask for every record, and a call the compiler sees through costs nothing.
  int32_t GetCount() const final { return int32_t(FItems.size()); }
  const TVDBFieldDef& GetDef(int32_t i) const { return static_cast<const TVDBFieldDef&>(*FItems.at(size_t(i))); }
  TVDBFieldDef& EditDef(int32_t i) { return static_cast<TVDBFieldDef&>(TVDBMetaObjectDefs::GetDef(i)); }
  TVDBFieldDef& AddFieldDef() { return static_cast<TVDBFieldDef&>(InternalAddCreated()); }
  const TVDBFieldDef* FindField(const UnicodeString& name) const {
    const int32_t i = IndexOfName(name);
    return i < 0 ? nullptr : &GetDef(i);
  }
  TVDBFieldDef* EditField(const UnicodeString& name) { return static_cast<TVDBFieldDef*>(FindByName(name)); }
  // Changes only the definitions whose offsets differ, so that a list sharing correct ones copies none.
  void CalculateOffsets();
  // Gives each definition its position as its field number, likewise changing only those that differ.
  void NumberFields();
  int32_t GetNullBitmapSize() const { return (GetCount() + 7) / 8; }
  int32_t GetRecordBufferSize() const;
  int32_t GetStoredRecordSize() const;

protected:
  const char16_t* ClassName() const override { return u"TVDBFieldDefs"; }
  std::unique_ptr<TVDBMetaObjectDef> CreateForLoad(TStream& stream) override;
  int32_t MinStoredDefSize() const override;
};

class TVDBIndexDefs : public TVDBMetaObjectDefs {
public:
  TVDBMetaObjectDef& InternalAddCreated() override;
  void SaveToStream(TStream& stream) const override; // the non-temporary indexes only
  TVDBIndexDef& GetIndexDef(int32_t i) const {
    return static_cast<TVDBIndexDef&>(TVDBMetaObjectDefs::GetDef(i));
  }
  void SetIndexDef(int32_t i, std::unique_ptr<TVDBIndexDef> def) { SetDef(i, std::move(def)); }
  TVDBIndexDef& AddIndexDef() { return static_cast<TVDBIndexDef&>(InternalAddCreated()); }
  TVDBIndexDef* FindIndexDef(const UnicodeString& name) const {
    return static_cast<TVDBIndexDef*>(FindByName(name));
  }
  // The object ID of the first index whose leading columns fit the lists, -1 when none.
  int32_t FindIndexForColumns(const TVDBStringList* names, const TVDBStringList* orders,
                              const TVDBStringList* cases, const TVDBFieldDefs& fields, int32_t sessionID) const;
  bool HasIndexForColumns(const TVDBStringList* names, const TVDBStringList* orders, const TVDBStringList* cases,
                          const TVDBFieldDefs& fields, int32_t sessionID) const {
    return FindIndexForColumns(names, orders, cases, fields, sessionID) != -1;
  }

protected:
  const char16_t* ClassName() const override { return u"TVDBIndexDefs"; }
  std::unique_ptr<TVDBMetaObjectDef> CreateForLoad(TStream& stream) override;
  int32_t MinStoredDefSize() const override { return 16; }
};

// A table's constraint definitions go, like its fields, from the table to each cursor and on to its data set
// at every open: an assigned constraint list shares the source's definitions, and a definition is copied only
// when one of the lists changes it (EditDef, or the list's base-class access). Reading through GetDef never
// copies.
class TVDBConstraintDefs : public TVDBMetaObjectDefs {
public:
  // 30035 "Not implemented yet" for a definition of no constraint type; shares a constraint list's definitions.
  void Assign(const TVDBMetaObjectDefs& source) override;
  const TVDBConstraintDef& GetDef(int32_t i) const {
    return static_cast<const TVDBConstraintDef&>(*FItems.at(size_t(i)));
  }
  TVDBConstraintDef& EditDef(int32_t i) { return static_cast<TVDBConstraintDef&>(TVDBMetaObjectDefs::GetDef(i)); }
  TVDBConstraintDefNotNull& AddNotNull();
  TVDBConstraintDefCheck& AddCheck();
  TVDBConstraintDefPrimary& AddPrimary();
  TVDBConstraintDefUnique& AddUnique();
  void SaveToStream(TStream& stream) const override; // a type byte before each definition

protected:
  const char16_t* ClassName() const override { return u"TVDBConstraintDefs"; }
  std::unique_ptr<TVDBMetaObjectDef> CreateForLoad(TStream& stream) override; // 30316 for unknown types
  int32_t MinStoredDefSize() const override { return 24; }
};

// A new constraint definition of the type; nil for a type that has none.
std::unique_ptr<TVDBConstraintDef> CreateConstraintDef(uint8_t type);

} // namespace qzr
