// Style templates: kinds by name, parent checks, default names, ids, copies and merges by name, filling
// styles from template chains and the properties a style has changed against them.
#include "document/style/ZVStyle.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

struct Sheet {
  TZVStyle S;
  TZVStyleTemplateCollection& T() { return *S.StyleTemplates(); }
  TZVStyleTemplate* Add(const UnicodeString& name, int32_t id) {
    TZVStyleTemplate* t = T().AddTemplate();
    t->SetName(name);
    t->SetStoredId(id);
    return t;
  }
};

} // namespace

TEST(ZVStyleTemplates, KindsFollowNames) {
  Sheet s;
  TZVStyleTemplate* a = s.Add(u"A", 1);
  TZVStyleTemplate* n = s.Add(u"B", 2);
  n->SetParentId(1);
  n->SetName(u"Normal");
  EXPECT_EQ(n->Kind(), zvstkPara);
  EXPECT_EQ(n->ParentId(), -1);
  EXPECT_EQ(n->Parent(), nullptr);
  EXPECT_TRUE(a->Children().empty());
  EXPECT_EQ(s.T().NormalStyleTemplate(), n);
  a->SetName(u"C"); // renaming another template leaves the Normal reference
  EXPECT_EQ(s.T().NormalStyleTemplate(), n);
  n->SetName(u"Plain");
  EXPECT_EQ(s.T().NormalStyleTemplate(), nullptr);
  TZVStyleTemplate* h = s.Add(u"heading 2", 3);
  h->SetKind(zvstkText);
  EXPECT_EQ(h->Kind(), zvstkParaText);
  TZVStyleTemplate* link = s.Add(u"L", 4);
  link->SetKind(zvstkText);
  link->SetName(u"Hyperlink");
  EXPECT_EQ(link->Kind(), zvstkText);
  TZVStyleTemplate* pt = s.Add(u"M", 5);
  pt->SetName(u"Hyperlink");
  EXPECT_EQ(pt->Kind(), zvstkText);
  EXPECT_EQ(s.T().IndexOfName(u"Hyperlink"), 3);
  EXPECT_EQ(s.T().MakeUniqueName(u"Hyperlink"), u"Hyperlink_");
}

TEST(ZVStyleTemplates, ParentChecksRaiseTheirTexts) {
  Sheet s;
  TZVStyleTemplate* a = s.Add(u"A", 10);
  TZVStyleTemplate* b = s.Add(u"B", 11);
  TZVStyleTemplate* t = s.Add(u"T", 12);
  t->SetKind(zvstkText);
  struct Row {
    TZVStyleTemplate* Child;
    int32_t Parent;
    const char16_t* Error;
  };
  b->SetParentId(10);
  EXPECT_EQ(b->Parent(), a);
  const Row rows[] = {{a, 11, u"Circular references in StyleTemplates are not allowed"},
                      {a, 10, u"Circular references in StyleTemplates are not allowed"},
                      {a, 12, u"Wrong kind of StyleTemplate parent"},
                      {t, 10, u"Wrong kind of StyleTemplate parent"}};
  for (const Row& r : rows) {
    try {
      r.Child->SetParentId(r.Parent);
      ADD_FAILURE() << "no error for " << r.Parent;
    } catch (const EZevoVeveError& e) {
      EXPECT_EQ(e.Message(), r.Error);
    }
    EXPECT_EQ(r.Child->ParentId(), -1);
    EXPECT_EQ(r.Child->Parent(), nullptr);
  }
  b->SetParentId(99); // a missing template: stored, not linked, no error
  EXPECT_EQ(b->ParentId(), 99);
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_TRUE(a->Children().empty());
}

TEST(ZVStyleTemplates, DefaultNamesAndIds) {
  Sheet s;
  TZVStyleTemplate* a = s.T().AddTemplate();
  TZVStyleTemplate* b = s.T().AddTemplate();
  EXPECT_EQ(a->Name(), u"Style 1");
  EXPECT_EQ(b->Name(), u"Style 2");
  s.T().Clear();
  s.Add(u"Style 2", 1);
  // The collection is not empty, so the counter goes on: 1 is free, 2 is taken.
  s.T().ResetNameCounter();
  EXPECT_EQ(s.T().AddTemplate()->Name(), u"Style 1");
  EXPECT_EQ(s.T().AddTemplate()->Name(), u"Style 3");
  // A pattern without a number cannot give a new name: the walk is bounded and the name made unique.
  s.T().DefStyleName = u"Plain";
  EXPECT_EQ(s.T().AddTemplate()->Name(), u"Plain");
  EXPECT_EQ(s.T().AddTemplate()->Name(), u"Plain_");
  // Ids: from the seeded generator, never 0, never one already stored, never a reserved one.
  SetZVStyleRandomSeed(42);
  Sheet u;
  TZVStyleTemplate* x = u.T().AddTemplate();
  TZVStyleTemplate* y = u.T().AddTemplate();
  const int32_t idx = x->Id();
  EXPECT_GT(idx, 0);
  EXPECT_NE(y->Id(), idx);
  EXPECT_EQ(x->Id(), idx);
  SetZVStyleRandomSeed(42);
  Sheet v;
  v.T().ReservedIds().Add(idx);
  TZVStyleTemplate* z = v.T().AddTemplate();
  v.T().AddTemplate(); // undrawn: asking z's id does not ask it for its own
  EXPECT_NE(z->Id(), idx);
  EXPECT_EQ(v.T().IndexOfId(z->Id()), 0);
  EXPECT_EQ(v.T().IndexOfId(0), -1);
}

TEST(ZVStyleTemplates, CopiesAndMerges) {
  Sheet src;
  TZVStyleTemplate* normal = src.Add(u"Normal", 100);
  TZVStyleTemplate* heading = src.Add(u"Heading", 200);
  heading->SetParentId(100);
  heading->SetNextId(100);
  Sheet dst;
  dst.T().AssignTemplates(src.T(), true);
  ASSERT_EQ(dst.T().Count(), 2);
  EXPECT_EQ(dst.T().Template(1)->Id(), 200);
  EXPECT_EQ(dst.T().Template(1)->Parent(), dst.T().Template(0));
  EXPECT_EQ(dst.T().Template(1)->Next(), dst.T().Template(0));
  Sheet copy;
  copy.T().Assign(src.T());
  EXPECT_NE(copy.T().Template(0)->Id(), 100);
  EXPECT_EQ(copy.T().Template(1)->ParentId(), copy.T().Template(0)->Id());
  // AddMissingFrom links by name whatever ids the source used.
  Sheet target;
  TZVStyleTemplate* ownNormal = target.Add(u"Normal", 7);
  TZVIntegerList map;
  target.T().AddMissingFrom(src.T(), &map);
  ASSERT_EQ(target.T().Count(), 2);
  EXPECT_EQ(map.Get(0), 0);
  EXPECT_EQ(map.Get(1), 1);
  EXPECT_EQ(target.T().Template(1)->ParentId(), 7);
  EXPECT_EQ(target.T().Template(1)->Parent(), ownNormal);
  EXPECT_EQ(target.T().Template(1)->NextId(), 7);
  (void)normal;
  // MainZVStyle shares the templates; assigning them then fails, and a cycle of main sheets is refused.
  Sheet main;
  target.S.SetMainZVStyle(&main.S);
  EXPECT_EQ(target.S.StyleTemplates(), main.S.OwnStyleTemplates());
  try {
    target.S.SetStyleTemplates(src.T());
    ADD_FAILURE();
  } catch (const EZevoVeveError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign StyleTemplate property because MainZVStyle is assigned");
  }
  EXPECT_THROW(main.S.SetMainZVStyle(&target.S), EZevoVeveError);
  EXPECT_EQ(main.S.MainZVStyle(), nullptr);
  target.S.SetMainZVStyle(&target.S);
  EXPECT_EQ(target.S.MainZVStyle(), nullptr);
}

TEST(ZVStyleTemplates, FillingParagraphStyles) {
  Sheet s;
  TZVStyleTemplate* base = s.Add(u"Base", 1);
  base->ValidParaProperties = PropBit(zvpiLeftIndent) | PropBit(zvpiAlignment) | PropBit(zvpiTabs);
  base->ParaStyle()->LeftIndent = 40;
  base->ParaStyle()->Alignment = zvaRight;
  base->ParaStyle()->Tabs()->AddTab()->SetPosition(96);
  TZVStyleTemplate* child = s.Add(u"Child", 2);
  child->SetParentId(1);
  child->ValidParaProperties = PropBit(zvpiAlignment);
  child->ParaStyle()->Alignment = zvaCenter;
  TParaInfo p(nullptr);
  p.RightIndent = 9;
  p.LeftIndent = 5;
  p.ModifiedProps = PropBit(zvpiLeftIndent);
  TZVStyleTemplate::ApplyToParaInfo(child, p);
  EXPECT_EQ(p.StyleTemplateId, 2);
  EXPECT_EQ(p.Alignment, zvaCenter); // the nearest template supplies it
  EXPECT_EQ(p.LeftIndent, 5);        // changed by the user: kept
  EXPECT_EQ(p.RightIndent, 0);       // no template: the default
  EXPECT_EQ(p.Tabs()->Count(), 1);
  EXPECT_EQ(child->FindTabs(), base->ParaStyle()->Tabs());
  TZVStyleTemplate::UpdateModifiedParaProps(child, p);
  EXPECT_EQ(p.ModifiedProps, PropBit(zvpiLeftIndent));
  // A text-only template on the chain stops the walk, with no defaults.
  TZVStyleTemplate* text = s.Add(u"Text", 3);
  text->SetKind(zvstkText);
  TZVStyleTemplate* odd = s.Add(u"Odd", 4);
  odd->ValidParaProperties = PropBit(zvpiSpaceAfter);
  odd->ParaStyle()->SetSpaceAfter(7);
  s.S.SetName(u""); // the kinds were checked when parents were set; a later kind change is not
  odd->SetParentId(1);
  base->SetKind(zvstkText);
  TParaInfo q(nullptr);
  q.RightIndent = 9;
  TZVStyleTemplate::ApplyToParaInfo(odd, q);
  EXPECT_EQ(q.SpaceAfter(), 7);
  EXPECT_EQ(q.RightIndent, 9);
  EXPECT_EQ(odd->FindTabs(), nullptr);
  TZVStyleTemplate::ApplyToParaInfo(nullptr, q);
  EXPECT_EQ(q.StyleTemplateId, -1);
  // No template: exactly the properties that differ from a new style.
  TParaInfo r(nullptr);
  r.Alignment = zvaJustify;
  r.Border()->VisibleBorders()->Left = false;
  TZVStyleTemplate::UpdateModifiedParaProps(nullptr, r);
  EXPECT_EQ(r.ModifiedProps, PropBit(zvpiAlignment) | PropBit(zvpiBorder_Vis_Left));
  (void)text;
}

TEST(ZVStyleTemplates, FillingTextStyles) {
  Sheet s;
  TZVStyleTemplate* normal = s.Add(u"Normal", 1);
  normal->ValidTextProperties = PropBit(zvfiFontName) | PropBit(zvfiSize);
  normal->TextStyle()->FontName = u"Georgia";
  normal->TextStyle()->Size = 12;
  TZVStyleTemplate* link = s.Add(u"Hyperlink", 2);
  link->ValidTextProperties = PropBit(zvfiColor) | PropBit(zvfiUnderline);
  link->TextStyle()->Color = 0xFF0000;
  link->TextStyle()->Style = fsUnderline;
  TFontInfo* f = s.S.TextStyles()->GetItem(4); // "Jump 1"
  f->ParaStyleTemplateId = 1;
  f->Size = 30;
  s.T().ApplyToTextStyle(*f);
  EXPECT_EQ(f->StyleTemplateId, 2);
  EXPECT_EQ(f->Color, 0xFF0000);
  EXPECT_EQ(f->FontName, u"Georgia");
  EXPECT_EQ(f->Size, 12);
  EXPECT_EQ(f->Style, fsUnderline);
  TZVStyleTemplate::UpdateModifiedTextProps(link, *f, normal);
  EXPECT_EQ(f->ModifiedProps, PropBit(zvfiJump));
  f->Size = 14;
  TZVStyleTemplate::UpdateModifiedTextProps(link, *f, normal);
  EXPECT_EQ(f->ModifiedProps, PropBit(zvfiSize) | PropBit(zvfiJump));
  // The sheet recomputes every style's ModifiedProps and copies nothing.
  s.S.ApplyStyleTemplates();
  EXPECT_EQ(f->ModifiedProps, PropBit(zvfiSize) | PropBit(zvfiJump));
  EXPECT_EQ(f->Size, 14);
  // A paragraph style with the Normal template.
  TParaInfo* p = s.S.ParaStyles()->GetItem(1);
  s.T().ApplyToParaStyle(*p);
  EXPECT_EQ(p->StyleTemplateId, 1);
  EXPECT_EQ(p->Alignment, zvaLeft);
  s.T().Template(0)->SetName(u"Other");
  p->Alignment = zvaCenter;
  s.T().ApplyToParaStyle(*p);
  EXPECT_EQ(p->StyleTemplateId, -1);
  EXPECT_EQ(p->Alignment, zvaLeft);
}

TEST(ZVStyleTemplates, DestroyingATemplateRepairsTheLinks) {
  Sheet s;
  s.Add(u"A", 1);
  TZVStyleTemplate* b = s.Add(u"B", 2);
  TZVStyleTemplate* c = s.Add(u"C", 3);
  b->SetParentId(1);
  c->SetNextId(1);
  s.T().Delete(0);
  EXPECT_EQ(b->ParentId(), -1);
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(c->NextId(), -1);
  EXPECT_EQ(c->Next(), nullptr);
}

TEST(ZVStyleTemplates, TextStyleForAParagraphTemplate) {
  Sheet s;
  EXPECT_EQ(s.S.StyleForTemplates(0, 1), 0); // no templates: the style itself
  TZVStyleTemplate* quote = s.Add(u"Quote", 30);
  quote->ValidTextProperties = PropBit(zvfiItalic);
  quote->TextStyle()->Style = fsItalic;
  s.S.ParaStyles()->GetItem(1)->StyleTemplateId = 30;
  const int n = s.S.StyleForTemplates(0, 1);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(s.S.TextStyles()->GetItem(n)->Style, fsItalic);
  EXPECT_EQ(s.S.TextStyles()->GetItem(n)->ParaStyleTemplateId, 30);
  EXPECT_EQ(s.S.StyleForTemplates(0, 1), n); // found again, not added again
  EXPECT_EQ(s.S.StyleForTemplates(n, 1), n);
}
