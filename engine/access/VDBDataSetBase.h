// The lean dataset framework that the engine's dataset components are built on. It models only what those
// components use of a desktop dataset framework:
//   - states (inactive, browse, edit, insert, set key, calculated fields, filter, new/old value, opening);
//   - a buffer window of one visible record and one spare buffer just past it (no data-aware controls
//     exist, so a wider window would hold nothing anyone reads);
//   - navigation (First, Last, Next, Prior, MoveBy, BOF/EOF), Resync and Refresh;
//   - bookmarks (byte strings of BookmarkSize);
//   - 64-bit RecNo and RecordCount;
//   - typed fields (one TField class whose DataType decides the typed getters and setters), data,
//     calculated and lookup kinds;
//   - FieldDefs and IndexDefs;
//   - editing (Edit, Insert, Append, Post, Cancel, Delete, CheckBrowseMode) with the Before/After events and
//     the error events;
//   - master links (a data source and a master data link that follows the master's scrolling);
//   - the platform variant (platform/Variants.h) for field values, Locate keys and Lookup results;
//   - the provider interface as plain methods (key fields, reset, update record); its parameter list is
//     the query's (VDBDataSetParams.h);
//   - the change notification of FieldDefs and IndexDefs (DefChanged) for changes made from outside the
//     dataset's own loading of them.
//
// Notes on the design:
//  1. A subclass supplies the record buffers and the cursor work through the protected virtual operations
//     (the "Internal" and buffer operations); the base never reads a record buffer itself.
//  2. Every step of navigation first puts the cursor back on the visible record, so whatever an operation
//     did to the cursor meanwhile (a failed Locate, a lookup), the next step goes on from the row shown.
//  3. The field value of a field is read into a scratch block of FieldBufferSize bytes (zero-filled), so a
//     subclass whose engine form is narrower than the platform form leaves the high bytes zero.
//  4. Integers and texts whose bytes the subclass hands out as they lie are read in place: the field keeps
//     their place (TFieldPlace) until the record layout changes, which the base marks at open, close and
//     field binding and the subclass wherever its cursor reads its definitions again.
//  5. Next with nobody hooked to the scroll (no scroll events, no data links) only fetches the next record;
//     whatever is hooked gets what MoveBy (1) sends.
#pragma once

#include "platform/Classes.h"
#include "platform/ComponentStreamProps.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "platform/Variants.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>
#include <vector>

namespace qzr {

// The framework's field types, in the framework's order (the ordinals are stored in the SQL type table).
enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
  ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
  ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
  ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
  ftWideMemo
};

enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
// Scoped: the engine cursor has result constants of the same names and values.
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };

// Option sets as bit masks.
enum : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
enum : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
enum : uint8_t { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16 };
using TLocateOptions = uint8_t;
using TFilterOptions = uint8_t;
using TIndexOptions = uint8_t;

using TBookmark = std::vector<uint8_t>; // empty: no bookmark
using TRecordBuffer = uint8_t*;

// The framework's SQL time-stamp record.
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Fractions = 0; // milliseconds
};
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);

class TDataSet;
class TField;

// Whether fields of the type are BLOB fields (read through a BLOB stream).
bool IsBlobFieldType(TFieldType type);

// The error of a number that a field does not hold: ERangeError "%s is not a valid value for field '%s'. The
// allowed range is %s", with the number as written and the range ("lo to hi").
[[noreturn]] void RaiseFieldRangeError(const UnicodeString& value, const UnicodeString& fieldName,
                                       const UnicodeString& range);

class TFieldDef {
public:
  UnicodeString Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t FieldNo = 0; // position from 1
};

class TFieldDefs {
public:
  explicit TFieldDefs(TDataSet* dataSet = nullptr) : FDataSet(dataSet) {}
  TFieldDef& Add(const UnicodeString& name, TFieldType type, int32_t size = 0, bool required = false);
  void Clear();
  void Reserve(int32_t count) { FItems.reserve(size_t(count > 0 ? count : 0)); }
  int32_t Count() const { return int32_t(FItems.size()); }
  TFieldDef& Items(int32_t i) const { return *FItems.at(size_t(i)); }
  int32_t IndexOf(const UnicodeString& name) const; // ignoring ASCII case; -1 when absent
  TFieldDef* Find(const UnicodeString& name) const;
  void Assign(const TFieldDefs& other);
  // Loads the definitions from the dataset when they are out of date.
  void Update();
  bool Updated = false;

private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  // Items a Clear let go, which Add takes again: a dataset reads its definitions anew on every open, most
  // often the same ones, and need not free and make each item and its name every time.
  std::vector<std::unique_ptr<TFieldDef>> FSpare;
};

class TIndexDef {
public:
  UnicodeString Name;
  UnicodeString Fields;        // names separated by ";"
  UnicodeString DescFields;
  UnicodeString CaseInsFields;
  TIndexOptions Options = 0;
};

class TIndexDefs {
public:
  explicit TIndexDefs(TDataSet* dataSet = nullptr) : FDataSet(dataSet) {}
  TIndexDef& AddIndexDef();
  void Clear();
  int32_t Count() const { return int32_t(FItems.size()); }
  TIndexDef& Items(int32_t i) const { return *FItems.at(size_t(i)); }
  TIndexDef* FindIndex(const UnicodeString& name) const; // ignoring ASCII case
  // The first index whose leading columns are the fields; raises "Index for fields '%s' not found".
  TIndexDef& FindIndexForFields(const UnicodeString& fields) const;
  TIndexDef* GetIndexForFields(const UnicodeString& fields, bool caseInsensitive) const;
  void Assign(const TIndexDefs& other);
  void Update();
  bool Updated = false;

private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
};

// Splits "A;B; C" into trimmed names (empty names left out).
std::vector<UnicodeString> SplitNames(const UnicodeString& names);

// The scratch block a field's value is read into: inline for the usual sizes (no allocation per read),
// on the heap for long texts. Zero-filled.
class TFieldBuffer {
public:
  // Only the bytes in use are cleared: a field read per value of a scan makes one of these each time.
  explicit TFieldBuffer(size_t size) : FSize(size) {
    if (size > FInline.size())
      FHeap.assign(size, 0);
    else if (size <= 64)
      std::memset(FInline.data(), 0, 64); // a fixed size: a few stores, not a string instruction
    else
      std::memset(FInline.data(), 0, size);
  }
  uint8_t* data() { return FHeap.empty() ? FInline.data() : FHeap.data(); }
  const uint8_t* data() const { return FHeap.empty() ? FInline.data() : FHeap.data(); }
  size_t size() const { return FSize; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + FSize; }

private:
  std::array<uint8_t, 128> FInline; // cleared up to the size in use
  std::vector<uint8_t> FHeap;
  size_t FSize;
};

// Where a data field's value lies in the dataset's record buffers, found once for a record layout: a scan
// reads the same fields of row after row, and finding the place is a walk through the definitions each time.
struct TFieldPlace {
  uint64_t Layout = 0; // the dataset's record layout when found (see TDataSet::PeekFieldData); 0: never
  // The field's number, type and kind it was found for: changing any of them finds it again.
  int32_t FieldNo = 0;
  TFieldType DataType = ftUnknown;
  TFieldKind FieldKind = fkData;
  bool Direct = false;   // false: the value is read through GetFieldData
  uint8_t NullMask = 0;  // the record's null bit of the field in byte NullByte
  int32_t NullByte = 0;
  int32_t Offset = 0;    // of the bytes GetFieldData would copy
  int32_t Size = 0;
  // An integer field whose bytes hold its whole value: 1 int16, 2 uint16, 3 int32, 4 int64; 0 otherwise.
  uint8_t IntegerLoad = 0;
};

class TField {
public:
  TField(TDataSet& dataSet, const UnicodeString& name, TFieldType type, int32_t size, TFieldKind kind);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // Bytes of the framework's form of a value (0 for BLOB fields).
  int32_t DataSize() const;
  bool IsBlob() const { return IsBlobFieldType(DataType); }
  const UnicodeString& DisplayName() const { return FieldName; }

  // The raw value in the framework's form; false for null.
  bool GetData(void* buffer);
  // nil makes the field null.
  void SetData(const void* buffer);
  bool IsNull();
  void Clear() { SetData(nullptr); }

  inline UnicodeString AsString();
  int32_t AsInteger() { return int32_t(AsLargeInt()); }
  inline int64_t AsLargeInt();
  double AsFloat();
  bool AsBoolean();
  TDateTime AsDateTime();
  TVariant AsVariant();
  std::vector<uint8_t> AsBytes(); // BLOB and byte fields: the stored bytes
  void SetAsString(const UnicodeString& value);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(TDateTime value);
  void SetAsVariant(const TVariant& value);
  void SetAsBytes(const std::vector<uint8_t>& value) { SetAsBytes(std::span<const uint8_t>(value)); }
  // A BLOB field takes the bytes where they lie: a value of many megabytes is not copied on its way.
  void SetAsBytes(std::span<const uint8_t> value);
  // The platform's field assignment: the other field's value in this field's type.
  void Assign(TField& source);

  TDataSet& DataSet;
  UnicodeString FieldName;
  TFieldType DataType;
  int32_t Size;
  TFieldKind FieldKind;
  int32_t FieldNo = 0;  // position of the definition from 1; 0 for calculated fields
  int32_t Offset = 0;   // in the calculated area
  bool Required = false;
  bool ReadOnly = false;
  bool Modified = false;
  bool InKey = false; // provider flag: the field belongs to the key that identifies a record
  // Lookup fields: the dataset searched, its key fields, this dataset's key fields, the result field.
  TDataSet* LookupDataSet = nullptr;
  UnicodeString LookupKeyFields, KeyFields, LookupResultField;
  std::function<void(TField& sender)> OnValidate;
  std::function<void(TField& sender)> OnChange;

private:
  friend class TDataSet;
  TFieldBuffer Scratch();
  bool IsIntegerType() const;
  bool IsTextOrBytes() const; // a string, GUID or byte field
  // The field's range error unless the dataset holds the number as it is; text is the number as written.
  void CheckNumber(long double value, const UnicodeString& text);
  // Raises ERangeError naming the field and its size when a text of the length does not fit it.
  void CheckTextLength(size_t length);
  // An integer field's value from its bytes; false for null.
  bool ReadInteger(int64_t& value);
  int64_t AsLargeIntFromVariant();
  UnicodeString AsStringOtherwise(); // AsString but for an 8-bit text read in place
  // The 8-bit text of a field's bytes: up to its first zero byte or the field's end.
  static UnicodeString NarrowFieldText(const char* text, size_t most);

  TFieldPlace FPlace;

  // The block a long text is read into, kept from read to read: a list reads the same text field of row after
  // row, and a block of its own per read was an allocation each time.
  std::vector<uint8_t> FTextScratch;
};

class TDataLink;

// The framework's data source: names a dataset for links.
class TDataSource {
public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;
  TDataSet* GetDataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);

private:
  friend class TDataLink;
  friend class TDataSet;
  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FLinks;
};

// A link to a data source, told when its dataset opens, closes, scrolls or changes a record.
class TDataLink {
public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  TDataSource* GetDataSource() const { return FSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return FSource ? FSource->FDataSet : nullptr; }
  bool Active() const;

  virtual void ActiveChanged() {}
  virtual void RecordChanged() {}
  virtual void CheckBrowseMode() {}

private:
  friend class TDataSource;
  TDataSource* FSource = nullptr;
};

// The master side of a master/detail link: the master's fields named by FieldNames.
class TMasterDataLink : public TDataLink {
public:
  explicit TMasterDataLink(TDataSet& detail) : FDetail(detail) {}
  UnicodeString FieldNames;
  std::vector<TField*> Fields() const; // the master's fields; raises for a name the master lacks
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;
  TDataSet& Detail() const { return FDetail; }

  void ActiveChanged() override;
  void RecordChanged() override;

private:
  TDataSet& FDetail;
};

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, const Exception& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

class TDataSet : public TComponent {
public:
  explicit TDataSet(TComponent* AOwner = nullptr);
  ~TDataSet() override;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // ---- Opening
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return FState != dsInactive; }
  virtual void SetActive(bool value);
  TDataSetState State() const { return FState; }

  // ---- Navigation
  void First();
  void Last();
  inline void Next();
  void Prior() { MoveBy(-1); }
  int64_t MoveBy(int64_t distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FRecordCount == 0; }
  void Refresh();
  // Reads the visible record again at the cursor's position; exact raises when it is gone.
  void Resync(bool exact);
  virtual int64_t RecordCount();
  virtual int64_t RecNo();
  virtual void SetRecNo(int64_t value);

  // ---- Bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b);
  virtual bool BookmarkValid(const TBookmark& bookmark);

  // ---- Fields
  int32_t FieldCount() const { return int32_t(FFields.size()); }
  TField& Fields(int32_t i) const { return *FFields.at(size_t(i)); }
  TField* FindField(const UnicodeString& name) const;
  TField& FieldByName(const UnicodeString& name) const; // "Field '%s' not found"
  // A persistent field (kept across close and open); its kind decides where its value lives.
  TField& AddField(const UnicodeString& name, TFieldType type, int32_t size, TFieldKind kind);
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  const TFieldDefs& FieldDefs() const { return FFieldDefs; }
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  const TIndexDefs& IndexDefs() const { return FIndexDefs; }
  TVariant FieldValues(const UnicodeString& names); // one value, or an array for several names

  // ---- Editing
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // A new record holding the values, field by field in order (an empty value leaves the field as the new
  // record has it, a null one clears it), posted through the add-record step. A record that is refused is
  // cancelled: the dataset shows the record it showed before.
  void InsertRecord(const std::vector<TVariant>& values) { AddRecordWithValues(values, false); }
  void AppendRecord(const std::vector<TVariant>& values) { AddRecordWithValues(values, true); }
  void CheckBrowseMode();
  bool Modified() const { return FModified; }
  bool CanModify() { return GetCanModify(); }

  // ---- Searching
  virtual bool Locate(const UnicodeString& keyFields, const TVariant& keyValues, TLocateOptions options);
  virtual TVariant Lookup(const UnicodeString& keyFields, const TVariant& keyValues, const UnicodeString& resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }

  // ---- Filters
  const UnicodeString& Filter() const { return FFilterText; }
  virtual void SetFilter(const UnicodeString& text) { FFilterText = text; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions options) { FFilterOptions = options; }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool value) { FFiltered = value; }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { FOnFilterRecord = std::move(handler); }

  // ---- BLOB streams (the caller owns the stream)
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // The CRC-32 (UpdateCrc32 from 0) of the value a stream of CreateBlobStream has read whole, where the
  // stream knows it from the checks of its reading; false where it does not. The base asks the engine's
  // stream kind of whatever stream it is given; a dataset that knows the kind of its own streams answers
  // without asking (ReadBlob asks once for every value of a listing).
  virtual bool BlobStreamCrc32(TStream& stream, uint32_t& crc32);

  // ---- Hooks the fields use
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  // A data field's bytes where they lie in the active record, for a read that needs no copy of them: data
  // and size are the bytes GetFieldData would copy (data nullptr for a null value). False when the dataset
  // cannot hand them out so; the field then reads through GetFieldData. The field's place is asked of the
  // subclass (FindFieldPlace) once per record layout and kept in the field.
  inline bool PeekFieldData(TField& field, const uint8_t*& data, int32_t& size);
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // The framework's conversion between a field's native form and its stored form.
  virtual void DataConvert(TField& field, const void* source, void* dest, bool toNative);
  // Bytes of the scratch block a field's value is read into.
  virtual int32_t FieldBufferSize(const TField& field) const;
  // Whether a number stored into the field is held as it is; when not, range gives the values it holds
  // ("lo to hi") for the field's range error. The base holds an integer field to its type's range and
  // every other field to nothing; a dataset whose storage is narrower than the field's type (a 16-bit
  // field over 8-bit values, a double over a 32-bit float) answers for that storage.
  virtual bool FieldHoldsNumber(const TField& field, long double value, UnicodeString& range);
  // The engine's base data type of the column under the field; 0 where the dataset has no engine column.
  virtual uint8_t FieldColumnType(const TField&) const { return 0; }
  // Read from the field's value: a BLOB's bytes through a read stream.
  std::vector<uint8_t> ReadBlob(TField& field);
  // The same into bytes, whose room is reused: a caller that reads value after value (a listing of every
  // note) neither allocates nor clears a buffer for each, and the stream writes every byte it keeps.
  void ReadBlob(TField& field, std::vector<uint8_t>& bytes);
  // The same with the bytes' CRC-32 (UpdateCrc32 from 0): the value's own, checked as its blocks were read,
  // where its stream keeps one, else computed over the bytes.
  void ReadBlob(TField& field, std::vector<uint8_t>& bytes, uint32_t& crc32);
  void WriteBlob(TField& field, std::span<const uint8_t> bytes);

  // Called by the field after a change: modified flag, OnChange, links.
  void FieldChanged(TField& field);

  // ---- Provider interface
  // The names of the fields flagged InKey, joined by ";".
  virtual UnicodeString PSGetKeyFields();
  // The framework's own reset does nothing; datasets that hold state for a provider override it.
  virtual void PSReset() {}

  bool AutoCalcFields = true;
  int32_t BookmarkSize = 0;
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;
  // The application's exception handler (errors of events that must not stop the caller).
  std::function<void(const std::exception& error)> OnHandleException;

protected:
  // ---- Supplied by the subclass
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalUpdateIndexDefs() {}
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // An owner that always moves to its first row itself, in an order it sets after the open, spares the open
  // a row read in an order about to be left: the open then shows no row until the owner moves.
  virtual bool OpenReadsFirstRow() const { return true; }
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InitNewRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost();
  // The add-record step: the new record in buffer goes into the data.
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual void InternalHandleException(const std::exception& error);
  virtual bool GetCanModify() { return true; }
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void DoOnNewRecord();
  // The buffer whose values the fields show in the current state.
  virtual TRecordBuffer GetActiveRecordBuffer();
  // The base's record-area size; the calculated area follows it.
  virtual int32_t GetCalcAreaOffset() const = 0;
  virtual void DataEventPropertyChange() {}
  // A data field's place in the record buffers as they are laid out now; answers place.Direct, false when
  // its bytes cannot be handed out as they lie. Asked again only after RecordLayoutChanged, so the answer
  // must hold until then; it must hold for whatever buffer GetActiveRecordBuffer answers, and the base's
  // answer for the browse, edit and insert states is taken as it is.
  virtual bool FindFieldPlace(const TField&, TFieldPlace& /*place*/) { return false; }
  // Every field's kept place is forgotten: the record layout, the fields' binding or the cursor changed.
  void RecordLayoutChanged() { ++FRecordLayout; }
  // FieldDefs or IndexDefs changed other than by the dataset's own loading of them.
  virtual void DefChanged() {}
  // While one lives, changes of FieldDefs and IndexDefs are the dataset's own and announce nothing.
  class TDefsLoading {
  public:
    explicit TDefsLoading(TDataSet& d) : FDataSet(d) { ++FDataSet.FDefsLoading; }
    ~TDefsLoading() { --FDataSet.FDefsLoading; }
    TDefsLoading(const TDefsLoading&) = delete;
    TDefsLoading& operator=(const TDefsLoading&) = delete;

  private:
    TDataSet& FDataSet;
  };

  // ---- Helpers for subclasses
  TRecordBuffer ActiveBuffer() const { return FBuffers.empty() ? nullptr : FBuffers[0]; }
  TRecordBuffer SpareBuffer() const { return FBuffers.size() > 1 ? FBuffers[1] : nullptr; }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  void SetTempState(TDataSetState state, TRecordBuffer calcOrFilterBuffer, TDataSetState& saved);
  void RestoreState(TDataSetState saved);
  void SetState(TDataSetState state);
  void CheckActive() const;   // "Cannot perform this operation on a closed dataset"
  void CheckInactive() const; // "Cannot perform this operation on an open dataset"
  // Computes the calculated fields of the buffer (OnCalcFields and lookups).
  void GetCalcFields(TRecordBuffer buffer);
  // Puts the cursor back on the visible record, unless it still stands there.
  void UpdateCursorPos();
  // Tells that the cursor may stand elsewhere than on the visible record (a search, an edit, a new filter).
  void CursorPosChanged() { FCursorOnActive = false; }
  // The visible record becomes the record the cursor stands on (centred on it).
  void ResyncOnCursor();
  // The spare buffer, which the subclass filled with the record the cursor stands on, becomes the visible
  // record without reading it again.
  void ShowSpare();
  // Every definition and the default fields.
  void CreateFields();
  void DestroyDefaultFields();
  void BindFields(bool binding);
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  bool DefaultFields() const { return FDefaultFields; }
  void NotifyLinks(bool activeChanged);
  bool HasCalcFields() const;
  void HandleException(const std::exception& error) { InternalHandleException(error); }
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll();
  static void Fire(const TDataSetNotifyEvent& event, TDataSet& self) {
    if (event) event(self);
  }
  void Fire(const TDataSetNotifyEvent& event) { Fire(event, *this); }
  void ClearBuffers() { FRecordCount = 0; }
  // Once no record is shown: the memory of huge records in the buffers goes back to the system, so that the
  // fetch that follows does not hold a second one beside its own.
  void GiveBackRecordRoom() noexcept;
  TDataSetState FState = dsInactive;
  bool FModified = false;
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;

private:
  void OpenData();
  void CloseData();
  void AllocBuffers();
  void FreeBuffers();
  bool FetchInto(TGetMode mode); // into the spare, swapped in on success
  template <class Step> void WithErrorEvent(const TDataSetErrorEvent& event, Step step);
  // Post's course around the step that stores the record.
  void PostWith(const std::function<void()>& store);
  void AddRecordWithValues(const std::vector<TVariant>& values, bool append);
  void CheckRequiredFields();
  // PeekFieldData for a field whose kept place is not of the current layout.
  bool PlaceField(TField& field, const uint8_t*& data, int32_t& size);
  uint64_t FRecordLayout = 1;

  std::vector<TRecordBuffer> FBuffers; // [0] visible, [1] spare
  int32_t FRecordCount = 0;            // visible records: 0 or 1
  bool FCursorOnActive = false;        // the cursor stands on the visible record
  bool FBOF = true, FEOF = true;
  bool FDefaultFields = true;
  int32_t FCalcFieldsSize = 0;
  std::vector<std::unique_ptr<TField>> FFields;
  TFieldDefs FFieldDefs{this};
  TIndexDefs FIndexDefs{this};
  UnicodeString FFilterText;
  TFilterOptions FFilterOptions = 0;
  bool FFiltered = false;
  TFilterRecordEvent FOnFilterRecord;
  TBookmark FInsertReturn; // the record shown before an insert
  int32_t FDefsLoading = 0; // open TDefsLoading guards
  void DefsChanged() {
    if (FDefsLoading == 0) DefChanged();
  }
  friend class TFieldDefs;
  friend class TIndexDefs;
  friend class TDataSource;

public:
  std::vector<TDataSource*> Sources; // data sources naming this dataset (not owned)
};

inline bool TDataSet::PeekFieldData(TField& field, const uint8_t*& data, int32_t& size) {
  const TFieldPlace& place = field.FPlace;
  if (place.Layout != FRecordLayout || place.FieldNo != field.FieldNo || place.DataType != field.DataType ||
      place.FieldKind != field.FieldKind)
    return PlaceField(field, data, size);
  if (!place.Direct) return false;
  const uint8_t* record;
  switch (FState) { // the base's GetActiveRecordBuffer for the common states, without the call
  case dsBrowse:
    record = FRecordCount == 0 ? nullptr : FBuffers[0];
    break;
  case dsEdit:
  case dsInsert:
    record = ActiveBuffer();
    break;
  default:
    record = GetActiveRecordBuffer();
  }
  if (!record) return false;
  data = (record[place.NullByte] & place.NullMask) != 0 ? nullptr : record + place.Offset;
  size = place.Size;
  return true;
}

inline void TDataSet::Next() {
  // A scan's step: in browse mode with a record shown and nobody to tell of the scroll, MoveBy (1) comes down
  // to fetching the next record.
  if (FState == dsBrowse && !FEOF && FRecordCount > 0 && !BeforeScroll && !AfterScroll && Sources.empty()) {
    FBOF = false;
    if (!FCursorOnActive) UpdateCursorPos();
    if (!FetchInto(gmNext)) FEOF = true;
    return;
  }
  MoveBy(1);
}

inline UnicodeString TField::AsString() {
  if (DataType == ftString || DataType == ftFixedChar || DataType == ftGuid) {
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (DataSet.PeekFieldData(*this, bytes, size))
      return bytes ? NarrowFieldText(reinterpret_cast<const char*>(bytes), size_t(size)) : UnicodeString();
  }
  return AsStringOtherwise();
}

inline int64_t TField::AsLargeInt() {
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  if (FPlace.IntegerLoad != 0 && DataSet.PeekFieldData(*this, bytes, size) && FPlace.IntegerLoad != 0) {
    if (!bytes) return 0;
    auto load = [bytes](auto v) {
      std::memcpy(&v, bytes, sizeof v);
      return int64_t(v);
    };
    switch (FPlace.IntegerLoad) {
    case 1:
      return load(int16_t());
    case 2:
      return load(uint16_t());
    case 3:
      return load(int32_t());
    default:
      return load(int64_t());
    }
  }
  if (int64_t i = 0; IsIntegerType()) return ReadInteger(i) ? i : 0;
  return AsLargeIntFromVariant();
}

} // namespace qzr
