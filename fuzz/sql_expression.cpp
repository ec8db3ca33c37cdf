// Fuzz target for the SQL lexer and expression parser: the input (as Latin-1 text) is parsed as a dataset
// filter over a small table and evaluated against one record, its index scan conditions are derived and taken
// out of it, and it is separately tried as a value expression.
// Every input must end in a tree or a clear engine or platform error, within the parse bounds.
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace qzr;

namespace {

struct TTable {
  TVDBFieldDefs Fields;
  TVDBIndexDefs Indexes;
  std::vector<uint8_t> Record;
  TVDBFieldDefsSource Source{Fields};
  TTable() {
    const std::pair<const char16_t*, std::pair<uint8_t, int32_t>> fields[] = {
        {u"A", {aftInteger, 0}}, {u"B", {aftString, 10}}, {u"C", {aftDouble, 0}}, {u"D", {aftDate, 0}}};
    for (const auto& [name, type] : fields) {
      TVDBFieldDef& f = Fields.AddFieldDef();
      f.SetName(name);
      f.SetDataType(type.first, type.second);
    }
    Fields.CalculateOffsets();
    TVDBIndexDef& x = Indexes.AddIndexDef();
    x.ObjectID = 1;
    x.SetColumnsFromLists({u"A", u"B"}, {u"ASC", u"DESC"}, {u"CASE", u"NO_CASE"});
    Record.assign(size_t(Fields.GetRecordBufferSize()), 0);
    Record[0] = 0x08; // D is null
    Source.SetRecord(Record.data());
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static TTable table;
  UnicodeString text;
  for (size_t i = 0; i < size; ++i) text += char16_t(data[i]);
  try {
    TVDBSQLExpression e;
    e.ParseFilter(&table.Source, text, (size & 1) != 0, (size & 2) != 0);
    e.EvaluateCondition();
    TVDBScanSearchConditionArray conditions;
    e.CollectScanConditions(table.Indexes, conditions, 0);
    for (int32_t i = 0; i < conditions.Count(); ++i)
      while (e.ExtendScanCondition(conditions[i], table.Indexes.GetIndexDef(0))) {
      }
    if (conditions.Count() > 0) e.RemoveIndexedConditions(conditions, 0, conditions.Count() - 1);
    if (!e.IsEmpty()) e.EvaluateCondition();
  } catch (const Exception&) {
  }
  TVDBSQLExpression v;
  if (v.TryParseValue(text) && v.Root) {
    try {
      v.BindToFields(&table.Source);
      v.GetValue(true);
    } catch (const Exception&) {
    }
  }
  return 0;
}
