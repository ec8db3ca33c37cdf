// Published-property tables of streamable classes: the declarative half of the component property
// stream (ComponentStream.h holds the reader and writer that walk these tables).
//
// A streamable class derives from TPersistent (a plain object), TCollectionItem / TCollection (an owning
// list of items of one class) or TComponent (a named object that may be a stream's root). It declares one
// static TClassInfo built with TClassBuilder: its class name, its parent's table, and its published
// properties in declaration order, each with a name, a kind, an optional default, an optional stored rule
// and, for enumerations, sets and integers shown by name (colours, charsets, cursors), an identifier table.
// Properties that the tables cannot express (lists, binary blocks, sets of more than 64 members, whole
// nested components) are "defined properties": a name and a read and write routine of their own, streamed
// after the published ones.
//
// Invariants kept by every table:
//  1. A class's properties are streamed inherited-first: the parent table's published properties, then the
//     class's own, then the parent's defined properties, then the class's own.
//  2. A property with a default is written only when its value differs from it; a string property without
//     one only when it is not empty; any other property without one always. A stored rule, when given,
//     must hold as well.
//  3. Accessors receive the object as the class of the table that declared them; the walker never hands a
//     table an object of an unrelated class.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qzr {

class TReader;
class TWriter;
struct TClassInfo;

// ----- Identifier tables ---------------------------------------------------------------------------------

struct TIdentEntry {
  int64_t Value;
  const char* Name;
};

// Names of the values of an enumeration, of the members of a set (value = bit number) or of integer
// values that the stream shows by name ("clNone", "RUSSIAN_CHARSET", "crHandPoint"). Lookups by name
// ignore ASCII case; the first entry of a value gives its name.
class TIdentTable {
public:
  constexpr TIdentTable() = default;
  constexpr explicit TIdentTable(std::span<const TIdentEntry> entries) : FEntries(entries) {}
  bool ValueToIdent(int64_t value, std::string& name) const;
  bool IdentToValue(std::string_view name, int64_t& value) const;
  std::span<const TIdentEntry> Entries() const { return FEntries; }

private:
  std::span<const TIdentEntry> FEntries; // static data, not owned
};

// ----- Streamable object model ---------------------------------------------------------------------------

// The base of every streamable object. GetClassInfo answers the table of the object's most derived class.
class TPersistent {
public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  virtual const TClassInfo& GetClassInfo() const;
  static const TClassInfo& StaticClassInfo(); // the (empty) table of the class itself
  std::string ClassName() const;
  // The object that owns this one (a collection's owner, an item's collection); nil at the top.
  virtual TPersistent* GetOwner() const { return nullptr; }
  // Copies another object's values; the base refuses with EConvertError "Cannot assign a %s to a %s".
  virtual void Assign(const TPersistent& source);

protected:
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

class TCollection;

class TCollectionItem : public TPersistent {
public:
  explicit TCollectionItem(TCollection* collection) : FCollection(collection) {}
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();
  TCollection* Collection() const { return FCollection; }
  int Index() const;
  TPersistent* GetOwner() const override;

private:
  friend class TCollection;
  TCollection* FCollection; // the collection that owns this item; nil for a free-standing item
};

// An owning list of items of one class. The class is the collection's choice (CreateItem), so that a
// collection whose item class depends on its owner streams the right items.
class TCollection : public TPersistent {
public:
  explicit TCollection(TPersistent* owner = nullptr) : FOwner(owner) {}
  ~TCollection() override;
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();
  TPersistent* GetOwner() const override { return FOwner; }

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)" for an index outside 0..Count-1.
  TCollectionItem* GetItem(int index) const;
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  void Move(int curIndex, int newIndex);
  int IndexOf(const TCollectionItem* item) const;
  // Changes made between BeginUpdate and the matching EndUpdate are announced once, by Updated, when the
  // outermost EndUpdate runs; the reader brackets every collection it fills this way.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

protected:
  // Called when the outermost EndUpdate runs; the base does nothing.
  virtual void Updated() {}
  // A new item of the collection's item class, not yet in the list.
  virtual std::unique_ptr<TCollectionItem> CreateItem() = 0;
  // Reorders the items in place (the caller keeps the permutation complete).
  std::vector<std::unique_ptr<TCollectionItem>>& Items() { return FItems; }

private:
  void CheckIndex(int index) const;
  TPersistent* FOwner;                                 // not owned
  std::vector<std::unique_ptr<TCollectionItem>> FItems; // owned, in index order
  int FUpdateCount = 0;                                // open BeginUpdate calls
};

// How a component hears that another one arrives among or leaves its owner's components, or dies.
enum TOperation { opInsert, opRemove };

// The states of a component, one bit each (ComponentState()).
enum TComponentStateBit : uint32_t {
  csLoading = 1u << 0,          // read from a stream and not yet told Loaded
  csReading = 1u << 1,          // its properties and children are being read
  csDestroying = 1u << 2,       // on its way out: setters and notifications must not rebuild anything
  csDesigning = 1u << 3,        // edited in a designer; nothing in this system sets it at run time
  csFreeNotification = 1u << 4, // some component asked to hear of its removal
};
using TComponentState = uint32_t;

QZR_DECLARE_EXCEPTION(EComponentError, Exception)
inline constexpr char16_t SDuplicateName[] = u"A component named %s already exists";

// A named object that can be the root of a stream or a component written inside another's property.
//
// Ownership: a component created with an owner belongs to it; the owner frees what it owns, the last
// first, when it dies, and a component that dies first leaves its owner's list. Such a component is
// created with new and freed with delete (or by its owner), never held in a unique_ptr or on the stack.
// A component without an owner belongs to whoever created it.
//
// Removal notification: Notification(C, opRemove) reaches every component of C's owner and every
// component that asked FreeNotification(C), before C is gone; the link works both ways, so whichever of
// the two dies first tells the other. Overrides call the base, which drops the free-notification link.
//
// C++ destruction runs the most derived destructor first, and this base's destructor, which sets the
// destroying state, tells the partners and frees the owned components, runs last. Receivers therefore
// compare the dying component's address and never call into it. A class whose owned components or
// partners need its own members while they go calls Destroying() and DestroyComponents() (or
// RemoveFreeNotifications()) at the start of its own destructor.
//
// opInsert goes out from InsertComponent and from NewComponent, once the newcomer's constructors have all
// run; a constructor taking an owner enters the owner's list without announcing itself, since a receiver
// that asked for its class would not find it yet.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();

  // Creates a T owned by AOwner (nil: the caller owns it) and announces it to the owner (opInsert).
  template <class T, class... A>
  static T* NewComponent(TComponent* AOwner, A&&... args) {
    T* c = new T(AOwner, std::forward<A>(args)...);
    if (AOwner) AOwner->Notification(c, opInsert);
    return c;
  }

  const UnicodeString& Name() const { return FName; }
  // Renames; a non-empty name that another component of the same owner has (ignoring ASCII case) raises
  // EComponentError "A component named %s already exists".
  virtual void SetName(UnicodeString name);

  TComponent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Raises EListError "List index out of bounds (%d)" outside 0..ComponentCount-1.
  TComponent* Components(int index) const;
  int ComponentIndex(const TComponent* c) const;
  // The owned component of that name (ignoring ASCII case), or nil; an empty name finds nothing.
  TComponent* FindComponent(std::u16string_view name) const;
  // Takes c (which must have no owner or be moved from its owner first) into this component's list and
  // announces it; RemoveComponent announces the removal and gives c back to its caller.
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  // Frees every owned component, the last first.
  void DestroyComponents();
  // Sets the destroying state on this component and everything it owns.
  void Destroying();

  // Asks to hear Notification(c, opRemove) when c dies (and c hears of this one's death). Components of
  // one owner hear of each other through their owner without asking.
  void FreeNotification(TComponent* c);
  void RemoveFreeNotification(TComponent* c);

  TComponentState ComponentState() const { return FComponentState; }
  bool HasState(TComponentStateBit bit) const { return (FComponentState & bit) != 0; }
  // True from the start of a component read until just before Loaded is called.
  bool IsLoading() const { return HasState(csLoading); }
  bool IsReading() const { return HasState(csReading); }
  bool IsDestroying() const { return HasState(csDestroying); }
  bool IsDesigning() const { return HasState(csDesigning); }

  // Called once after the whole stream that held the component was read without failure; the loading
  // state is already cleared. Components that keep streamed values (an Active or Connected read from the
  // stream) apply them here.
  virtual void Loaded() {}
  // Children written after the component's properties; none by default.
  virtual std::vector<TComponent*> GetChildren() const { return {}; }
  // A child read from a stream: answers the object to read it into (kept by this component), or nil for
  // a class it does not know.
  virtual TComponent* CreateChild(std::string_view className, const UnicodeString& name) { return nullptr; }

protected:
  // AComponent arrives among (opInsert) or leaves (opRemove) this component's world. The base drops the
  // free-notification link of a leaving component and passes the news on to everything this one owns.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Tells every free-notification partner that this component goes, and forgets them.
  void RemoveFreeNotifications();

private:
  friend class TReader;
  void SetState(TComponentStateBit bit, bool on) {
    FComponentState = on ? (FComponentState | bit) : (FComponentState & ~bit);
  }
  void ValidateRename(const TComponent* c, std::u16string_view newName) const;
  void Insert(TComponent* c);
  void Remove(TComponent* c);
  void RemoveNotification(TComponent* c);

  UnicodeString FName;
  TComponent* FOwner = nullptr;            // frees this component; nil when none
  std::vector<TComponent*> FComponents;    // owned, in creation order
  std::vector<TComponent*> FFreeNotifies;  // partners told of this component's death; not owned
  TComponentState FComponentState = 0;
  TReader* FReader = nullptr; // the reader that will tell this component Loaded; it forgets it on destruction
};

// ----- Property tables -----------------------------------------------------------------------------------

enum class TPropKind {
  Integer,    // 32-bit (or 64-bit with Is64) integer, optionally shown by identifiers
  Boolean,    // False / True
  Enum,       // an ordinal written as the identifier of its value
  Set,        // up to 64 members, written as the names of its members
  String,     // UTF-16 text, written in the shortest string form that keeps it
  Float,      // a floating-point value written in the property's float form
  Reference,  // the name of a component elsewhere, or nil
  Object,     // a nested object whose properties are written as "Name.Property"
  Collection  // a collection written as a list of items
};

// The value form of a float property.
enum class TFloatType { Extended, Single, Double, Currency, Date };

struct TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::Integer;
  bool Is64 = false;                      // Integer: 64-bit values
  TFloatType FloatType = TFloatType::Extended;
  const TIdentTable* Idents = nullptr;    // Enum / Set names; Integer: optional names of values
  std::optional<int64_t> OrdDefault;      // Integer, Boolean, Enum, Set
  std::optional<double> FloatDefault;
  std::optional<UnicodeString> StrDefault;
  std::function<bool(const TPersistent&)> Stored; // empty: no rule of its own

  std::function<int64_t(const TPersistent&)> GetOrd;
  std::function<void(TPersistent&, int64_t)> SetOrd;
  std::function<double(const TPersistent&)> GetFloat;
  std::function<void(TPersistent&, double)> SetFloat;
  std::function<UnicodeString(const TPersistent&)> GetStr;     // String, Reference
  std::function<void(TPersistent&, const UnicodeString&)> SetStr;
  std::function<TPersistent*(const TPersistent&)> GetObject;   // Object, Collection (may answer nil)

  // Whether the writer writes this property of the object (invariant 2).
  bool IsStoredIn(const TPersistent& obj) const;
};

// A property streamed by routines of its own. Read gets the reader positioned at the value; Write writes
// the value (the name is already written). HasData decides whether it is written; IsDefined whether the
// property exists at all for this object (an undefined property is unknown to the reader as well).
// SingleValue tells that the property is one stream value (a list, a set, a binary block...), which the
// reader can skip whole when the property fails and an error handler accepts the error; a property of
// several values (a count followed by a list) cannot be skipped, so its errors always fail the read.
struct TDefinedProp {
  std::string Name;
  bool SingleValue = true;
  std::function<void(TReader&, TPersistent&)> Read;
  std::function<void(TWriter&, const TPersistent&)> Write;
  std::function<bool(const TPersistent&)> HasData;   // empty: always written
  std::function<bool(const TPersistent&)> IsDefined; // empty: always defined
};

struct TClassInfo {
  std::string ClassName;
  const TClassInfo* Parent = nullptr;
  std::vector<TPropInfo> Props;      // published, own only, declaration order
  std::vector<TDefinedProp> Defined; // own only, streaming order

  // Looks a published or defined property up through the parents (names ignore ASCII case).
  const TPropInfo* FindProp(std::string_view name) const;
  const TDefinedProp* FindDefined(std::string_view name, const TPersistent& obj) const;
};

// Options of a property; Obj is the declaring class.
template <class Obj>
struct TPropOpts {
  std::optional<int64_t> Default = std::nullopt; // ordinal default (Integer, Boolean, Enum, Set)
  std::function<bool(const Obj&)> Stored = {};   // extra stored rule
  const TIdentTable* Idents = nullptr;           // Integer shown by identifiers
};

template <class Obj>
struct TFloatOpts {
  std::optional<double> Default = std::nullopt;
  TFloatType Type = TFloatType::Extended;
  std::function<bool(const Obj&)> Stored = {};
};

template <class Obj>
struct TStrOpts {
  std::optional<UnicodeString> Default = std::nullopt; // without one, written unless empty
  std::function<bool(const Obj&)> Stored = {};
};

namespace detail {

template <class S>
struct SetterArg {
  using Type = int64_t;
};
template <class C, class R, class A>
struct SetterArg<R (C::*)(A)> {
  using Type = std::remove_cvref_t<A>;
};

template <class Obj, class G>
auto Getter(G get) {
  return [get](const TPersistent& o) { return std::invoke(get, static_cast<const Obj&>(o)); };
}

template <class Obj, class V, class S>
auto Setter(S set) {
  return [set](TPersistent& o, V v) {
    using A = typename SetterArg<S>::Type;
    std::invoke(set, static_cast<Obj&>(o), static_cast<A>(v));
  };
}

template <class Obj>
std::function<bool(const TPersistent&)> StoredRule(std::function<bool(const Obj&)> rule) {
  if (!rule) return {};
  return [rule](const TPersistent& o) { return rule(static_cast<const Obj&>(o)); };
}

} // namespace detail

// Builds the table of class Obj. Accessors are a getter and a setter (member functions or callables taking
// the object) or a data member.
template <class Obj>
class TClassBuilder {
public:
  explicit TClassBuilder(std::string className, const TClassInfo* parent = nullptr) {
    FInfo.ClassName = std::move(className);
    FInfo.Parent = parent;
  }

  template <class G, class S>
  TClassBuilder& Integer(std::string name, G get, S set, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Integer, false, opts.Idents, detail::Getter<Obj>(get),
               detail::Setter<Obj, int64_t>(set), std::move(opts));
  }
  template <class M>
  TClassBuilder& Integer(std::string name, M Obj::*field, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Integer, false, opts.Idents, FieldGet(field), FieldSet(field),
               std::move(opts));
  }
  template <class G, class S>
  TClassBuilder& Int64(std::string name, G get, S set, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Integer, true, opts.Idents, detail::Getter<Obj>(get),
               detail::Setter<Obj, int64_t>(set), std::move(opts));
  }
  template <class M>
  TClassBuilder& Int64(std::string name, M Obj::*field, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Integer, true, opts.Idents, FieldGet(field), FieldSet(field),
               std::move(opts));
  }
  template <class G, class S>
  TClassBuilder& Boolean(std::string name, G get, S set, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Boolean, false, nullptr, detail::Getter<Obj>(get),
               detail::Setter<Obj, int64_t>(set), std::move(opts));
  }
  TClassBuilder& Boolean(std::string name, bool Obj::*field, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Boolean, false, nullptr, FieldGet(field), FieldSet(field),
               std::move(opts));
  }
  template <class G, class S>
  TClassBuilder& Enum(std::string name, G get, S set, const TIdentTable& names, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Enum, false, &names, detail::Getter<Obj>(get),
               detail::Setter<Obj, int64_t>(set), std::move(opts));
  }
  template <class M>
  TClassBuilder& Enum(std::string name, M Obj::*field, const TIdentTable& names, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Enum, false, &names, FieldGet(field), FieldSet(field),
               std::move(opts));
  }
  // Sets are bit masks: member n is bit n.
  template <class G, class S>
  TClassBuilder& Set(std::string name, G get, S set, const TIdentTable& members, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Set, false, &members, detail::Getter<Obj>(get),
               detail::Setter<Obj, int64_t>(set), std::move(opts));
  }
  template <class M>
  TClassBuilder& Set(std::string name, M Obj::*field, const TIdentTable& members, TPropOpts<Obj> opts = {}) {
    return Ord(std::move(name), TPropKind::Set, false, &members, FieldGet(field), FieldSet(field),
               std::move(opts));
  }
  template <class G, class S>
  TClassBuilder& String(std::string name, G get, S set, TStrOpts<Obj> opts = {}) {
    TPropInfo p = Base(std::move(name), TPropKind::String, detail::StoredRule<Obj>(std::move(opts.Stored)));
    p.StrDefault = std::move(opts.Default);
    p.GetStr = [get](const TPersistent& o) -> UnicodeString { return std::invoke(get, static_cast<const Obj&>(o)); };
    p.SetStr = [set](TPersistent& o, const UnicodeString& v) { std::invoke(set, static_cast<Obj&>(o), v); };
    return Push(std::move(p));
  }
  TClassBuilder& String(std::string name, UnicodeString Obj::*field, TStrOpts<Obj> opts = {}) {
    return String(std::move(name), [field](const Obj& o) { return o.*field; },
                  [field](Obj& o, const UnicodeString& v) { o.*field = v; }, std::move(opts));
  }
  template <class G, class S>
  TClassBuilder& Float(std::string name, G get, S set, TFloatOpts<Obj> opts = {}) {
    TPropInfo p = Base(std::move(name), TPropKind::Float, detail::StoredRule<Obj>(std::move(opts.Stored)));
    p.FloatDefault = opts.Default;
    p.FloatType = opts.Type;
    p.GetFloat = [get](const TPersistent& o) { return static_cast<double>(std::invoke(get, static_cast<const Obj&>(o))); };
    p.SetFloat = [set](TPersistent& o, double v) { std::invoke(set, static_cast<Obj&>(o), v); };
    return Push(std::move(p));
  }
  template <class M>
  TClassBuilder& Float(std::string name, M Obj::*field, TFloatOpts<Obj> opts = {}) {
    return Float(std::move(name), [field](const Obj& o) { return static_cast<double>(o.*field); },
                 [field](Obj& o, double v) { o.*field = static_cast<M>(v); }, std::move(opts));
  }
  // A reference to another component by name; empty means nil.
  template <class G, class S>
  TClassBuilder& Reference(std::string name, G get, S set, std::function<bool(const Obj&)> stored = {}) {
    TPropInfo p = Base(std::move(name), TPropKind::Reference, detail::StoredRule<Obj>(std::move(stored)));
    p.GetStr = [get](const TPersistent& o) -> UnicodeString { return std::invoke(get, static_cast<const Obj&>(o)); };
    p.SetStr = [set](TPersistent& o, const UnicodeString& v) { std::invoke(set, static_cast<Obj&>(o), v); };
    return Push(std::move(p));
  }
  // A nested object owned by Obj; get answers it (or nil, and then nothing is written).
  template <class G>
  TClassBuilder& Object(std::string name, G get, std::function<bool(const Obj&)> stored = {}) {
    TPropInfo p = Base(std::move(name), TPropKind::Object, detail::StoredRule<Obj>(std::move(stored)));
    p.GetObject = ObjectGetter(get);
    return Push(std::move(p));
  }
  template <class G>
  TClassBuilder& Collection(std::string name, G get, std::function<bool(const Obj&)> stored = {}) {
    TPropInfo p = Base(std::move(name), TPropKind::Collection, detail::StoredRule<Obj>(std::move(stored)));
    p.GetObject = ObjectGetter(get);
    return Push(std::move(p));
  }
  // A defined property: read(reader, obj), write(writer, obj); hasData and isDefined may be empty;
  // singleValue false for a property written as several values (see TDefinedProp).
  TClassBuilder& Defined(std::string name, std::function<void(TReader&, Obj&)> read,
                         std::function<void(TWriter&, const Obj&)> write,
                         std::function<bool(const Obj&)> hasData = {},
                         std::function<bool(const Obj&)> isDefined = {}, bool singleValue = true) {
    TDefinedProp d;
    d.Name = std::move(name);
    d.SingleValue = singleValue;
    d.Read = [read](TReader& r, TPersistent& o) { read(r, static_cast<Obj&>(o)); };
    d.Write = [write](TWriter& w, const TPersistent& o) { write(w, static_cast<const Obj&>(o)); };
    d.HasData = detail::StoredRule<Obj>(std::move(hasData));
    d.IsDefined = detail::StoredRule<Obj>(std::move(isDefined));
    FInfo.Defined.push_back(std::move(d));
    return *this;
  }

  TClassInfo Build() { return std::move(FInfo); }

private:
  template <class M>
  static std::function<int64_t(const TPersistent&)> FieldGet(M Obj::*field) {
    return [field](const TPersistent& o) { return static_cast<int64_t>(static_cast<const Obj&>(o).*field); };
  }
  template <class M>
  static std::function<void(TPersistent&, int64_t)> FieldSet(M Obj::*field) {
    return [field](TPersistent& o, int64_t v) { static_cast<Obj&>(o).*field = static_cast<M>(v); };
  }
  template <class G>
  static std::function<TPersistent*(const TPersistent&)> ObjectGetter(G get) {
    return [get](const TPersistent& o) -> TPersistent* {
      return const_cast<TPersistent*>(static_cast<const TPersistent*>(std::invoke(get, static_cast<const Obj&>(o))));
    };
  }
  static TPropInfo Base(std::string name, TPropKind kind, std::function<bool(const TPersistent&)> stored) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = kind;
    p.Stored = std::move(stored);
    return p;
  }
  template <class G, class S>
  TClassBuilder& Ord(std::string name, TPropKind kind, bool is64, const TIdentTable* idents, G get, S set,
                     TPropOpts<Obj> opts) {
    TPropInfo p = Base(std::move(name), kind, detail::StoredRule<Obj>(std::move(opts.Stored)));
    p.Is64 = is64;
    p.Idents = idents;
    p.OrdDefault = opts.Default;
    p.GetOrd = [get](const TPersistent& o) { return static_cast<int64_t>(get(o)); };
    p.SetOrd = std::move(set);
    return Push(std::move(p));
  }
  TClassBuilder& Push(TPropInfo p) {
    FInfo.Props.push_back(std::move(p));
    return *this;
  }

  TClassInfo FInfo;
};

// ASCII case-insensitive equality of property and identifier names.
bool SameIdent(std::string_view a, std::string_view b);

} // namespace qzr
