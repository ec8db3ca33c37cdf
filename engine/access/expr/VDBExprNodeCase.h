// Nodes that are neither plain operators nor aggregates: the engine's own values (ROWNUM, and LASTAUTOINC,
// which keeps its table open through a table component), CAST, CASE in both forms with COALESCE, and
// MIMETOBIN, which turns Base64 text into binary data.
//
// Notes on the design:
//  1. CASE and COALESCE keep the positions of their branches in the operand list, so asking their size can
//     wrap a branch in a CAST to the common type in place.
//  2. MIMETOBIN yields bytes and declares BLOB.
#pragma once

#include "engine/access/expr/VDBExprNode.h"

#include <memory>

namespace qzr {

class TVDBTable;

class TVDBExprNodeSystem : public TVDBExprNode {
public:
  explicit TVDBExprNodeSystem(uint8_t op);
  ~TVDBExprNodeSystem() override;
  TVDBVariant& GetValue() override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override { return 0; }
  const char16_t* ClassName() const override { return u"TVDBExprNodeSystem"; }

  // LASTAUTOINC: opens the table read-only (its errors propagate) and finds the field (30337).
  static std::unique_ptr<TVDBExprNodeSystem> LastAutoinc(const UnicodeString& sessionName,
                                                         const UnicodeString& databaseName,
                                                         const UnicodeString& tableName,
                                                         const UnicodeString& fieldName, bool inMemory);

  int32_t RowCount = 0; // ROWNUM: evaluations so far
  UnicodeString TableName, FieldName; // LASTAUTOINC
  bool InMemory = false;
  std::unique_ptr<TVDBTable> Table;   // LASTAUTOINC: open while the node lives
  uint8_t FieldType = 0;              // LASTAUTOINC: advanced type of the field
};

class TVDBExprNodeCast : public TVDBExprNode {
public:
  explicit TVDBExprNodeCast(uint8_t targetType) : TVDBExprNode(eoCast, true, false), TargetType(targetType) {}
  TVDBVariant& GetValue() override;
  bool IsPure() const override { return true; }
  uint8_t GetDataType() override { return TargetType; }
  int32_t GetDataSize() override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeCast"; }

  uint8_t TargetType;          // advanced type
  bool HasLength = false;      // operand 1 is the length of CAST(x AS VARCHAR(n))
  // Put in by the engine so that a part of a concatenation or a branch of CASE delivers the common type:
  // nobody wrote a length, so the text stays whole, and a MEMO's text has no size before it is read.
  bool Adapts = false;

private:
  int32_t Length();            // the written length, or 4096; a negative or null length raises
};

// Puts the operand in slot under an adapting CAST to type, unless it has that type or is a CAST already.
void CastOperandTo(std::unique_ptr<TVDBExprNode>& slot, uint8_t type);

class TVDBExprNodeCase : public TVDBExprNode {
public:
  enum TKind { ckSimple, ckSearched, ckCoalesce };
  explicit TVDBExprNodeCase(TKind kind) : TVDBExprNode(eoNone, true, false), Kind(kind) {}
  TVDBVariant& GetValue() override;
  bool IsPure() const override { return true; }
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeCase"; }

  TKind Kind;
  int32_t InputIndex = -1;          // operand of the simple CASE's input
  std::vector<int32_t> WhenIndexes; // operand positions, in order
  std::vector<int32_t> ThenIndexes; // parallel to WhenIndexes
  int32_t ElseIndex = -1;

private:
  std::vector<int32_t> Branches() const; // COALESCE arguments, or THEN results then ELSE
  uint8_t CommonType(bool raise);
};

class TVDBExprNodeBlob : public TVDBExprNode {
public:
  TVDBExprNodeBlob() : TVDBExprNode(eoMimeToBin, true, false) {}
  TVDBVariant& GetValue() override;
  bool IsPure() const override { return true; }
  uint8_t GetDataType() override { return aftBlob; }
  int32_t GetDataSize() override { return 0; }
  const char16_t* ClassName() const override { return u"TVDBExprNodeBlob"; }
};

} // namespace qzr
