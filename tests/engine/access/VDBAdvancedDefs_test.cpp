// The advanced definitions and their conversions.
#include "engine/access/VDBAdvancedDefs.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qzr;

namespace {

// Checks the conversions between the engine's field, index and constraint definitions, the
// advanced definitions and the framework's TFieldDefs and TIndexDefs, and how advanced lists copy
// one another, at once or deferred. The tests build small lists in memory, convert or copy them
// and compare the members, with no table or session opened. Constraints name their field by object
// ID, so the engine fields here carry explicit IDs. CopyDeferred and BuildDeferred tell whether
// work is still pending and are read before the content, because reading can settle it. NativeCode
// turns an engine exception into its number, so refusals compare as plain integers.
template <class F> int32_t NativeCode(F call) {
  try {
    call();
  } catch (const EVDBException& e) {
    return e.NativeError();
  }
  return 0;
}

// The object ID is set by hand because the tests' constraints point at their field through it. The
// returned reference lets a caller go on to set a default or blob options on the definition just
// added.
TVDBFieldDef& AddField(TVDBFieldDefs& defs, const char16_t* name, uint8_t type, int32_t id, int32_t size = 0) {
  TVDBFieldDef& d = defs.AddFieldDef();
  d.SetName(name);
  d.SetDataType(type, size);
  d.ObjectID = id;
  return d;
}

// Three indexes give two constraints: the primary one and the unique one each yield theirs, while
// PLAIN, without options, yields none.
TEST(AdvancedDefs, IndexesGiveTheirConstraintsByKind) {
  TFieldDefs fields;
  fields.Add(u"ID", ftInteger);
  fields.Add(u"NAME", ftString, 20);
  TVDBAdvIndexDefs adv;
  TVDBAdvIndexDef& pk = adv.Add();
  pk.Name = u"PK";
  pk.Fields = u"ID;NAME";
  pk.Options = ixPrimary | ixUnique;
  TVDBAdvIndexDef& uq = adv.Add();
  uq.Name = u"UQ";
  uq.Fields = u"NAME";
  uq.Options = ixUnique;
  TVDBAdvIndexDef& plain = adv.Add();
  plain.Name = u"PLAIN";
  plain.Fields = u"NAME";
  TVDBIndexDefs indexes;
  // Has to run before AdvFieldDefsToEngineDefs, which reads the engine indexes to derive the
  // primary and unique constraints from them.
  AdvIndexDefsToEngineIndexDefs(adv, indexes, fields);
  TVDBAdvFieldDefs advFields;
  FieldDefsToAdvFieldDefs(fields, advFields);
  TVDBFieldDefs engineFields;
  TVDBConstraintDefs constraints;
  AdvFieldDefsToEngineDefs(advFields, engineFields, indexes, false, constraints);
  ASSERT_EQ(constraints.GetCount(), 2);
  EXPECT_EQ(constraints.GetDef(0).ConstraintType, ctPrimary);
  // The name is built from the kind and the columns, each after a $: "ID;NAME" gives C_PK$ID$NAME.
  // The index's own name plays no part, as the index UQ shows with C_Unique$NAME.
  EXPECT_EQ(constraints.GetDef(0).GetName(), u"C_PK$ID$NAME");
  EXPECT_EQ(constraints.GetDef(1).GetName(), u"C_Unique$NAME");
}

// One field yields two constraints, NOT NULL for Required and then a CHECK for the lower bound. A
// bound on one side is enough for the CHECK, since MaxValue is never set.
TEST(AdvancedDefs, RequiredAndBoundsBecomeConstraintsUnlessRefused) {
  TVDBAdvFieldDefs adv;
  TVDBAdvFieldDef& a = adv.Add();
  a.Name = u"N";
  a.DataType = aftInteger;
  a.Required = true;
  a.MinValue->SetAsInteger(1);
  TVDBFieldDefs fields;
  TVDBIndexDefs indexes;
  TVDBConstraintDefs constraints;
  AdvFieldDefsToEngineDefs(adv, fields, indexes, false, constraints);
  ASSERT_EQ(constraints.GetCount(), 2);
  EXPECT_EQ(constraints.GetDef(0).ConstraintType, ctNotNull);
  EXPECT_EQ(constraints.GetDef(1).ConstraintType, ctCheck);
  // The true argument refuses constraints. The output lists still hold the first run's results, so
  // 0 constraints and 1 field also show that the conversion empties them before filling.
  AdvFieldDefsToEngineDefs(adv, fields, indexes, true, constraints);
  EXPECT_EQ(constraints.GetCount(), 0);
  EXPECT_EQ(fields.GetCount(), 1);
}

TEST(AdvancedDefs, ACommaListWithTheDescendingOptionGivesDescendingColumnsOfSize20) {
  TFieldDefs fields;
  fields.Add(u"A", ftInteger);
  fields.Add(u"B", ftInteger);
  TVDBIndexDef def;
  // The column list is split at commas too, and the blank before B is dropped. With the descending
  // list empty, ixDescending applies to both columns, and with the size list empty each column
  // gets 20.
  BuildEngineIndexDef(def, u"X", u"A, B", fields, u"", u"", u"", false, ixDescending);
  ASSERT_EQ(def.GetColumnCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(def.GetIndexColumn(i).Descending, 1);
    EXPECT_EQ(def.GetIndexColumn(i).CaseInsensitive, 0);
    EXPECT_EQ(def.GetIndexColumn(i).MaxIndexedSize, 20);
  }
  EXPECT_EQ(def.GetIndexColumn(1).Name, u"B");
  // After the column list and the fields come the sizes, the case-insensitive columns and the
  // descending columns, in that order. Names match without regard to case: "b" marks B as
  // case-insensitive, "a" marks A as descending, and B takes the second size, 8. B was descending
  // after the previous call and must read 0 now, so nothing carries over in a reused definition.
  BuildEngineIndexDef(def, u"X", u"A;B", fields, u"4;8", u"b", u"a", false, 0);
  EXPECT_EQ(def.GetIndexColumn(0).Descending, 1);
  EXPECT_EQ(def.GetIndexColumn(1).Descending, 0);
  EXPECT_EQ(def.GetIndexColumn(1).CaseInsensitive, 1);
  EXPECT_EQ(def.GetIndexColumn(1).MaxIndexedSize, 8);
  // Each refusal has its own code: 20048 for an empty index name, 20049 for an empty column list,
  // and 20050 for a column, here Z, that is not among the fields.
  EXPECT_EQ(NativeCode([&] { BuildEngineIndexDef(def, u"", u"A", fields, u"", u"", u"", false, 0); }), 20048);
  EXPECT_EQ(NativeCode([&] { BuildEngineIndexDef(def, u"X", u"", fields, u"", u"", u"", false, 0); }), 20049);
  EXPECT_EQ(NativeCode([&] { BuildEngineIndexDef(def, u"X", u"A;Z", fields, u"", u"", u"", false, 0); }), 20050);
}

TEST(AdvancedDefs, FindDefIgnoresAsciiCaseAndDeleteRaisesForAMissingName) {
  TVDBAdvFieldDefs adv;
  adv.Add().Name = u"ParentFolder";
  EXPECT_EQ(adv.FindDef(u"parentfolder"), &adv.GetDef(0));
  // The whole name has to match; a mere beginning of it finds nothing. A miss is a null result
  // from FindDef but an exception from Delete.
  EXPECT_EQ(adv.FindDef(u"Parent"), nullptr);
  EXPECT_EQ(NativeCode([&] { adv.Delete(u"Other"); }), 30349);
  adv.Delete(u"PARENTFOLDER");
  EXPECT_EQ(adv.Count(), 0);
}

// A copy of definitions has their values of its own: set or empty, whatever the copy held before, and a
// later change of either side leaves the other alone.
TEST(AdvancedDefs, ACopyHoldsValuesOfItsOwn) {
  TVDBAdvFieldDefs source;
  // This reference is still used after the second Add, so adding a definition must not move those
  // already in the list.
  TVDBAdvFieldDef& a = source.Add();
  a.Name = u"A";
  a.DefaultValue->SetAsInteger(7);
  a.MinValue->SetAsInteger(-3);
  TVDBAdvFieldDef& b = source.Add();
  b.Name = u"B";
  b.MaxValue->SetAsInteger(99);
  b.MinValue.reset(); // a definition without a value holder
  TVDBAdvFieldDefs copy;
  for (int round = 0; round < 2; ++round) { // a second copy of the list starts afresh
    SCOPED_TRACE(round);
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 2);
    const TVDBAdvFieldDef& ca = copy.GetDef(0);
    const TVDBAdvFieldDef& cb = copy.GetDef(1);
    EXPECT_EQ(ca.DefaultValue->GetAsInteger(), 7);
    EXPECT_EQ(ca.MinValue->GetAsInteger(), -3);
    EXPECT_TRUE(ca.MaxValue->IsNull());
    EXPECT_TRUE(cb.DefaultValue->IsNull());
    // The source has no holder here, yet the copy has one that is null. Code reading a copied
    // definition can therefore ask IsNull without testing the pointer first.
    ASSERT_TRUE(cb.MinValue);
    EXPECT_TRUE(cb.MinValue->IsNull());
    EXPECT_EQ(cb.MaxValue->GetAsInteger(), 99);
    // Equal values could also come from a shared holder, so the pointers are compared as well.
    // Then 8 is written into the copy, and the source must still read 7.
    EXPECT_NE(ca.DefaultValue.get(), a.DefaultValue.get());
    copy.GetDef(0).DefaultValue->SetAsInteger(8);
    EXPECT_EQ(a.DefaultValue->GetAsInteger(), 7);
    // Values the copy holds and the source does not are gone with the next copy.
    copy.GetDef(1).DefaultValue->SetAsInteger(5);
    copy.GetDef(1).MinValue->SetAsInteger(6);
    copy.GetDef(0).MaxValue->SetAsInteger(4);
  }
  // One definition over another that holds values, also over itself.
  TVDBAdvFieldDef single;
  single.DefaultValue->SetAsInteger(1);
  single.MinValue->SetAsInteger(2);
  // The target holds 1 and 2, while b has a null default and no holder for the minimum. Both must
  // end as null; skipping an absent source value would leave the old 2 standing.
  single.Assign(b);
  EXPECT_TRUE(single.DefaultValue->IsNull());
  ASSERT_TRUE(single.MinValue);
  EXPECT_TRUE(single.MinValue->IsNull());
  EXPECT_EQ(single.MaxValue->GetAsInteger(), 99);
  // Now the other way round: the 99 just taken from b has to vanish, because a has no maximum.
  single.Assign(a);
  EXPECT_EQ(single.DefaultValue->GetAsInteger(), 7);
  EXPECT_EQ(single.MinValue->GetAsInteger(), -3);
  EXPECT_TRUE(single.MaxValue->IsNull());
  // An Assign that cleared its target before reading the source would lose 7 and -3 here.
  single.Assign(single);
  EXPECT_EQ(single.DefaultValue->GetAsInteger(), 7);
  EXPECT_EQ(single.MinValue->GetAsInteger(), -3);
}

// A list copied over a longer and over a shorter one it held before ends as the source, member for member.
TEST(AdvancedDefs, ACopyOverAnotherListTakesEveryMemberAndTheCount) {
  // Derives each member from n, so a member left out of the copy shows up as a difference. For n =
  // 6: type 7, required, size 60, default 6, no holder for the minimum, maximum "max6", not
  // cycled, block size 3072.
  auto fill = [](TVDBAdvFieldDef& d, int n) {
    d.Name = u"F" + IntToStr(n);
    d.FieldID = n;
    d.DataType = uint8_t(n % 20 + 1);
    d.Required = n % 2 == 0;
    d.Size = 10 * n;
    d.DefaultValue->SetAsInteger(n);
    // Multiples of 3 lose their holder, which puts one such definition in each list: n = 3 in the
    // longer, n = 6 in the shorter.
    if (n % 3 == 0) d.MinValue.reset(); else d.MinValue->SetAsInteger(-n);
    d.MaxValue->SetAsWideString(u"max" + IntToStr(n));
    d.AutoincIncrement = n + 1;
    d.AutoincInitialValue = n + 2;
    d.AutoincMinValue = n + 3;
    d.AutoincMaxValue = n + 4;
    d.AutoincCycled = n % 2 == 1;
    d.BlobCompressionAlgorithm = uint8_t(n % 4);
    d.BlobCompressionMode = uint8_t(n % 10);
    d.BlobBlockSize = 512 * n;
  };
  auto same = [](const TVDBAdvFieldDef& a, const TVDBAdvFieldDef& b) {
    // Turns the three states of a value, no holder, null and set, into text, so that one
    // comparison covers them and a failure shows which state was found.
    auto value = [](const std::unique_ptr<TVDBVariant>& v) {
      return !v ? UnicodeString(u"<none>") : v->IsNull() ? UnicodeString(u"<null>") : v->GetAsWideString();
    };
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.FieldID, b.FieldID);
    EXPECT_EQ(a.DataType, b.DataType);
    EXPECT_EQ(a.Required, b.Required);
    EXPECT_EQ(a.Size, b.Size);
    EXPECT_EQ(value(a.DefaultValue), value(b.DefaultValue));
    // The one place where copy and source may differ: a missing holder in the source arrives as a
    // null value in the copy.
    EXPECT_EQ(value(a.MinValue), value(b.MinValue) == u"<none>" ? u"<null>" : value(b.MinValue));
    EXPECT_EQ(value(a.MaxValue), value(b.MaxValue));
    EXPECT_EQ(a.AutoincIncrement, b.AutoincIncrement);
    EXPECT_EQ(a.AutoincInitialValue, b.AutoincInitialValue);
    EXPECT_EQ(a.AutoincMinValue, b.AutoincMinValue);
    EXPECT_EQ(a.AutoincMaxValue, b.AutoincMaxValue);
    EXPECT_EQ(a.AutoincCycled, b.AutoincCycled);
    EXPECT_EQ(a.BlobCompressionAlgorithm, b.BlobCompressionAlgorithm);
    EXPECT_EQ(a.BlobCompressionMode, b.BlobCompressionMode);
    EXPECT_EQ(a.BlobBlockSize, b.BlobBlockSize);
  };
  TVDBAdvFieldDefs longer, shorter, copy;
  for (int n = 1; n <= 4; ++n) fill(longer.Add(), n);
  for (int n = 6; n <= 7; ++n) fill(shorter.Add(), n);
  // This order takes the copy's length from 0 to 2, 4, 2 and 2 again, so it is filled, grown,
  // shrunk and overwritten at the same length.
  for (const TVDBAdvFieldDefs* source : {&shorter, &longer, &shorter, &shorter}) {
    SCOPED_TRACE(source->Count());
    copy.Assign(*source);
    ASSERT_EQ(copy.Count(), source->Count());
    for (int32_t i = 0; i < copy.Count(); ++i) {
      same(copy.GetDef(i), source->GetDef(i));
      EXPECT_NE(copy.GetDef(i).MaxValue.get(), source->GetDef(i).MaxValue.get());
    }
  }
  copy.Assign(TVDBAdvFieldDefs());
  EXPECT_EQ(copy.Count(), 0);
}

TEST(AdvancedDefs, AnAutoincFieldStaysNotRequiredDespiteItsNotNull) {
  TVDBFieldDefs fields;
  AddField(fields, u"ID", aftAutoInc, 7);
  AddField(fields, u"N", aftInteger, 8);
  TVDBConstraintDefs constraints;
  // Pairs[2].ID carries the object ID of the field the constraint applies to; 7 and 8 are the IDs
  // given to the two fields above.
  constraints.AddNotNull().Pairs[2].ID = 7;
  constraints.AddNotNull().Pairs[2].ID = 8;
  TFieldDefs defs;
  EngineDefsToFieldDefs(fields, constraints, defs);
  EXPECT_EQ(defs.Items(0).DataType, ftAutoInc);
  // Both fields have a NOT NULL constraint, but only the integer field becomes required by it. The
  // conversion has to look at the field's type as well as at the constraint.
  EXPECT_FALSE(defs.Items(0).Required);
  EXPECT_TRUE(defs.Items(1).Required);
}

TEST(AdvancedDefs, AConstraintFindsItsFieldByObjectIdWhateverTheVisibleFieldsShow) {
  TVDBFieldDefs fields;
  AddField(fields, u"A", aftInteger, 10);
  AddField(fields, u"B", aftInteger, 11);
  AddField(fields, u"C", aftString, 12, 5);
  // C stands at index 0 here but at index 2 in the full list, and B is missing. A lookup by
  // position in this list would put C's NOT NULL on A, and the CHECK on B would find no field.
  TVDBFieldDefs visible; // a projection showing C then A
  AddField(visible, u"C", aftString, 12, 5);
  AddField(visible, u"A", aftInteger, 10);
  TVDBConstraintDefs constraints;
  constraints.AddNotNull().Pairs[2].ID = 12;
  TVDBConstraintDefCheck& check = constraints.AddCheck();
  check.Pairs[2].ID = 11;
  check.MaxValue->SetAsInteger(9);
  TVDBAdvFieldDefs adv;
  EngineDefsToAdvFieldDefs(fields, visible, constraints, adv);
  // The result follows the order of the full list, A, B, C, and not that of the projection.
  EXPECT_FALSE(adv.GetDef(0).Required);
  EXPECT_TRUE(adv.GetDef(2).Required);
  EXPECT_EQ(adv.GetDef(1).MaxValue->GetAsInteger(), 9);
  EXPECT_EQ(adv.GetDef(2).FieldID, 12);
  // No field has the ID 99. A NOT NULL that points nowhere is refused with 30032 rather than
  // passed over.
  constraints.AddNotNull().Pairs[2].ID = 99;
  EXPECT_EQ(NativeCode([&] { EngineDefsToAdvFieldDefs(fields, visible, constraints, adv); }), 30032);
}

// Defaults and bounds arrive as values of their own: set, empty where the engine has none, and untouched by
// a later change on the engine's side.
TEST(AdvancedDefs, DefaultsAndBoundsArriveAsValuesOfTheirOwn) {
  TVDBFieldDefs fields;
  AddField(fields, u"A", aftInteger, 10).DefaultValue->SetAsInteger(42);
  // B has no holder for its default, while C below keeps the one it was made with, never set. Both
  // must arrive as a holder with a null value.
  AddField(fields, u"B", aftInteger, 11).DefaultValue.reset();
  AddField(fields, u"C", aftString, 12, 5);
  TVDBConstraintDefs constraints;
  TVDBConstraintDefCheck& check = constraints.AddCheck();
  check.Pairs[2].ID = 10;
  check.MinValue->SetAsInteger(-1);
  check.MaxValue.reset(); // no upper bound
  TVDBAdvFieldDefs adv;
  // The second round converts into a list that already holds three definitions; the count stays 3,
  // so the result replaces the old content and is not appended to it.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EngineDefsToAdvFieldDefs(fields, fields, constraints, adv);
    ASSERT_EQ(adv.Count(), 3);
    const TVDBAdvFieldDef& a = adv.GetDef(0);
    ASSERT_TRUE(a.DefaultValue && a.MinValue && a.MaxValue);
    EXPECT_EQ(a.DefaultValue->GetAsInteger(), 42);
    EXPECT_EQ(a.MinValue->GetAsInteger(), -1);
    EXPECT_TRUE(a.MaxValue->IsNull());
    // Checks that the holders are separate objects. If they were shared, the writes to the engine
    // side at the end of the test would show through in adv.
    EXPECT_NE(a.DefaultValue.get(), fields.GetDef(0).DefaultValue.get());
    EXPECT_NE(a.MinValue.get(), check.MinValue.get());
    for (int32_t i = 1; i < 3; ++i) {
      const TVDBAdvFieldDef& d = adv.GetDef(i);
      ASSERT_TRUE(d.DefaultValue && d.MinValue && d.MaxValue);
      EXPECT_TRUE(d.DefaultValue->IsNull());
      EXPECT_TRUE(d.MinValue->IsNull());
      EXPECT_TRUE(d.MaxValue->IsNull());
    }
  }
  fields.GetDef(0).DefaultValue->SetAsInteger(7);
  check.MinValue->SetAsInteger(-9);
  EXPECT_EQ(adv.GetDef(0).DefaultValue->GetAsInteger(), 42);
  EXPECT_EQ(adv.GetDef(0).MinValue->GetAsInteger(), -1);
}

TEST(AdvancedDefs, IndexDefinitionsTravelBetweenTheForms) {
  TVDBIndexDef engine;
  engine.SetName(u"ByX");
  engine.Unique = 1;
  // The count comes first, since it makes the columns that GetIndexColumn then hands out.
  engine.SetColumnCount(2);
  engine.GetIndexColumn(0).Name = u"X";
  engine.GetIndexColumn(0).Descending = 1;
  engine.GetIndexColumn(0).MaxIndexedSize = 30;
  engine.GetIndexColumn(1).Name = u"Y";
  engine.GetIndexColumn(1).CaseInsensitive = 1;
  engine.GetIndexColumn(1).MaxIndexedSize = 20;
  TVDBAdvIndexDef adv;
  // Each list follows the column order: X is descending with size 30 and Y is case-insensitive
  // with size 20, which gives "X;Y", "X", "Y" and "30;20". X alone being descending adds no
  // option, so only ixUnique remains.
  EngineIndexDefToAdvIndexDef(engine, adv);
  EXPECT_EQ(adv.Fields, u"X;Y");
  EXPECT_EQ(adv.DescFields, u"X");
  EXPECT_EQ(adv.CaseInsFields, u"Y");
  EXPECT_EQ(adv.MaxIndexedSizes, u"30;20");
  EXPECT_EQ(adv.Options, ixUnique);
  TVDBAdvIndexDefs list;
  list.Add().Assign(adv);
  TVDBAdvIndexDef& all = list.Add();
  all.Name = u"TEMPORARY_INDEX_1";
  all.Fields = u"X; Y";
  // The lists differ in letter case and in the blank after the semicolon and must still be seen as
  // naming the same columns. With every column descending, the framework's definition gets
  // ixDescending.
  all.DescFields = u"x;y";
  TIndexDefs indexDefs;
  AdvIndexDefsToIndexDefs(list, indexDefs);
  EXPECT_EQ(indexDefs.Items(0).Options, ixUnique);
  EXPECT_EQ(indexDefs.Items(1).Options, ixDescending);
  TVDBAdvIndexDefs kept;
  // With true as second argument the copy leaves temporary indexes out, so two definitions become
  // one.
  kept.Assign(list, true);
  EXPECT_EQ(kept.Count(), 1);
}

// A copy made with AssignDeferred shows the source as it stood at that moment, whatever happens to the
// source afterwards and however the change reaches it.
TEST(AdvancedDefs, ADeferredFieldCopyKeepsTheValuesOfItsMoment) {
  // ID and minimum are the code of the name's letter, 65 to 67 for A to C, so the check below can
  // work out all three expected values from the index alone.
  auto fill = [](TVDBAdvFieldDefs& list) {
    for (const char16_t* name : {u"A", u"B", u"C"}) {
      TVDBAdvFieldDef& d = list.Add();
      d.Name = name;
      d.FieldID = int32_t(name[0]);
      d.MinValue->SetAsInteger(name[0]);
    }
  };
  struct TCase {
    const char* Name;
    // Takes the owning pointer by reference, so that a case can also destroy the source.
    std::function<void(std::unique_ptr<TVDBAdvFieldDefs>& source)> Change;
  };
  // GetDef and FindDef hand out a reference, and a write through it goes past the list. The copy
  // must therefore have taken its values by the time they return. The other cases change or end
  // the list itself, which has to serve the copy before it does so.
  const std::vector<TCase> cases = {
      {"a definition written through GetDef", [](auto& s) { s->GetDef(0).Name = u"X"; }},
      {"a value written through GetDef", [](auto& s) { s->GetDef(1).MinValue->SetAsInteger(99); }},
      {"a definition written through FindDef", [](auto& s) { s->FindDef(u"c")->FieldID = 0; }},
      {"a definition added", [](auto& s) { s->Add().Name = u"D"; }},
      {"a definition deleted", [](auto& s) { s->Delete(u"B"); }},
      {"the list cleared", [](auto& s) { s->Clear(); }},
      {"the list assigned", [](auto& s) { s->Assign(TVDBAdvFieldDefs()); }},
      {"the list made a deferred copy itself", [](auto& s) {
         // Static because the source stays a deferred copy of it after this lambda returns and is
         // read again in the loop below.
         static TVDBAdvFieldDefs other;
         s->AssignDeferred(other);
         EXPECT_EQ(s->Count(), 0);
       }},
      {"the list destroyed", [](auto& s) { s.reset(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = std::make_unique<TVDBAdvFieldDefs>();
    fill(*source);
    TVDBAdvFieldDefs copy;
    copy.Add().Name = u"old"; // what the copy held before counts for nothing
    copy.AssignDeferred(*source);
    EXPECT_TRUE(copy.CopyDeferred());
    // Reading the source leaves the copy deferred.
    EXPECT_EQ(source->Def(2).Name, u"C");
    EXPECT_EQ(source->Count(), 3);
    EXPECT_TRUE(copy.CopyDeferred());
    c.Change(source);
    // The source now holds 4, 3, 2 or 0 definitions or no longer exists, depending on the case;
    // the copy shows the 3 of its moment in each.
    ASSERT_EQ(copy.Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      const char16_t name = char16_t(u'A' + i);
      EXPECT_EQ(copy.Def(i).Name, UnicodeString(1, name));
      EXPECT_EQ(copy.Def(i).FieldID, int32_t(name));
      EXPECT_EQ(copy.Def(i).MinValue->GetAsInteger(), int32_t(name));
      // The source is null once destroyed and may be shorter than the copy, so addresses are
      // compared only where both have a definition.
      if (source && i < source->Count()) {
        EXPECT_NE(&copy.Def(i), &source->Def(i));
      }
    }
  }
}

TEST(AdvancedDefs, ADeferredCopyAndItsSourceChangeApart) {
  TVDBAdvFieldDefs source, copy, later;
  source.Add().Name = u"A";
  later.Add().Name = u"L";
  copy.AssignDeferred(source);
  // Writing to the copy must first give it definitions of its own; otherwise the source would be
  // renamed to X along with it.
  copy.GetDef(0).Name = u"X"; // the copy's own definition
  EXPECT_EQ(source.Def(0).Name, u"A");
  EXPECT_EQ(copy.Def(0).Name, u"X");
  // A second deferral follows the new source only.
  copy.AssignDeferred(source);
  // Moving on to another source has to undo the tie to the first one, or the write to that source
  // on the next line would bring its values into the copy.
  copy.AssignDeferred(later);
  source.GetDef(0).Name = u"B";
  EXPECT_EQ(copy.Def(0).Name, u"L");
  // A list is the deferred copy of one source at most; a copy of a copy takes its values first.
  TVDBAdvFieldDefs first, second;
  first.AssignDeferred(source);
  // Here first becomes a source while still waiting on its own, so it takes "B" at once and is no
  // longer deferred. Renaming the outer source to C and first to D then leaves second at B.
  second.AssignDeferred(first);
  EXPECT_FALSE(first.CopyDeferred());
  source.GetDef(0).Name = u"C";
  first.GetDef(0).Name = u"D";
  EXPECT_EQ(second.Def(0).Name, u"B");
  EXPECT_EQ(first.Def(0).Name, u"D");
  // The copy destroyed first leaves the source whole.
  {
    TVDBAdvFieldDefs brief;
    brief.AssignDeferred(source);
  }
  // A write makes the source serve its pending copy. The destroyed one must have signed off by
  // now, or the source would reach for an object that is gone.
  source.GetDef(0).Name = u"E";
  EXPECT_EQ(source.Count(), 1);
}

TEST(AdvancedDefs, ADeferredIndexCopyKeepsTheValuesOfItsMoment) {
  // The same promise for index lists: the source ends with 2, 3, 0 or 0 definitions, and the copy
  // must stay at 2 with the old columns.
  const std::vector<std::pair<const char*, std::function<void(TVDBAdvIndexDefs&)>>> changes = {
      {"written through GetDef", [](TVDBAdvIndexDefs& s) { s.GetDef(0).Fields = u"Z"; }},
      {"added", [](TVDBAdvIndexDefs& s) { s.Add().Name = u"MORE"; }},
      {"cleared", [](TVDBAdvIndexDefs& s) { s.Clear(); }},
      {"assigned", [](TVDBAdvIndexDefs& s) { s.Assign(TVDBAdvIndexDefs(), false); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TVDBAdvIndexDefs source, copy;
    TVDBAdvIndexDef& a = source.Add();
    a.Name = u"PK";
    a.Fields = u"ID";
    a.Options = ixPrimary;
    TVDBAdvIndexDef& t = source.Add();
    t.Name = u"TEMPORARY_1";
    t.Fields = u"NAME";
    t.Temporary = true;
    copy.AssignDeferred(source);
    EXPECT_EQ(source.Def(1).Fields, u"NAME");
    EXPECT_TRUE(copy.CopyDeferred());
    change(source);
    ASSERT_EQ(copy.Count(), 2); // a deferred copy keeps the temporary indexes, as Assign(other, false) does
    EXPECT_EQ(copy.Def(0).Name, u"PK");
    EXPECT_EQ(copy.Def(0).Fields, u"ID");
    EXPECT_EQ(copy.Def(0).Options, ixPrimary);
    EXPECT_EQ(copy.Def(1).Name, u"TEMPORARY_1");
    EXPECT_TRUE(copy.Def(1).Temporary);
  }
}

// A list built from engine definitions on first use shows what the conversion makes of them, raises the
// conversion's errors at once, and a deferred copy of it keeps those values whatever the list goes through.
TEST(AdvancedDefs, AListBuiltOnFirstUseIsWhatTheConversionMakes) {
  // Each field brings a case of its own: an autoinc step, a GUID with a size, blob settings, an
  // unknown compression number, and a required string with a default.
  TVDBFieldDefs fields;
  AddField(fields, u"ID", aftAutoInc, 10).AutoincIncrement = 3;
  AddField(fields, u"G", aftGuid, 11, 38);
  TVDBFieldDef& blob = AddField(fields, u"B", aftBlob, 12);
  blob.CompressionAlgorithm = 2;
  blob.CompressionMode = 6;
  blob.BlobBlockSize = 1024;
  AddField(fields, u"X", aftBlob, 13).CompressionAlgorithm = 7; // unknown: shown as none
  AddField(fields, u"S", aftString, 14, 12).DefaultValue->SetAsString("abc");
  TVDBConstraintDefs constraints;
  constraints.AddPrimary();
  constraints.AddNotNull().Pairs[2].ID = 14;
  TVDBConstraintDefCheck& check = constraints.AddCheck();
  check.Pairs[2].ID = 10;
  check.MinValue->SetAsInteger(5);
  TVDBAdvFieldDefs expected;
  // The direct conversion, with all fields visible, is the yardstick for each list built later in
  // this test.
  EngineDefsToAdvFieldDefs(fields, fields, constraints, expected);
  // An ASSERT in here leaves only the lambda, so a wrong count ends this comparison but the test
  // goes on.
  auto same = [&](const TVDBAdvFieldDefs& got) {
    ASSERT_EQ(got.Count(), expected.Count());
    for (int32_t i = 0; i < got.Count(); ++i) {
      SCOPED_TRACE(i);
      const TVDBAdvFieldDef& a = got.Def(i);
      const TVDBAdvFieldDef& b = expected.Def(i);
      EXPECT_EQ(a.Name, b.Name);
      EXPECT_EQ(a.FieldID, b.FieldID);
      EXPECT_EQ(a.DataType, b.DataType);
      EXPECT_EQ(a.Required, b.Required);
      EXPECT_EQ(a.Size, b.Size);
      for (auto member : {&TVDBAdvFieldDef::DefaultValue, &TVDBAdvFieldDef::MinValue, &TVDBAdvFieldDef::MaxValue}) {
        ASSERT_TRUE((a.*member) && (b.*member));
        EXPECT_EQ((a.*member)->IsNull(), (b.*member)->IsNull());
        // The text is compared only when there is a value; for null the check before it is enough.
        if (!(b.*member)->IsNull()) {
          EXPECT_EQ((a.*member)->GetAsString(), (b.*member)->GetAsString());
        }
      }
      EXPECT_EQ(a.AutoincIncrement, b.AutoincIncrement);
      EXPECT_EQ(a.BlobCompressionAlgorithm, b.BlobCompressionAlgorithm);
      EXPECT_EQ(a.BlobCompressionMode, b.BlobCompressionMode);
      EXPECT_EQ(a.BlobBlockSize, b.BlobBlockSize);
    }
  };
  // These four lines pin the yardstick itself, since two paths that agree could still be wrong
  // together. The GUID's engine size of 38 shows as 0, and compression 7 shows as 0.
  EXPECT_EQ(expected.Def(1).Size, 0);
  EXPECT_EQ(expected.Def(3).BlobCompressionAlgorithm, 0);
  EXPECT_TRUE(expected.Def(4).Required);
  EXPECT_EQ(expected.Def(0).MinValue->GetAsInteger(), 5);
  {
    TVDBAdvFieldDefs built;
    built.Add().Name = u"old";
    // Only noted at this point: BuildDeferred stays true until same() reads the list, which builds
    // it and drops "old".
    built.BuildFromEngineDefs(fields, constraints);
    EXPECT_TRUE(built.BuildDeferred());
    same(built);
    EXPECT_FALSE(built.BuildDeferred());
  }
  // A deferred copy of a list not built yet, through each thing that can happen to the list.
  const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<TVDBAdvFieldDefs>&)>>> changes = {
      {"read", [](auto& l) { EXPECT_EQ(l->Count(), 5); }},
      {"written", [](auto& l) { l->GetDef(0).Name = u"Z"; }},
      {"cleared", [](auto& l) { l->Clear(); }},
      {"destroyed", [](auto& l) { l.reset(); }},
      {"built again", [&](auto& l) { l->BuildFromEngineDefs(fields, TVDBConstraintDefs()); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    auto list = std::make_unique<TVDBAdvFieldDefs>();
    list->BuildFromEngineDefs(fields, constraints);
    TVDBAdvFieldDefs copy;
    // Two steps are pending now: the copy waits for the list, and the list waits for the engine
    // definitions. Whatever happens to the list, the copy must come out as if the list had been
    // built at this moment.
    copy.AssignDeferred(*list);
    EXPECT_TRUE(list->BuildDeferred()); // deferring a copy builds nothing
    change(list);
    same(copy);
  }
  // A copy can take the engine definitions out of their list, and a copy of the constraints, to be built later.
  {
    TVDBFieldDefs taken;
    taken.Assign(fields);
    TVDBConstraintDefs kept;
    kept.Assign(constraints);
    TVDBAdvFieldDefs list, copy;
    list.BuildFromEngineDefs(taken, kept);
    copy.AssignDeferred(list);
    // The copy lets go of list and keeps the definitions itself: the fields are moved out, leaving
    // taken empty, and the constraints are copied. That is why clearing kept and list afterwards
    // cannot change what it builds.
    copy.BuildFromEngineDefsTaking(taken, kept);
    EXPECT_FALSE(copy.IsDeferredCopyOf(list));
    EXPECT_EQ(taken.GetCount(), 0);
    kept.Clear();
    list.Clear();
    EXPECT_TRUE(copy.BuildDeferred());
    same(copy);
  }
  // Converted back into the very lists it is to be built from, it is built before they are cleared.
  {
    TVDBFieldDefs engine;
    engine.Assign(fields);
    TVDBConstraintDefs engineConstraints;
    engineConstraints.Assign(constraints);
    TVDBAdvFieldDefs list;
    list.BuildFromEngineDefs(engine, engineConstraints);
    TVDBIndexDefs indexes;
    AdvFieldDefsToEngineDefs(list, engine, indexes, false, engineConstraints);
    ASSERT_EQ(engine.GetCount(), fields.GetCount());
    EXPECT_EQ(engine.GetDef(4).GetName(), u"S");
    // Three constraints went in. The primary one does not come back, because primary constraints
    // are derived from the indexes and that list is empty.
    EXPECT_EQ(engineConstraints.GetCount(), 2); // the NOT NULL and the CHECK
    same(list);
  }
  // The conversion's errors come at once, and leave the list as the conversion leaves it.
  for (const auto& [type, code] : std::vector<std::pair<int, int32_t>>{{ctNotNull, 30032}, {ctCheck, 30031}}) {
    // A fresh list for each round, with a single constraint on the unknown ID 99. The code depends
    // on the kind: 30032 for NOT NULL, 30031 for CHECK.
    TVDBConstraintDefs bad;
    (type == ctNotNull ? static_cast<TVDBConstraintDef&>(bad.AddNotNull()) : bad.AddCheck()).Pairs[2].ID = 99;
    TVDBAdvFieldDefs list;
    EXPECT_EQ(NativeCode([&] { list.BuildFromEngineDefs(fields, bad); }), code);
    // After the error nothing is left pending, and the five fields are there even though the
    // constraint could not be placed.
    EXPECT_FALSE(list.BuildDeferred());
    EXPECT_EQ(list.Count(), 5);
  }
}

// The lists of an index's columns, and the options the framework's definition takes from them.
TEST(AdvancedDefs, AnIndexsColumnListsAndOptionsFollowItsColumns) {
  struct TColumn {
    const char16_t* Name;
    bool Desc, Case;
    int32_t Size;
  };
  struct TCase {
    std::vector<TColumn> Columns;
    const char16_t *Fields, *Desc, *Case, *Sizes;
    TIndexOptions Options;
  };
  // An option is set only when all columns share the property. A and C descending with B ascending
  // gives the list "A;C" but options 0, while a single descending column is enough for
  // ixDescending.
  const std::vector<TCase> cases = {
      {{{u"A", false, false, 20}}, u"A", u"", u"", u"20", 0},
      {{{u"A", true, false, 20}, {u"B", false, false, 8}, {u"C", true, false, 30}}, u"A;B;C", u"A;C", u"", u"20;8;30", 0},
      {{{u"A", true, true, 1}, {u"B", true, true, 2}}, u"A;B", u"A;B", u"A;B", u"1;2", ixDescending | ixCaseInsensitive},
      {{{u"A", false, true, 5}, {u"B", false, false, 6}, {u"C", false, true, 7}}, u"A;B;C", u"", u"A;C", u"5;6;7", 0},
      {{{u"A", false, false, 5}, {u"B", true, true, 6}}, u"A;B", u"B", u"B", u"5;6", 0},
      {{{u"A", false, true, 5}, {u"B", false, true, 6}}, u"A;B", u"", u"A;B", u"5;6", ixCaseInsensitive},
      {{{u"A", true, false, 5}}, u"A", u"A", u"", u"5", ixDescending},
  };
  // One definition serves all cases, so each conversion must also empty lists: the third case
  // leaves "A;B" in DescFields, and the fourth expects it empty.
  TVDBAdvIndexDef adv;
  adv.DescFields = u"stale"; // what the definition held before counts for nothing
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Fields));
    TVDBIndexDef engine;
    engine.SetName(u"IX");
    engine.SetColumnCount(int32_t(c.Columns.size()));
    for (size_t j = 0; j < c.Columns.size(); ++j) {
      TVDBIndexColumn& col = engine.GetIndexColumn(int32_t(j));
      col.Name = c.Columns[j].Name;
      col.Descending = c.Columns[j].Desc ? 1 : 0;
      col.CaseInsensitive = c.Columns[j].Case ? 1 : 0;
      col.MaxIndexedSize = c.Columns[j].Size;
    }
    EngineIndexDefToAdvIndexDef(engine, adv);
    EXPECT_EQ(adv.Fields, c.Fields);
    EXPECT_EQ(adv.DescFields, c.Desc);
    EXPECT_EQ(adv.CaseInsFields, c.Case);
    EXPECT_EQ(adv.MaxIndexedSizes, c.Sizes);
    TVDBAdvIndexDefs list;
    list.Add().Assign(adv);
    TIndexDefs indexDefs;
    AdvIndexDefsToIndexDefs(list, indexDefs);
    EXPECT_EQ(indexDefs.Items(0).Options, c.Options);
  }
}

} // namespace
