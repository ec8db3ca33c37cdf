// The object model behind the component property stream: identifier lookups, the base classes of
// streamable objects and the lookup of properties through a class's parents.
#include "platform/ComponentStreamProps.h"

#include "platform/ComponentStream.h"

#include "platform/Format.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

namespace {

// Only the 26 letters A to Z are folded, so 'Q' becomes 'q' while digits, underscores and bytes
// above 127 pass unchanged, whatever the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The tables are function-local statics, so the references returned stay valid for the life of the
// program and can be kept as Parent pointers. A name that matches none of the three tests falls
// back to the TPersistent table.
const TClassInfo& EmptyClass(const char* name) {
  // One table per base class name; the base classes publish nothing.
  static const TClassInfo persistent{"TPersistent", nullptr, {}, {}};
  static const TClassInfo item{"TCollectionItem", &persistent, {}, {}};
  static const TClassInfo collection{"TCollection", &persistent, {}, {}};
  static const TClassInfo component{"TComponent", &persistent, {}, {}};
  std::string_view n(name);
  if (n == "TCollectionItem") return item;
  if (n == "TCollection") return collection;
  if (n == "TComponent") return component;
  return persistent;
}

} // namespace

bool SameIdent(std::string_view a, std::string_view b) {
  // The length test comes first because the loop indexes both views by the size of a alone. Two
  // empty names compare equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool TIdentTable::ValueToIdent(int64_t value, std::string& name) const {
  // A linear scan in table order. With two names for one value, say {0, "a"} and {0, "b"}, the
  // value 0 always yields "a", although IdentToValue accepts both. On a miss name keeps its
  // previous content, so callers must test the result.
  for (const auto& e : FEntries)
    if (e.Value == value) {
      name = e.Name;
      return true;
    }
  return false;
}

bool TIdentTable::IdentToValue(std::string_view name, int64_t& value) const {
  for (const auto& e : FEntries)
    if (SameIdent(e.Name, name)) {
      value = e.Value;
      return true;
    }
  return false;
}

// ----- TPersistent ---------------------------------------------------------------------------------------

const TClassInfo& TPersistent::StaticClassInfo() { return EmptyClass("TPersistent"); }
// StaticClassInfo is not virtual and resolves to this class's own version. A descendant with its
// own table must therefore override GetClassInfo too, or its objects answer the inherited table.
const TClassInfo& TPersistent::GetClassInfo() const { return StaticClassInfo(); }

std::string TPersistent::ClassName() const { return GetClassInfo().ClassName; }

// Reaching this base version means that no override accepted the source, so it always throws. An
// override that handles the source must not call it afterwards.
void TPersistent::Assign(const TPersistent& source) { AssignError(&source); }

void TPersistent::AssignError(const TPersistent* source) const {
  std::string from = source ? source->ClassName() : "nil";
  throw EConvertError(Format(u"Cannot assign a %s to a %s",
                             {AsciiToUtf16(from), AsciiToUtf16(ClassName())}));
}

// ----- TCollectionItem / TCollection ---------------------------------------------------------------------

const TClassInfo& TCollectionItem::StaticClassInfo() { return EmptyClass("TCollectionItem"); }
const TClassInfo& TCollectionItem::GetClassInfo() const { return StaticClassInfo(); }

int TCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

// The items are freed with FItems, after the destructor of the derived collection has already run,
// so an item's destructor cannot rely on members or overrides of the derived class.
TCollection::~TCollection() = default;

const TClassInfo& TCollection::StaticClassInfo() { return EmptyClass("TCollection"); }
const TClassInfo& TCollection::GetClassInfo() const { return StaticClassInfo(); }

void TCollection::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexError, {index}));
}

TCollectionItem* TCollection::GetItem(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].get();
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
  // Unlike CheckIndex, this accepts index == Count(), which appends; Add relies on that. The test
  // precedes CreateItem, so a refused index creates nothing.
  if (index < 0 || index > Count()) throw EListError(Format(SListIndexError, {index}));
  std::unique_ptr<TCollectionItem> item = CreateItem();
  item->FCollection = this;
  // The plain pointer is taken before the move, which leaves item empty. The list owns the object;
  // the caller only borrows it.
  TCollectionItem* raw = item.get();
  FItems.insert(FItems.begin() + index, std::move(item));
  return raw;
}

void TCollection::Delete(int index) {
  CheckIndex(index);
  // Take the item out first so that its destructor sees a consistent collection.
  std::unique_ptr<TCollectionItem> item = std::move(FItems[static_cast<size_t>(index)]);
  FItems.erase(FItems.begin() + index);
}

// The items are swapped out first and freed when old leaves scope, so their destructors see a
// collection that is already empty.
void TCollection::Clear() {
  std::vector<std::unique_ptr<TCollectionItem>> old;
  old.swap(FItems);
}

// newIndex is the item's final position, counted after its removal. With A B C D, Move(0, 2)
// leaves B C D and inserts at 2, giving B C A D; Move(3, 1) gives A D B C.
void TCollection::Move(int curIndex, int newIndex) {
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  std::unique_ptr<TCollectionItem> item = std::move(FItems[static_cast<size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
}

void TCollection::EndUpdate() {
  // With two open BeginUpdate calls the first EndUpdate lowers the count to 1 and stays silent,
  // and the second reaches 0 and calls Updated. A call without a matching BeginUpdate is ignored
  // and never drives the count below zero.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Updated();
}

int TCollection::IndexOf(const TCollectionItem* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

// ----- TComponent ----------------------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->Insert(this);
}

TComponent::~TComponent() {
  // The state is set first so that whoever is notified below can already see this component as
  // dying. Partners are told while the owned components still exist, and the owner's list is left
  // last.
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  // FOwner is already nil when the owner itself is deleting this component, because
  // DestroyComponents unlinks it first.
  if (FOwner) FOwner->RemoveComponent(this);
  if (FReader) FReader->ForgetComponent(this);
}

void TComponent::SetName(UnicodeString name) {
  if (name == FName) return;
  // Validation may throw, so it runs before the assignment and a refused rename keeps the old
  // name.
  if (FOwner) FOwner->ValidateRename(this, name);
  FName = std::move(name);
}

void TComponent::ValidateRename(const TComponent* c, std::u16string_view newName) const {
  if (newName.empty()) return;
  TComponent* other = FindComponent(newName);
  // A match with c itself is allowed, which lets a component change only the letter case of its
  // own name.
  if (other && other != c) throw EComponentError(Format(SDuplicateName, {UnicodeString(newName)}));
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(Format(SListIndexError, {index}));
  return FComponents[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex(const TComponent* c) const {
  auto it = std::find(FComponents.begin(), FComponents.end(), c);
  return it == FComponents.end() ? -1 : static_cast<int>(it - FComponents.begin());
}

TComponent* TComponent::FindComponent(std::u16string_view name) const {
  // Without this test an empty name would match the first unnamed component.
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

void TComponent::Insert(TComponent* c) {
  FComponents.push_back(c);
  c->FOwner = this;
}

// Unlinks silently: no notification and no delete. Callers that must announce the removal do so
// beforehand.
void TComponent::Remove(TComponent* c) {
  auto it = std::find(FComponents.begin(), FComponents.end(), c);
  if (it != FComponents.end()) FComponents.erase(it);
  c->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* c) {
  // A component already owned here is left alone, so it cannot enter the list twice or be
  // announced twice.
  if (!c || c->FOwner == this) return;
  ValidateRename(c, c->FName); // before it leaves its owner, so that a refused move changes nothing
  if (c->FOwner) c->FOwner->RemoveComponent(c);
  Insert(c);
  Notification(c, opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  if (!c || c->FOwner != this) return;
  // Announced while c is still in the list, so c itself and its siblings hear of the removal.
  Notification(c, opRemove);
  Remove(c);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    // A component that others watch tells the owner's world it goes; the rest leave quietly, since
    // their siblings are going too.
    if (c->HasState(csFreeNotification))
      RemoveComponent(c);
    else
      Remove(c);
    // By now c is off the list and has no owner, so its destructor does not call back into
    // RemoveComponent, and the loop advances.
    delete c;
  }
}

void TComponent::Destroying() {
  // Also ends the walk for a subtree already marked, so a derived destructor may call this early
  // and the base destructor again later.
  if (IsDestroying()) return;
  SetState(csDestroying, true);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::FreeNotification(TComponent* c) {
  if (!c || c == this) return;
  // Components sharing an owner hear of each other through it, so they need no link, only the
  // state bit that makes DestroyComponents announce this one's removal.
  if (!FOwner || c->FOwner != FOwner) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), c) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(c);
      // Makes the link mutual. The entry is pushed before this call, so when c calls back here the
      // search finds it and the recursion stops; both sides end up with one entry and the state
      // bit.
      c->FreeNotification(this);
    }
  }
  SetState(csFreeNotification, true);
}

void TComponent::RemoveNotification(TComponent* c) {
  auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), c);
  if (it != FFreeNotifies.end()) FFreeNotifies.erase(it);
}

void TComponent::RemoveFreeNotification(TComponent* c) {
  if (!c) return;
  RemoveNotification(c);
  c->RemoveNotification(this);
}

void TComponent::RemoveFreeNotifications() {
  // Each partner's Notification drops the link both ways; the erase below keeps the loop finite when an
  // override forgets to call the base.
  while (!FFreeNotifies.empty()) {
    TComponent* partner = FFreeNotifies.back();
    partner->Notification(this, opRemove);
    RemoveFreeNotification(partner);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // The link is dropped before the news is passed on, and dropping it again is harmless, since
  // RemoveNotification ignores a component it does not find.
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // A receiver may free components of this one while it hears the news: walk a copy from the end and
  // skip whatever has left the list meanwhile, so each component still owned hears it once.
  const std::vector<TComponent*> owned = FComponents;
  for (auto it = owned.rbegin(); it != owned.rend(); ++it)
    if (std::find(FComponents.begin(), FComponents.end(), *it) != FComponents.end())
      (*it)->Notification(AComponent, Operation);
}

const TClassInfo& TComponent::StaticClassInfo() { return EmptyClass("TComponent"); }
const TClassInfo& TComponent::GetClassInfo() const { return StaticClassInfo(); }

// ----- Tables --------------------------------------------------------------------------------------------

bool TPropInfo::IsStoredIn(const TPersistent& obj) const {
  // The stored rule can only veto. When it answers true, the default still decides.
  if (Stored && !Stored(obj)) return false;
  switch (Kind) {
  case TPropKind::Integer:
  case TPropKind::Boolean:
  case TPropKind::Enum:
  case TPropKind::Set:
    // Sets compare as whole masks: with default 5 (members 0 and 2), a value of 5 is skipped and 7
    // is written.
    return !OrdDefault || GetOrd(obj) != *OrdDefault;
  case TPropKind::Float:
    // The comparison is exact, with no tolerance, so a value that differs from the default only by
    // rounding is written.
    return !FloatDefault || GetFloat(obj) != *FloatDefault;
  case TPropKind::String:
    // With a default, an empty string that differs from it is written, or reading back would
    // restore the default instead.
    return StrDefault ? GetStr(obj) != *StrDefault : !GetStr(obj).empty();
  case TPropKind::Reference:
  case TPropKind::Object:
  case TPropKind::Collection:
    return true;
  }
  return true;
}

const TPropInfo* TClassInfo::FindProp(std::string_view name) const {
  // The search starts at the object's own class, so a property redeclared there hides the parent's
  // one of the same name. The result points into the table's vector, which must not change
  // afterwards.
  for (const TClassInfo* c = this; c; c = c->Parent) {
    auto it = std::find_if(c->Props.begin(), c->Props.end(),
                           [&](const TPropInfo& p) { return SameIdent(p.Name, name); });
    if (it != c->Props.end()) return &*it;
  }
  return nullptr;
}

const TDefinedProp* TClassInfo::FindDefined(std::string_view name, const TPersistent& obj) const {
  // An entry whose IsDefined rejects obj does not end the search; a later entry or a parent's
  // entry of the same name can still match.
  for (const TClassInfo* c = this; c; c = c->Parent)
    for (const auto& d : c->Defined)
      if (SameIdent(d.Name, name) && (!d.IsDefined || d.IsDefined(obj))) return &d;
  return nullptr;
}

} // namespace qzr
