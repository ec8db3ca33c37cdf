// Style templates: named, inheritable text and paragraph formatting. Templates link to a parent and a
// next template by id; the links are kept by the setters in a live collection and rebuilt by
// UpdateReferences after a read. Every walk along parent links visits a template at most once and every
// link that would close a cycle or join the wrong kinds is left unset, so damaged ids never loop.
#include "document/style/ZVStyle.h"

#include "platform/Format.h"

#include <algorithm>
#include <unordered_set>

namespace qzr {

namespace {

constexpr TIdentEntry kKinds[] = {{0, "zvstkParaText"}, {1, "zvstkPara"}, {2, "zvstkText"}};
// The limit bounds the loop in Id(), which throws once that many draws have all hit taken ids, so
// a crowded or broken id space ends in an error and not in a hang.
constexpr int32_t kMaxIdDraws = 1000000; // ids are drawn from 2^31 values: a collision this often means no free id

// The comparison is exact: "heading 1" to "heading 9" match, while "heading 10" or a name with
// other spacing does not. UpdateKindFromName relies on this to force the kind of such templates.
bool IsHeadingName(const UnicodeString& name) {
  for (int i = 1; i <= 9; ++i)
    if (name == Format(u"heading %d", {i})) return true;
  return false;
}

// Calls f for T and its parents, each at most once, while f answers true.
template <class F>
void WalkParents(const TZVStyleTemplate* t, F f) {
  // The set stops the walk at the first template met twice, so the walk ends even if the parent
  // links should form a ring.
  std::unordered_set<const TZVStyleTemplate*> seen;
  for (; t && seen.insert(t).second; t = t->Parent())
    if (!f(*t)) return;
}

// Whether a parent link from child to parent would be sound: kinds agree and no cycle closes.
bool ParentAllowed(const TZVStyleTemplate& child, const TZVStyleTemplate& parent, bool& wrongKind) {
  // A text template may have only a text parent. zvstkPara and zvstkParaText count as one group
  // here and may be parents of each other.
  wrongKind = (child.Kind() == zvstkText) != (parent.Kind() == zvstkText);
  if (wrongKind) return false;
  bool cycle = false;
  // The walk starts at the proposed parent and looks for the child above it. With A under B under
  // C, giving C the parent A visits A, B and then C, which is the child, so the link is refused. A
  // template proposed as its own parent is found at the first step.
  WalkParents(&parent, [&](const TZVStyleTemplate& t) {
    if (&t == &child) cycle = true;
    return !cycle;
  });
  return !cycle;
}

// Writes the members of a set as names separated by single spaces, in table order. WordsToSet is
// the reverse and must be given the same prefix that is cut off here.
UnicodeString SetToWords(uint64_t set, const TIdentTable& idents) {
  UnicodeString r;
  for (const TIdentEntry& e : idents.Entries())
    if (set & PropBit(static_cast<int>(e.Value))) {
      if (!r.empty()) r += u' ';
      // The first four characters of an identifier are its prefix, "zvfi" or "zvpi" for the tables
      // used in this unit, so every name in the table must be at least that long: substr throws on
      // a shorter one.
      r += AsciiToUtf16(std::string_view(e.Name).substr(4));
    }
  return r;
}

// Reads what SetToWords wrote. A word that the table does not know is skipped without an error, so
// a set with unfamiliar names still yields the members that are recognised.
uint64_t WordsToSet(std::u16string_view words, const TIdentTable& idents, std::string_view prefix) {
  uint64_t r = 0;
  for (size_t start = 0; start < words.size();) {
    size_t end = words.find(u' ', start);
    if (end == std::u16string_view::npos) end = words.size();
    const std::string word = std::string(prefix) + Utf16ToUtf8(words.substr(start, end - start));
    int64_t v;
    // Two spaces in a row give an empty word with end equal to start, which is passed over here.
    if (end > start && idents.IdentToValue(word, v)) r |= PropBit(static_cast<int>(v));
    // Steps past the space. For the last word end is words.size(), so start becomes size + 1 and
    // the loop condition ends the scan.
    start = end + 1;
  }
  return r;
}

} // namespace

// ----- Template parts ------------------------------------------------------------------------------------------

TZVStyle* TZVSTFontInfo::GetZVStyle() const {
  // The sheet is reached through the owning template and its collection, and either may be absent:
  // the answer is then null, which callers must expect.
  const TZVStyleTemplateCollection* c = Owner ? Owner->Templates() : nullptr;
  return c ? c->OwnerSheet() : nullptr;
}

TZVStyle* TZVSTParaInfo::GetZVStyle() const {
  const TZVStyleTemplateCollection* c = Owner ? Owner->Templates() : nullptr;
  return c ? c->OwnerSheet() : nullptr;
}

// ----- TZVStyleTemplate -----------------------------------------------------------------------------------------

TZVStyleTemplate::TZVStyleTemplate(TCollection* collection)
    : TCollectionItem(collection), FTextStyle(std::make_unique<TZVSTFontInfo>(nullptr)),
      FParaStyle(std::make_unique<TZVSTParaInfo>(nullptr)), FListStyle(std::make_unique<TZVSTListInfo>(nullptr)) {
  // The parts are created without a sheet, and this back pointer is their way to one: GetZVStyle
  // follows it at each call, so the answer depends on the collection the template is in at that
  // time.
  FTextStyle->Owner = this;
  FParaStyle->Owner = this;
  // While the sheet is loading no default name is made. Otherwise the name counter would advance
  // for templates whose names come from the stream.
  if (TZVStyleTemplateCollection* c = Templates(); c && !(c->OwnerSheet() && c->OwnerSheet()->IsLoading()))
    c->AssignDefaultName(this);
}

// Undoes the links that other templates hold to this one, since they are plain pointers and would
// dangle: the parent's child list first, then the children, the Next links and the collection's
// FNormal.
TZVStyleTemplate::~TZVStyleTemplate() {
  if (FParent) FParent->RemoveChild(this);
  const std::vector<TZVStyleTemplate*> children = FChildren;
  // Children lose the stored id together with the pointer, so that a later ResolveLinks does not
  // search for a template that is gone.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    (*it)->FParentId = -1;
    (*it)->FParent = nullptr;
  }
  FChildren.clear();
  if (TZVStyleTemplateCollection* c = Templates()) {
    if (c->FNormal == this) c->FNormal = nullptr;
    // FId is read directly because Id() could draw a new id for a template that is being
    // destroyed. A value that is not positive is no id, so there is nothing to match by.
    if (FId > 0)
      for (int i = 0; i < c->Count(); ++i) {
        TZVStyleTemplate* t = c->Template(i);
        if (t != this && t->FNextId == FId) {
          t->FNextId = -1;
          t->FNext = nullptr;
        }
      }
    // Others may still point here when the whole collection goes: their links are dropped with them.
    for (int i = 0; i < c->Count(); ++i) {
      TZVStyleTemplate* t = c->Template(i);
      if (t->FNext == this) t->FNext = nullptr;
      if (t->FParent == this) t->FParent = nullptr;
    }
  }
}

const TClassInfo& TZVStyleTemplate::StaticClassInfo() {
  using T = TZVStyleTemplate;
  // The table is static and declared before info because the Kind property is built with it.
  static const TIdentTable kinds{kKinds};
  static const TClassInfo info =
      TClassBuilder<T>("TZVStyleTemplate", &TCollectionItem::StaticClassInfo())
          .Object("TextStyle", &T::TextStyle)
          .Object("ParaStyle", &T::ParaStyle)
          .String("Name", [](const T& t) { return t.Name(); }, [](T& t, const UnicodeString& v) { t.SetName(v); })
          .Integer("ParentId", &T::ParentId, [](T& t, int64_t v) { t.SetParentId(static_cast<int32_t>(v)); },
                   {.Default = -1})
          .Integer("NextId", &T::NextId, [](T& t, int64_t v) { t.SetNextId(static_cast<int32_t>(v)); }, {.Default = -1})
          .Enum("Kind", &T::Kind, [](T& t, int64_t v) {
                  // The range is checked before the cast, so a stream with an unknown kind fails
                  // with a read error and no invalid enum value reaches SetKind.
                  if (v < zvstkParaText || v > zvstkText) throw EReadError(u"Invalid property value");
                  t.SetKind(static_cast<TZVStyleTemplateKind>(v));
                }, kinds, {.Default = zvstkParaText})
          .Boolean("QuickAccess", &T::QuickAccess, {.Default = 1})
          .String("ValidParaPropertiesEditor", [](const T&) { return UnicodeString(); },
                  [](T&, const UnicodeString&) {}, {.Stored = [](const T&) { return false; }})
          .String("ValidTextPropertiesEditor", [](const T&) { return UnicodeString(); },
                  [](T&, const UnicodeString&) {}, {.Stored = [](const T&) { return false; }})
          .Defined(
              "IDProp", [](TReader& r, T& t) { t.FId = r.ReadInteger(); },
              [](TWriter& w, const T& t) { w.WriteInteger(t.Id()); })
          .Defined(
              "ValidParaProps",
              [](TReader& r, T& t) {
                // The set is emptied first, so if reading throws, the template is left with no
                // valid properties and not with the earlier ones. The mask then drops bits outside
                // the known paragraph properties.
                t.ValidParaProperties = 0;
                t.ValidParaProperties =
                    ReadPropertySet(r, ParaInfoPropertyIdents(), u"ValidParaProps") & AllParagraphProperties;
              },
              [](TWriter& w, const T& t) { w.WriteSet(t.ValidParaProperties, ParaInfoPropertyIdents()); },
              [](const T& t) { return t.ValidParaProperties != 0; })
          .Defined(
              "ValidTextProps",
              [](TReader& r, T& t) {
                t.ValidTextProperties = 0;
                t.ValidTextProperties =
                    ReadPropertySet(r, FontInfoPropertyIdents(), u"ValidTextProps") & AllTextProperties;
              },
              [](TWriter& w, const T& t) { w.WriteSet(t.ValidTextProperties, FontInfoPropertyIdents()); },
              [](const T& t) { return t.ValidTextProperties != 0; })
          .Build();
  return info;
}

// Gives null when the template has no collection or belongs to one of another type; the link code
// treats both as not live.
TZVStyleTemplateCollection* TZVStyleTemplate::Templates() const {
  return dynamic_cast<TZVStyleTemplateCollection*>(Collection());
}

bool TZVStyleTemplate::IsLive() const {
  const TZVStyleTemplateCollection* c = Templates();
  return c && c->IsLive();
}

// The id is drawn on first request and then kept in FId, even though the method is const. Saving a
// template or searching the collection by id therefore gives ids to templates that had none.
TZVStyleTemplateId TZVStyleTemplate::Id() const {
  if (FId > 0) return FId;
  const TZVStyleTemplateCollection* c = Templates();
  for (int32_t tries = 0; tries < kMaxIdDraws; ++tries) {
    int32_t id = ZVStyleRandom(0x7FFFFFFF);
    if (id == 0) id = 1;
    bool taken = false;
    // Only stored ids count: asking another template for its id could draw one, and two undrawn
    // templates would ask each other for ever.
    if (c)
      for (int i = 0; i < c->Count() && !taken; ++i) taken = c->Template(i) != this && c->Template(i)->FId == id;
    // Reserved ids count as taken too. ExistingReservedIds may be null, which means that nothing
    // is reserved; asking for ReservedIds would create the list.
    if (!taken && c && c->ExistingReservedIds()) taken = c->ExistingReservedIds()->IndexOf(id) >= 0;
    if (!taken) {
      FId = id;
      return FId;
    }
  }
  throw EZevoVeveError(u"No free StyleTemplate id");
}

// Renaming has side effects: it keeps the collection's FNormal in step, may change the kind, and
// removes the parent of a template that becomes "Normal".
void TZVStyleTemplate::SetName(const UnicodeString& name) {
  if (name == FName) return;
  TZVStyleTemplateCollection* c = Templates();
  // Must run before FName changes, as the old name decides whether FNormal is given up. The
  // pointer is compared as well, so a second template named "Normal" does not clear a link to the
  // first.
  if (FName == u"Normal" && c && c->FNormal == this) c->FNormal = nullptr;
  FName = name;
  if (FName == u"Normal" && c) c->FNormal = this;
  UpdateKindFromName();
  if (FName == u"Normal") SetParentId(-1);
}

// The name outranks the requested kind. Setting zvstkText on "heading 3" stores it for a moment,
// and UpdateKindFromName then turns it back into zvstkParaText.
void TZVStyleTemplate::SetKind(TZVStyleTemplateKind kind) {
  FKind = kind;
  UpdateKindFromName();
}

void TZVStyleTemplate::UpdateKindFromName() {
  if (FKind != zvstkPara && FName == u"Normal") FKind = zvstkPara;
  else if (FKind != zvstkParaText && IsHeadingName(FName)) FKind = zvstkParaText;
  else if (FKind != zvstkText && FName == u"Hyperlink") FKind = zvstkText;
}

void TZVStyleTemplate::RemoveChild(TZVStyleTemplate* child) {
  FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), child), FChildren.end());
}

// A child is listed at most once, so linking the same pair again does no harm.
void TZVStyleTemplate::AddChild(TZVStyleTemplate* child) {
  if (std::find(FChildren.begin(), FChildren.end(), child) == FChildren.end()) FChildren.push_back(child);
}

// Outside a live collection this stores the id and leaves FParent null; ResolveLinks makes the
// pointer later. In a live one the link is made at once, or refused with an exception.
void TZVStyleTemplate::SetParentId(TZVStyleTemplateId value) {
  if (FName == u"Normal") value = -1;
  // An unchanged id returns before any search, so calling the setter again does not repair a
  // pointer that is still null. UpdateReferences does that.
  if (value == FParentId) return;
  const bool live = IsLive();
  // The old link is undone before the new parent is checked. If the check fails, the template has
  // no parent: the former one is not restored.
  if (FParent) FParent->RemoveChild(this);
  FParentId = value;
  FParent = nullptr;
  if (!live || value <= 0) return;
  TZVStyleTemplate* parent = Templates()->FindById(value);
  // An id that matches no template is not an error. It stays stored, and a later ResolveLinks can
  // connect it once that template exists.
  if (!parent) return;
  bool wrongKind = false;
  if (!ParentAllowed(*this, *parent, wrongKind)) {
    FParentId = -1;
    throw EZevoVeveError(wrongKind ? u"Wrong kind of StyleTemplate parent"
                                   : u"Circular references in StyleTemplates are not allowed");
  }
  FParent = parent;
  parent->AddChild(this);
}

// Unlike a parent link, a next link is checked for neither kind nor cycle: a template may name
// itself, or two may name each other. Nothing here walks along FNext, so such rings do not loop.
void TZVStyleTemplate::SetNextId(TZVStyleTemplateId value) {
  if (value == FNextId) return;
  FNextId = value;
  FNext = nullptr;
  if (IsLive() && value > 0) FNext = Templates()->FindById(value);
}

// Rebuilds both pointers from the stored ids without throwing. Because templates are resolved one
// after another, the order in the list decides which link of a cycle is dropped: if 1 names 2 as
// its parent and 2 names 1, template 1 gets its parent and template 2 is then refused.
void TZVStyleTemplate::ResolveLinks() {
  if (FParent) FParent->RemoveChild(this);
  FParent = nullptr;
  FNext = nullptr;
  TZVStyleTemplateCollection* c = Templates();
  if (!c) return;
  if (FParentId > 0)
    if (TZVStyleTemplate* parent = c->FindById(FParentId)) {
      // A stored link of the wrong kind or one that closes a cycle is left unset; the id stays as read.
      bool wrongKind = false;
      if (ParentAllowed(*this, *parent, wrongKind)) {
        FParent = parent;
        parent->AddChild(this);
      }
    }
  if (FNextId > 0) FNext = c->FindById(FNextId);
}

void TZVStyleTemplate::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVStyleTemplate*>(&source);
  if (!s) AssignError(&source);
  FTextStyle->Assign(*s->FTextStyle);
  FParaStyle->Assign(*s->FParaStyle);
  // Ids have a meaning only within one collection, so links are copied only between templates of
  // the same one. For other sources AssignTemplates and AddMissingFrom set the links afterwards.
  // The template's own id is not copied.
  if (s->Templates() && s->Templates() == Templates()) {
    SetParentId(s->FParentId);
    SetNextId(s->FNextId);
  }
  SetName(s->FName);
  SetKind(s->FKind);
  QuickAccess = s->QuickAccess;
  ValidTextProperties = s->ValidTextProperties;
  ValidParaProperties = s->ValidParaProperties;
}

void TZVStyleTemplate::AssignToTextStyle(TCustomZVFontInfo& style) const {
  ApplyStyleTemplatesToFontInfo(this, style, nullptr);
}

// Finds the tabs of the nearest template, starting with this one, that marks zvpiTabs as valid.
// Null means that none was found before the chain ended or a text template was met.
const TZVTabInfos* TZVStyleTemplate::FindTabs() const {
  const TZVTabInfos* r = nullptr;
  WalkParents(this, [&](const TZVStyleTemplate& t) {
    if (t.FKind == zvstkText) return false;
    if (t.ValidParaProperties & PropBit(zvpiTabs)) {
      r = t.FParaStyle->Tabs();
      return false;
    }
    return true;
  });
  return r;
}

// Fills style from t and its parents, the nearest template winning, but leaves alone what a
// TParaInfo lists in ModifiedProps. Without a template just the link is cleared and the formatting
// stays as it is.
void TZVStyleTemplate::ApplyToParaInfo(const TZVStyleTemplate* t, TCustomZVParaInfo& style) {
  auto* para = dynamic_cast<TParaInfo*>(&style);
  if (!t) {
    if (para) para->StyleTemplateId = -1;
    return;
  }
  TZVParaInfoProperties wanted = AllParagraphProperties;
  if (para) {
    wanted &= ~para->ModifiedProps;
    para->StyleTemplateId = t->Id();
  }
  TZVParaInfoProperties supplied = 0;
  bool ended = false;
  WalkParents(t, [&](const TZVStyleTemplate& x) {
    if (x.FKind == zvstkText) {
      ended = true;
      return false;
    }
    // Bits already supplied are masked out. If the child gives the alignment and its parent gives
    // alignment and indent, the parent contributes just the indent.
    const TZVParaInfoProperties take = wanted & x.ValidParaProperties & ~supplied;
    style.AssignSelected(*x.FParaStyle, take);
    supplied |= take;
    return true;
  });
  // A walk that met a text template fills in no defaults, so properties not supplied until then
  // keep their present values.
  if (ended) return;
  if (const TZVParaInfoProperties rest = wanted & ~supplied) {
    TParaInfo defaults(nullptr);
    style.AssignSelected(defaults, rest);
  }
}

namespace {
// Copies from the chain at start those wanted properties that its templates mark as valid, and
// returns the ones it supplied. The caller takes them off its wanted set, so a second chain cannot
// overwrite the first.
TZVFontInfoProperties GatherTemplateTextProps(const TZVStyleTemplate* start, TCustomZVFontInfo& style,
                                              TZVFontInfoProperties wanted, bool withDefaults) {
  TZVFontInfoProperties supplied = 0;
  WalkParents(start, [&](const TZVStyleTemplate& t) {
    const TZVFontInfoProperties take = wanted & t.ValidTextProperties & ~supplied;
    style.AssignSelected(*t.TextStyle(), take);
    supplied |= take;
    return true;
  });
  if (withDefaults && (wanted & ~supplied)) {
    TFontInfo defaults(nullptr);
    style.AssignSelected(defaults, wanted & ~supplied);
    supplied = wanted;
  }
  return supplied;
}
} // namespace

// Text formatting is layered: a and its parents come first, b and its parents fill what is left,
// and defaults complete the rest. Properties in a TFontInfo's ModifiedProps are kept out of wanted
// from the start and survive.
void ApplyStyleTemplatesToFontInfo(const TZVStyleTemplate* a, TCustomZVFontInfo& style, const TZVStyleTemplate* b) {
  auto* font = dynamic_cast<TFontInfo*>(&style);
  TZVFontInfoProperties wanted = AllTextProperties;
  if (font) wanted &= ~font->ModifiedProps;
  if (a) {
    // A paragraph-only template still supplies its text properties, but its id is not stored in
    // the font as a text template.
    if (font) font->StyleTemplateId = a->Kind() == zvstkPara ? -1 : a->Id();
    wanted &= ~GatherTemplateTextProps(a, style, wanted, false);
  } else if (font) {
    font->StyleTemplateId = -1;
  }
  if (b && b != a && b->Kind() != zvstkText && wanted) wanted &= ~GatherTemplateTextProps(b, style, wanted, false);
  if (wanted) {
    TFontInfo defaults(nullptr);
    style.AssignSelected(defaults, wanted);
  }
}

// Works out which properties of style deviate from its templates. Each property is compared with
// the nearest template that supplies it, and those that no template supplies are compared with the
// defaults.
TZVParaInfoProperties TZVStyleTemplate::ModifiedParaProps(const TZVStyleTemplate* t, const TParaInfo& style) {
  TZVParaInfoProperties modified = 0;
  TZVParaInfoProperties rest = AllParagraphProperties;
  bool ended = false;
  WalkParents(t, [&](const TZVStyleTemplate& x) {
    if (!rest) return false;
    if (x.FKind == zvstkText) {
      ended = true;
      return false;
    }
    const TZVParaInfoProperties take = rest & x.ValidParaProperties;
    // A property is settled by the first template that supplies it, even when style agrees with it
    // there, so a parent with another value cannot mark it as modified.
    rest &= ~take;
    modified |= style.DiffProperties(*x.FParaStyle, take);
    return true;
  });
  // After a text template the remaining properties have no base to compare with and are not
  // reported.
  if (!ended && (!t || rest)) modified |= style.NonDefaultProperties(rest);
  return modified;
}

TZVFontInfoProperties TZVStyleTemplate::ModifiedTextProps(const TZVStyleTemplate* a, const TFontInfo& style,
                                                          const TZVStyleTemplate* b) {
  TZVFontInfoProperties modified = 0;
  TZVFontInfoProperties rest = AllTextProperties;
  // Compares along one chain, shrinking rest and adding to modified, and returns the last template
  // visited. The caller uses that one to learn what kind of chain it was.
  auto walk = [&](const TZVStyleTemplate* start) {
    const TZVStyleTemplate* last = nullptr;
    WalkParents(start, [&](const TZVStyleTemplate& x) {
      if (!rest) return false;
      last = &x;
      const TZVFontInfoProperties take = rest & x.ValidTextProperties;
      rest &= ~take;
      modified |= style.DiffProperties(*x.TextStyle(), take);
      return true;
    });
    return last;
  };
  const TZVStyleTemplate* last = nullptr;
  if (a && a->Kind() != zvstkPara) last = walk(a);
  // The second chain is consulted if a is missing, is paragraph-only, or has a chain that ended at
  // a text template. A chain ending at zvstkParaText goes straight to the defaults.
  if (b && b != a && rest && (!a || a->Kind() == zvstkPara || (last && last->Kind() == zvstkText))) walk(b);
  return modified | style.NonDefaultProperties(rest);
}

void TZVStyleTemplate::UpdateModifiedParaProps(const TZVStyleTemplate* t, TParaInfo& style) {
  style.ModifiedProps = ModifiedParaProps(t, style);
}

void TZVStyleTemplate::UpdateModifiedTextProps(const TZVStyleTemplate* a, TFontInfo& style, const TZVStyleTemplate* b) {
  style.ModifiedProps = ModifiedTextProps(a, style, b);
}

// The place of %s in keyFormat receives the key name. For template 3 the format is "ST%s3", which
// gives "STId3" and "STName3", while the parts use the prefix "ST3" and so "ST3Font%s" and
// "ST3Para%s".
void TZVStyleTemplate::SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const {
  auto key = [&](const char16_t* k) { return IniKey(keyFormat, k); };
  ini.WriteInteger(section, key(u"Id"), Id());
  ini.WriteString(section, key(u"Name"), FName);
  ini.WriteInteger(section, key(u"ParentId"), FParentId);
  ini.WriteInteger(section, key(u"NextId"), FNextId);
  ini.WriteInteger(section, key(u"Kind"), FKind);
  WriteBoolIfNotDefault(ini, section, key(u"QuickAccess"), true, QuickAccess);
  ini.WriteString(section, key(u"ValidTextProperties"), SetToWords(ValidTextProperties, FontInfoPropertyIdents()));
  ini.WriteString(section, key(u"ValidParaProperties"), SetToWords(ValidParaProperties, ParaInfoPropertyIdents()));
  const UnicodeString prefix = IniKey(keyFormat, u"");
  FTextStyle->SaveToIni(ini, section, ValidTextProperties, prefix + u"Font%s");
  FParaStyle->SaveToIni(ini, section, ValidParaProperties, prefix + u"Para%s");
}

// Ids go directly into the fields and no pointer is set here, as the parent may be a template not
// yet read. The collection calls UpdateReferences when all are loaded.
void TZVStyleTemplate::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  auto key = [&](const char16_t* k) { return IniKey(keyFormat, k); };
  FId = ini.ReadInteger(section, key(u"Id"), -1);
  // The setter is used so that FNormal follows the name. It may also change the kind and the
  // parent id, hence it comes before the lines that read those.
  SetName(ini.ReadString(section, key(u"Name"), u""));
  FParentId = ini.ReadInteger(section, key(u"ParentId"), -1);
  FNextId = ini.ReadInteger(section, key(u"NextId"), -1);
  const int32_t kind = ini.ReadInteger(section, key(u"Kind"), 0);
  FKind = kind >= zvstkParaText && kind <= zvstkText ? static_cast<TZVStyleTemplateKind>(kind) : zvstkParaText;
  QuickAccess = ReadIniBool(ini, section, key(u"QuickAccess"), true);
  ValidTextProperties = WordsToSet(ini.ReadString(section, key(u"ValidTextProperties"), u""),
                                   FontInfoPropertyIdents(), "zvfi");
  ValidParaProperties = WordsToSet(ini.ReadString(section, key(u"ValidParaProperties"), u""),
                                   ParaInfoPropertyIdents(), "zvpi");
  const UnicodeString prefix = IniKey(keyFormat, u"");
  FTextStyle->LoadFromIni(ini, section, crJump, false, prefix + u"Font%s");
  FParaStyle->LoadFromIni(ini, section, prefix + u"Para%s");
}

// ----- TZVStyleTemplateCollection ------------------------------------------------------------------------------

TZVStyleTemplateCollection::TZVStyleTemplateCollection(TZVStyle* owner) : TCollection(owner), FOwner(owner) {}

const TClassInfo& TZVStyleTemplateCollection::StaticClassInfo() {
  using T = TZVStyleTemplateCollection;
  static const TClassInfo info = TClassBuilder<T>("TZVStyleTemplateCollection", &TCollection::StaticClassInfo())
                                     .String("DefStyleName", &T::DefStyleName, {.Default = u"Style %d"})
                                     .Build();
  return info;
}

// Link setters search the collection only in this state. During loading, or between the start and
// end of an update, ids are merely stored and have to be resolved afterwards.
bool TZVStyleTemplateCollection::IsLive() const {
  return FOwner && !FOwner->IsLoading() && !Loading && UpdateCount() == 0;
}

// Ids that are not positive mean no template and are never searched for. The search calls Id(), so
// it may draw ids for the templates it passes.
int TZVStyleTemplateCollection::IndexOfId(TZVStyleTemplateId id) const {
  if (id <= 0) return -1;
  for (int i = 0; i < Count(); ++i)
    if (Template(i)->Id() == id) return i;
  return -1;
}

TZVStyleTemplate* TZVStyleTemplateCollection::FindById(TZVStyleTemplateId id) const {
  const int i = IndexOfId(id);
  return i < 0 ? nullptr : Template(i);
}

int TZVStyleTemplateCollection::IndexOfName(const UnicodeString& name) const {
  for (int i = 0; i < Count(); ++i)
    if (Template(i)->Name() == name) return i;
  return -1;
}

TZVStyleTemplate* TZVStyleTemplateCollection::FindByName(const UnicodeString& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? nullptr : Template(i);
}

// Adds underscores until the name is free: with "Title" and "Title_" present the result is
// "Title__".
UnicodeString TZVStyleTemplateCollection::MakeUniqueName(const UnicodeString& name) const {
  UnicodeString r = name;
  while (IndexOfName(r) >= 0) r += u'_';
  return r;
}

// Numbers continue from the last call, so a name freed by deletion is not reused at once. With the
// default pattern, the counter at 0 and "Style 1" taken, the first try fails and the second
// returns "Style 2". The template t is left out of the comparison, so its present name does not
// block it.
UnicodeString TZVStyleTemplateCollection::MakeDefaultName(const TZVStyleTemplate* t) {
  auto taken = [&](const UnicodeString& n) {
    for (int i = 0; i < Count(); ++i)
      if (Template(i) != t && Template(i)->Name() == n) return true;
    return false;
  };
  // A name pattern without a number gives the same name each time: after as many tries as there are
  // templates (and a few more) the name is made unique by underscores instead.
  for (int tries = 0; tries <= Count() + 2; ++tries) {
    // Restarting before the increment avoids signed overflow; the next number is then 1.
    if (FNameCounter == INT32_MAX) FNameCounter = 0;
    ++FNameCounter;
    UnicodeString name;
    try {
      name = Format(DefStyleName, {FNameCounter});
    } catch (const EConvertError&) {
      name = DefStyleName + u" " + IntToStr(FNameCounter);
    }
    if (!taken(name)) return name;
  }
  UnicodeString name = DefStyleName;
  while (taken(name)) name += u'_';
  return name;
}

void TZVStyleTemplateCollection::AssignDefaultName(TZVStyleTemplate* t) {
  // A template being made is not yet in the list: it is the only one when the list is empty.
  const bool alone = Count() == 0 || (Count() == 1 && Template(0) == t);
  if (alone) FNameCounter = 0;
  t->SetName(MakeDefaultName(t));
}

void TZVStyleTemplateCollection::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVStyleTemplateCollection*>(&source);
  if (!s) AssignError(&source);
  if (s != this) AssignTemplates(*s, false);
}

void TZVStyleTemplateCollection::AssignTemplates(const TZVStyleTemplateCollection& source, bool copyIds) {
  // This must precede Clear(), which would otherwise empty the source as well.
  if (&source == this) return;
  Clear();
  FNormal = nullptr;
  // The first pass copies contents without links, because source and target are different
  // collections. Afterwards template i here corresponds to template i in source, which the link
  // passes depend on.
  for (int i = 0; i < source.Count(); ++i) AddTemplate()->Assign(*source.Template(i));
  auto setLink = [](auto set) {
    try {
      set();
    } catch (const EZevoVeveError&) {
      // A link that the source held unsound stays unset (the setter has reset it).
    }
  };
  if (copyIds) {
    // All ids are copied before any link is set, since a parent may stand later in the list than
    // its child and must already be findable by id.
    for (int i = 0; i < Count(); ++i) Template(i)->FId = source.Template(i)->Id();
    for (int i = 0; i < Count(); ++i) {
      TZVStyleTemplate* t = Template(i);
      const TZVStyleTemplate* s = source.Template(i);
      setLink([&] { t->SetParentId(s->ParentId()); });
      setLink([&] { t->SetNextId(s->NextId()); });
    }
  } else {
    for (int i = 0; i < Count(); ++i) {
      TZVStyleTemplate* t = Template(i);
      const TZVStyleTemplate* s = source.Template(i);
      if (s->Parent())
        if (const int p = source.IndexOf(s->Parent()); p >= 0) setLink([&] { t->SetParentId(Template(p)->Id()); });
      if (s->Next())
        if (const int n = source.IndexOf(s->Next()); n >= 0) setLink([&] { t->SetNextId(Template(n)->Id()); });
    }
  }
}

// Merges by name: a template whose name exists here is kept unchanged, others are appended. The
// map receives for each source index the matching index here. With "Normal" present and a source
// of "Normal" and "Quote", it holds 0 and 1.
void TZVStyleTemplateCollection::AddMissingFrom(const TZVStyleTemplateCollection& source, TZVIntegerList* map) {
  if (map) map->Clear();
  std::vector<std::pair<TZVStyleTemplate*, const TZVStyleTemplate*>> added;
  for (int i = 0; i < source.Count(); ++i) {
    const TZVStyleTemplate* s = source.Template(i);
    int index = IndexOfName(s->Name());
    if (index < 0) {
      TZVStyleTemplate* t = AddTemplate();
      t->Assign(*s);
      index = Count() - 1;
      added.emplace_back(t, s);
    }
    if (map) map->Add(index);
  }
  // Links wait until all templates are added, because a parent may come later in source. They are
  // matched by name and can thus lead to a template that was here before.
  for (auto& [t, s] : added) {
    try {
      if (s->Parent())
        if (const TZVStyleTemplate* p = FindByName(s->Parent()->Name())) t->SetParentId(p->Id());
    } catch (const EZevoVeveError&) {
      // Left without a parent.
    }
    if (s->Next())
      if (const TZVStyleTemplate* n = FindByName(s->Next()->Name())) t->SetNextId(n->Id());
  }
}

void TZVStyleTemplateCollection::ApplyToTextStyle(TCustomZVFontInfo& style) const {
  style.StyleTemplateId = -1;
  auto* font = dynamic_cast<TFontInfo*>(&style);
  if (!font) {
    style.Reset();
    return;
  }
  // With no property marked as modified, the templates and defaults overwrite the whole style.
  font->ModifiedProps = 0;
  // The paragraph's template supplies what "Hyperlink" leaves open; for a style that is no jump,
  // it is the sole source before the defaults.
  const TZVStyleTemplate* b = font->ParaStyleTemplateId > 0 ? FindById(font->ParaStyleTemplateId) : nullptr;
  const TZVStyleTemplate* a = font->Jump ? FindByName(u"Hyperlink") : nullptr;
  ApplyStyleTemplatesToFontInfo(a, style, b);
}

void TZVStyleTemplateCollection::ApplyToParaStyle(TCustomZVParaInfo& style) const {
  if (auto* para = dynamic_cast<TParaInfo*>(&style)) para->ModifiedProps = 0;
  if (FNormal) {
    TZVStyleTemplate::ApplyToParaInfo(FNormal, style);
    // ApplyToParaInfo stores the id just for a TParaInfo, so it is set here for other paragraph
    // styles too.
    style.StyleTemplateId = FNormal->Id();
  } else {
    style.Reset();
    style.StyleTemplateId = -1;
  }
}

void TZVStyleTemplateCollection::ConvertToDifferentUnits(TZVStyleUnits units) {
  for (int i = 0; i < Count(); ++i) {
    Template(i)->TextStyle()->ConvertToDifferentUnits(units);
    Template(i)->ParaStyle()->ConvertToDifferentUnits(units);
  }
}

void TZVStyleTemplateCollection::UpdateReferences() {
  for (int i = 0; i < Count(); ++i) Template(i)->ResolveLinks();
}

// Creates the list on first use. Code that only wants to look should use ExistingReservedIds and
// allow for null.
TZVIntegerList& TZVStyleTemplateCollection::ReservedIds() {
  if (!FReservedIds) FReservedIds = std::make_unique<TZVIntegerList>();
  return *FReservedIds;
}

// Changes made while the collection was not live have stored ids without pointers, and this
// catches up on them. If it is still not live, nothing is done.
void TZVStyleTemplateCollection::Updated() {
  if (IsLive()) UpdateReferences();
}

void TZVStyleTemplateCollection::SaveToIni(TMemIniFile& ini, std::u16string_view section) const {
  ini.WriteInteger(section, u"STItemCount", Count());
  for (int i = 0; i < Count(); ++i) Template(i)->SaveToIni(ini, section, u"ST%s" + IntToStr(i));
}

void TZVStyleTemplateCollection::LoadFromIni(const TMemIniFile& ini, std::u16string_view section) {
  // The count comes from the file: an absurd one is cut to what an INI section can hold.
  const int32_t count = std::clamp(ini.ReadInteger(section, u"STItemCount", 0), 0, 100000);
  Clear();
  FNormal = nullptr;
  // Keeps the collection from being live while templates arrive, so links to templates that follow
  // later are not searched for too early. The flag must be cleared on an exception as well, or the
  // setters would stop linking for good.
  Loading = true;
  try {
    for (int32_t i = 0; i < count; ++i) AddTemplate()->LoadFromIni(ini, section, u"ST%s" + IntToStr(i));
  } catch (...) {
    Loading = false;
    throw;
  }
  Loading = false;
  UpdateReferences();
}

} // namespace qzr
