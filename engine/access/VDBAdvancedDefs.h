// The advanced field and index definitions: everything the engine knows about a field or an index, in plain
// properties, between the dataset framework's definitions (TFieldDefs, TIndexDefs) and the engine's
// (TVDBFieldDefs, TVDBIndexDefs, TVDBConstraintDefs), with the conversions among the three forms.
//
// Notes on the design:
//  1. Every conversion clears its destination first.
//  2. A constraint names its field by the field's object ID; the advanced definition it belongs to is the one
//     at the position of the engine definition carrying that ID, so a projection that hides or reorders
//     fields cannot send a NOT NULL or CHECK to another field.
#pragma once

#include "engine/access/VDBDataSetBase.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/data/VDBBaseDefs.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBAdvFieldDef {
public:
  TVDBAdvFieldDef();
  void Assign(const TVDBAdvFieldDef& other); // values are copied, not shared

  UnicodeString Name;
  int32_t FieldID = -1;
  uint8_t DataType = 0; // TVDBAdvancedFieldType
  bool Required = false;
  int32_t Size = 0;
  std::unique_ptr<TVDBVariant> DefaultValue, MinValue, MaxValue; // null when none
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  uint8_t BlobCompressionAlgorithm = 0; // 0 none, 1 ZLIB, 2 BZIP, 3 PPM
  uint8_t BlobCompressionMode = 0;      // level 0..9
  int32_t BlobBlockSize = VDB_DEFAULT_BLOB_BLOCK_SIZE;
};

// A list of owned definitions that can be a deferred copy of another list of its kind: a data set keeps a
// copy of its definitions for restructuring on every open, and most opens never read it. The copy takes the
// values of its source when it is first used, or just before the source changes (a change through a
// definition handed out by GetDef or FindDef counts: those hand out the source's definitions for writing),
// or, when the source is cleared or destroyed, takes over the source's definitions themselves.
template <class TDef> class TVDBDeferredDefList {
public:
  TVDBDeferredDefList() = default;
  virtual ~TVDBDeferredDefList();
  TVDBDeferredDefList(const TVDBDeferredDefList&) = delete;
  TVDBDeferredDefList& operator=(const TVDBDeferredDefList&) = delete;
  // Whether this list is a copy that has not taken its source's values yet (for tests).
  bool CopyDeferred() const { return FSource != nullptr; }
  // Whether this list is still to be built from the definitions it was given (for tests).
  bool BuildDeferred() const { return FBuildPending; }
  bool IsDeferredCopyOf(const TVDBDeferredDefList& source) const { return FSource == &source; }

  int32_t Count() const {
    Resolve();
    return int32_t(FItems.size());
  }
  // For writing or reading; a deferred copy of this list takes its values first.
  TDef& GetDef(int32_t i) const {
    Resolve();
    ReleaseCopy();
    return *FItems.at(size_t(i));
  }
  // For reading only: leaves a deferred copy of this list as it is.
  const TDef& Def(int32_t i) const {
    Resolve();
    return *FItems.at(size_t(i));
  }
  void Clear() { ClearItems(); }

protected:
  // This list becomes a copy of source as source stands now.
  void DeferCopyOf(const TVDBDeferredDefList& source);
  // A deferred copy takes its source's values now.
  void Resolve() const;
  // Before this list changes: the deferred copy of it takes its values.
  void ReleaseCopy() const;
  // Empties the list; a deferred copy of it takes over its definitions.
  void ClearItems();
  // Copies the definitions of source (resolved) into this list, reusing the definitions it holds.
  void CopyItemsFrom(const TVDBDeferredDefList& source) const;
  // Ends a pending deferral of this list without taking the source's values.
  void Detach() const;
  // Builds the items of a list whose building was deferred; called once, on first use.
  virtual void BuildItems() const {}
  bool HasDeferredCopy() const { return FCopy != nullptr; }

  mutable std::vector<std::unique_ptr<TDef>> FItems;
  mutable bool FBuildPending = false; // a list built on first use is never a deferred copy at the same time

private:
  mutable const TVDBDeferredDefList* FSource = nullptr; // this list is a deferred copy of FSource
  mutable TVDBDeferredDefList* FCopy = nullptr;         // the deferred copy of this list
};

class TVDBAdvFieldDefs : public TVDBDeferredDefList<TVDBAdvFieldDef> {
public:
  TVDBAdvFieldDefs() = default;
  // A deferred copy that outlives this list takes its definitions, built first if need be.
  ~TVDBAdvFieldDefs() override {
    if (FBuildPending && HasDeferredCopy()) Resolve();
  }
  TVDBAdvFieldDef& Add();
  void Assign(const TVDBAdvFieldDefs& other);
  // The same as Assign, with the values copied only when this list is first used or other is about to change.
  void AssignDeferred(const TVDBAdvFieldDefs& other) { DeferCopyOf(other); }
  // What EngineDefsToAdvFieldDefs(engineFields, engineFields, constraints, *this) makes, made on first use:
  // the lists given must stay as they are until then (ResolveBuild before changing them). The constraints
  // are checked now, with the errors of the conversion.
  void BuildFromEngineDefs(const TVDBFieldDefs& engineFields, const TVDBConstraintDefs& constraints);
  // The same, from definitions this list keeps: it takes the engine definitions out of engineFields, which
  // is left empty, and a copy of the constraints.
  void BuildFromEngineDefsTaking(TVDBFieldDefs& engineFields, const TVDBConstraintDefs& constraints);
  // Builds now a list whose building was deferred.
  void ResolveBuild() const { Resolve(); }
  // ASCII upper-case comparison; nil when absent.
  TVDBAdvFieldDef* FindDef(const UnicodeString& name) const;
  // Locale case-insensitive comparison of the 8-bit names; 30349 "Field '%s' not found".
  void Delete(const UnicodeString& name);

private:
  void BuildItems() const override;
  const TVDBFieldDefs* FBuildFields = nullptr;
  const TVDBConstraintDefs* FBuildConstraints = nullptr;
  std::unique_ptr<TVDBFieldDefs> FOwnFields; // what BuildFromEngineDefsTaking keeps
  std::unique_ptr<TVDBConstraintDefs> FOwnConstraints;
};

class TVDBAdvIndexDef {
public:
  void Assign(const TVDBAdvIndexDef& other) { *this = other; }
  UnicodeString Name;
  UnicodeString Fields;          // ";"-separated
  UnicodeString DescFields;
  UnicodeString CaseInsFields;
  TIndexOptions Options = 0;     // ixPrimary 1, ixUnique 2, ixDescending 4, ixCaseInsensitive 8
  UnicodeString MaxIndexedSizes; // ";"-separated numbers, one per column
  bool Temporary = false;
};

class TVDBAdvIndexDefs : public TVDBDeferredDefList<TVDBAdvIndexDef> {
public:
  explicit TVDBAdvIndexDefs(TDataSet* dataSet = nullptr) : DataSet(dataSet) {}
  TVDBAdvIndexDef& Add();
  // With skipTemporary, temporary indexes (by flag, or by "TEMPORARY" in the upper-cased name) stay out.
  void Assign(const TVDBAdvIndexDefs& other, bool skipTemporary);
  // The same as Assign(other, false), with the values copied only when this list is first used or other is
  // about to change.
  void AssignDeferred(const TVDBAdvIndexDefs& other) { DeferCopyOf(other); }
  TDataSet* DataSet;
};

// The table component's options of an export to SQL, streamed as its nested object.
class TVDBExportToSqlOptions : public TPersistent {
public:
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();
  // From another TVDBExportToSqlOptions the five values; any other source is refused.
  void Assign(const TPersistent& source) override;

  bool Structure = true;
  bool AddDropTable = true;
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
};

bool FieldDefsContain(const TFieldDefs& fieldDefs, const UnicodeString& name);
void FieldDefsToEngineFieldDefs(const TFieldDefs& fieldDefs, TVDBFieldDefs& engineFields);
void FieldDefsToAdvFieldDefs(const TFieldDefs& fieldDefs, TVDBAdvFieldDefs& advanced);
void AdvFieldDefsToFieldDefs(const TVDBAdvFieldDefs& advanced, TFieldDefs& fieldDefs);
void AdvFieldDefsToEngineDefs(const TVDBAdvFieldDefs& advanced, TVDBFieldDefs& engineFields,
                              TVDBIndexDefs& engineIndexes, bool noConstraints, TVDBConstraintDefs& constraints);
// 30032 / 30031 "Field #%d not found" for a NOT NULL / CHECK constraint whose field ID no field carries;
// 30039 "Not implemented yet" for other constraint types besides primary and unique.
void EngineDefsToAdvFieldDefs(const TVDBFieldDefs& engineFields, const TVDBFieldDefs& visibleFields,
                              const TVDBConstraintDefs& constraints, TVDBAdvFieldDefs& advanced);
// Whether EngineDefsToAdvFieldDefs converts these constraints without an error.
bool AdvFieldConstraintsConvert(const TVDBFieldDefs& engineFields, const TVDBConstraintDefs& constraints);
// The size and the BLOB compression an advanced definition shows for an engine definition.
inline int32_t AdvancedFieldSize(const TVDBFieldDef& e) { return e.AdvancedDataType == aftGuid ? 0 : e.Size; }
inline uint8_t AdvancedBlobCompression(const TVDBFieldDef& e) {
  return e.CompressionAlgorithm >= 1 && e.CompressionAlgorithm <= 3 ? e.CompressionAlgorithm : 0;
}
void EngineDefsToFieldDefs(const TVDBFieldDefs& engineFields, const TVDBConstraintDefs& constraints,
                           TFieldDefs& fieldDefs);
// 20048 "Invalid index name '%s'", 20049 / 20050 "Cannot find index field '%s'".
void BuildEngineIndexDef(TVDBIndexDef& indexDef, const UnicodeString& name, const UnicodeString& fields,
                         const TFieldDefs& fieldDefs, const UnicodeString& maxIndexedSizes,
                         const UnicodeString& caseInsFields, const UnicodeString& descFields, bool temporary,
                         TIndexOptions options);
void AdvIndexDefToEngineIndexDef(const TVDBAdvIndexDef& advanced, TVDBIndexDef& indexDef, const TFieldDefs& fieldDefs);
void AdvIndexDefsToEngineIndexDefs(const TVDBAdvIndexDefs& advanced, TVDBIndexDefs& engineIndexes,
                                   const TFieldDefs& fieldDefs);
void EngineIndexDefToAdvIndexDef(const TVDBIndexDef& indexDef, TVDBAdvIndexDef& advanced);
void EngineIndexDefsToAdvIndexDefs(const TVDBIndexDefs& engineIndexes, TVDBAdvIndexDefs& advanced);
void IndexDefsToAdvIndexDefs(const TIndexDefs& indexDefs, TVDBAdvIndexDefs& advanced);
void AdvIndexDefsToIndexDefs(const TVDBAdvIndexDefs& advanced, TIndexDefs& indexDefs);

} // namespace qzr
