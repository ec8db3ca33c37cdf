// The row buffer: a unary operator that reads every row of an input that cannot go back (a join, a
// grouping) into memory, sorts the rows by its ORDER BY lists and then serves them with saved positions.
// It stands where a join or a grouping needs a sorted, revisitable input that is not a base table.
//
// Notes on the design:
//  1. Its links pass every input link through, hidden ones included, under the same names, so that the
//     operator above finds the columns exactly as it would in the input.
//  2. Rows are sorted stably with TVDBVariant::CompareWith, nulls first, case-sensitive unless the list says
//     "NO_CASE": the same order the temporary indexes of base tables give (the merge join relies on it).
//  3. The rows are read when the operator executes; the input stays alive (its columns' types are asked
//     through the links), but is not read again.
//  4. Values are kept packed, one after another in one byte array (null flag, type, size, bytes), and are
//     returned borrowed from it: they stay valid for the life of the buffer. Sorting moves row numbers only.
//  5. Only the columns the query can ask for are kept (VDBAOColumnDemand.h); the others read as hidden.
//  6. A BLOB column that passes a table's column on as it stands there is kept by its stored place (a few
//     bytes that name the value in its table, TVDBBlobPlace), not by its bytes, and is read from the table
//     only when a reader asks for the value: a join of notes carries no note's text from row to row. Only
//     while a query that writes nothing runs (VDBAOColumnDemand.h) do the tables stay as the places name
//     them; a table changed since its places were taken refuses them (10311) rather than read other bytes.
//     A column the buffer sorts by is kept by value.
//  7. The arrays come from the statement's kept storage when there is one and go back to it when the buffer
//     goes, so that the next execution reuses them (VDBAOResultStorage.h).
//  8. Sorted rows of which a TOP above asks only the first N (its row limit) are cut down to N once twice N
//     (at least a few thousand) have been read, and again whenever as many more are kept; after the first
//     cut a row is kept only when it sorts before the last row kept, read by its sort columns alone. A
//     sorted cross join so keeps a bounded number of rows; since the rows kept came before the rows read
//     after them, the stable sort keeps equal rows in the order they came.
#pragma once

#include "engine/access/ao/VDBAOColumnDemand.h"
#include "engine/access/ao/VDBAOResultStorage.h"
#include "engine/access/ao/VDBRelationalAlgebra.h"

#include <memory>
#include <vector>

namespace qzr {

class TVDBAORowBuffer : public TVDBAO {
public:
  explicit TVDBAORowBuffer(std::unique_ptr<TVDBAO> input);
  ~TVDBAORowBuffer() override;

  void Execute(bool topLevel, int32_t context1, int32_t context2) override;
  void InternalFirst() override { FRow = 0; }
  void InternalNext() override {
    if (FRow < FRowCount) ++FRow;
  }
  bool InternalEof() override { return FRow >= FRowCount; }
  int32_t InternalRecordCount() override { return int32_t(FRowCount); }
  bool CanSavePosition() const override { return true; }
  std::vector<uint8_t> SavePosition() override;
  void GotoPosition(const std::vector<uint8_t>& position) override;
  void GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) override;
  bool GetBlobPlace(TVDBBlobPlace& place, int32_t link) override;
  // Sorts by these links (the input's link numbers, which are the buffer's too) instead of ORDER BY names,
  // for a result whose columns share names.
  struct TSortKey {
    int32_t Link;
    bool Desc;
  };
  void SetSortLinks(std::vector<TSortKey> keys) { FSortLinks = std::move(keys); }

private:
  struct TKey {
    int32_t Link;
    bool Desc, NoCase;
  };
  // Sorts FStore.Order stably by the keys.
  void SortRows(const std::vector<TKey>& keys);
  // Keeps the first count rows in FStore.Order's order, packed anew (note 8).
  void KeepFirstRows(size_t count);
  void Append(const TVDBVariant& value);
  void AppendPlace(const TVDBBlobPlace& place, uint8_t dataType);
  const uint8_t* Entry(size_t row, int32_t link) const; // 10310 for a column not kept
  // Whether the query can ask for the column of a link: it is returned, computed, or a name on its way down
  // to its table is written in the text.
  bool Demanded(int32_t link) const;
  void Read(TVDBVariant& value, size_t row, int32_t link) const; // borrowed from FData

  std::shared_ptr<const TVDBColumnDemand> FDemand; // of the query that made the buffer, or nullptr
  std::vector<bool> FNamed;       // Demanded() while the inputs still had their own names
  std::vector<int32_t> FSlot;     // each link's place among the kept columns, or -1
  size_t FKept = 0;               // the number of kept columns
  TVDBRowStore FStore;            // Data: the packed values of every row; Offsets[row * FKept + slot]:
                                  // a value's place in Data; Order: row numbers in the order served
  std::weak_ptr<TVDBResultStorage> FStorage; // where FStore came from and goes back to
  uint64_t FExecution = 0;        // the execution it was taken in
  size_t FRowCount = 0;
  size_t FRow = 0;                // position in FOrder; FRowCount at the end
  std::vector<TSortKey> FSortLinks;
  // The tables whose BLOB places the rows keep (note 6), each with the change stamp it had then.
  struct TPlaceSource {
    TVDBLocalCursor* Cursor;
    int32_t FieldNo;
    int32_t Stamp;
  };
  std::vector<TPlaceSource> FPlaceSources;
  mutable std::vector<std::unique_ptr<TVDBVariant>> FPlaceValues; // per link: the last value read by its place
};

// The input itself when it can go back, else the input wrapped in a row buffer.
std::unique_ptr<TVDBAO> RevisitableInput(std::unique_ptr<TVDBAO> input);

} // namespace qzr
