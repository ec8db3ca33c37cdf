/*
 * Works out which text or paragraph style an operation leads to, and can apply that answer to a
 * whole document. ZVStyleOpAccepts screens kind and value; ZVStyleOpTextStyle and
 * ZVStyleOpParaStyle then map one style number to another, and for templates they change a copy of
 * the style and have the document find or add it. An answer that cannot be used gives way to the
 * number that came in. ZVApplyStyleOpToAll ties these together and sends text through
 * ZVRestyleText, because an item's raw bytes depend on its style.
 */
#include "document/model/ZVStyleOps.h"

#include "document/model/ZVItem.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"

namespace qzr {

namespace {

TZVStyleTemplateCollection* TemplatesOf(TZVStyle* sheet) { return sheet ? sheet->StyleTemplates() : nullptr; }

// The template a template kind names: nullptr for -1 (none) and for a value the sheet has no template for
// (which ZVStyleOpAccepts refuses first).
const TZVStyleTemplate* NamedTemplate(TZVStyle* sheet, int value) {
  TZVStyleTemplateCollection* templates = TemplatesOf(sheet);
  return templates && value >= 0 && value < templates->Count() ? templates->Template(value) : nullptr;
}

// Takes the id stored in a style, where NamedTemplate takes an index. An id of 0 or less means no
// template.
const TZVStyleTemplate* TemplateById(TZVStyle* sheet, TZVStyleTemplateId id) {
  TZVStyleTemplateCollection* templates = TemplatesOf(sheet);
  return templates && id > 0 ? templates->FindById(id) : nullptr;
}

bool ValidText(IZVStyleSheet* sheet, int styleNo) { return sheet && styleNo >= 0 && styleNo < sheet->TextStyleCount(); }
bool ValidPara(IZVStyleSheet* sheet, int paraNo) { return sheet && paraNo >= 0 && paraNo < sheet->ParaStyleCount(); }

} // namespace

bool ZVStyleOpAccepts(TCustomZVData& doc, int kind, int value) {
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  switch (kind) {
  // Without a sheet there is no count to check against, so the number is taken as it is.
  case zvsokTextStyle: return !sheet || ValidText(sheet, value);
  case zvsokParaStyle: return !sheet || ValidPara(sheet, value);
  case zvsokTextConversion:
  case zvsokParaConversion: return true;
  case zvsokTextTemplateReset:
  case zvsokTextTemplate:
  case zvsokParaTemplateReset:
  case zvsokParaTemplate: {
    TZVStyleTemplateCollection* templates = TemplatesOf(ListSheetOf(sheet));
    // With three templates the values -1 to 2 pass; -1 takes the template away.
    if (!templates || value < -1 || value >= templates->Count()) return false;
    // A paragraph takes no text-only template.
    return !ZVStyleOpIsPara(kind) || value < 0 || templates->Template(value)->Kind() != zvstkText;
  }
  default: return false;
  }
}

int ZVStyleOpTextStyle(TCustomZVData& doc, int kind, int value, int styleNo, int paraNo) {
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  // The placeholder is resolved before the switch, so each kind works on a real index: the
  // paragraph's default text style, or 0 when it has none.
  if (styleNo == zvsDefStyle) {
    const int def = ValidPara(sheet, paraNo) ? sheet->ParaStyleDefStyleNo(paraNo) : -1;
    styleNo = def >= 0 ? def : 0;
  }
  switch (kind) {
  case zvsokTextStyle: return !sheet || ValidText(sheet, value) ? value : styleNo;
  case zvsokTextConversion: {
    const int converted = doc.ConvertTextStyle(styleNo, paraNo, value);
    // An answer the sheet has no style for leaves the text as it is.
    return !sheet || ValidText(sheet, converted) ? converted : styleNo;
  }
  case zvsokTextTemplateReset:
  case zvsokTextTemplate: {
    TZVStyle* style = ListSheetOf(sheet);
    if (!style || !ValidText(sheet, styleNo)) return styleNo;
    // Other items may share this style, so the changes go into a copy.
    TFontInfo s(nullptr);
    s.Assign(*style->TextStyles()->GetItem(styleNo));
    // The paragraph template is the paragraph's own when it has one.
    const TZVStyleTemplate* paraTemplate = TemplateById(style, s.ParaStyleTemplateId);
    if (ValidPara(sheet, paraNo))
      if (const TZVStyleTemplate* t = TemplateById(style, style->ParaStyles()->GetItem(paraNo)->StyleTemplateId))
        paraTemplate = t;
    // The properties set on the style itself are worked out against the templates it had so far.
    // This has to happen before ParaStyleTemplateId is overwritten below.
    if (kind == zvsokTextTemplateReset)
      s.ModifiedProps = 0;
    else
      TZVStyleTemplate::UpdateModifiedTextProps(TemplateById(style, s.StyleTemplateId), s,
                                                TemplateById(style, s.ParaStyleTemplateId));
    s.ParaStyleTemplateId = paraTemplate ? paraTemplate->Id() : -1;
    ApplyStyleTemplatesToFontInfo(NamedTemplate(style, value), s, paraTemplate);
    const int found = doc.FindOrAddTextStyle(s);
    return found >= 0 ? found : styleNo;
  }
  default: return styleNo;
  }
}

int ZVStyleOpParaStyle(TCustomZVData& doc, int kind, int value, int paraNo) {
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  switch (kind) {
  case zvsokParaStyle: return !sheet || ValidPara(sheet, value) ? value : paraNo;
  case zvsokParaConversion: {
    const int converted = doc.ConvertParaStyle(paraNo, value);
    return !sheet || ValidPara(sheet, converted) ? converted : paraNo;
  }
  case zvsokParaTemplateReset:
  case zvsokParaTemplate: {
    TZVStyle* style = ListSheetOf(sheet);
    // The check is repeated here, so a caller that skipped it gets paraNo back for a text-only
    // template.
    if (!style || !ValidPara(sheet, paraNo) || !ZVStyleOpAccepts(doc, kind, value)) return paraNo;
    TParaInfo p(nullptr);
    p.Assign(*style->ParaStyles()->GetItem(paraNo));
    // As with text, the old template must be consulted before the new one is applied to the copy.
    if (kind == zvsokParaTemplateReset)
      p.ModifiedProps = 0;
    else
      TZVStyleTemplate::UpdateModifiedParaProps(TemplateById(style, p.StyleTemplateId), p);
    TZVStyleTemplate::ApplyToParaInfo(NamedTemplate(style, value), p);
    const int found = doc.FindOrAddParaStyle(p);
    return found >= 0 ? found : paraNo;
  }
  default: return paraNo;
  }
}

int ZVUnicodeTextStyle(TCustomZVData& doc, int styleNo) {
  TZVStyle* style = ListSheetOf(doc.GetStyleSheet());
  if (!style) return -1;
  TFontInfo copy(nullptr); // a style the sheet does not have gives its fallback's twin
  copy.Assign(*style->TextStyles()->GetItem(styleNo));
  copy.Unicode = true;
  return doc.FindOrAddTextStyle(copy);
}

TZVRestyledText ZVRestyleText(TCustomZVData& doc, int index, int styleNo) {
  TCustomZVItemInfo& item = *doc.ItemObjectAt(index);
  // The text is decoded while the item still has its old style. Read after the switch, the old
  // bytes would be taken for the new style's storage.
  const UnicodeString text = doc.ItemTextAt(index);
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  const int32_t oldStyle = item.StyleNo;
  const uint8_t oldOptions = item.ItemOptions;
  TZVRestyledText r;
  // The item is asked in its new style (for the code page and a symbol font), then left as it was.
  const auto in = [&](int style) {
    const bool unicode = sheet && sheet->TextStyleUnicode(style);
    item.StyleNo = style;
    item.ItemOptions = static_cast<uint8_t>(unicode ? (oldOptions | zvioUnicodeText) : (oldOptions & ~zvioUnicodeText));
    r = {style, item.ItemOptions, doc.UnicodeToItemTextAt(index, text)};
    // An 8-bit style is tested by a round trip: the encoded text is decoded again, and a
    // difference means that characters were lost.
    return unicode || doc.DecodeItemText(index, r.Raw) == text;
  };
  if (!in(styleNo)) {
    const int twin = ZVUnicodeTextStyle(doc, styleNo);
    if (twin >= 0) in(twin);
  }
  // The item is only borrowed for the trial; storing the result is left to the caller.
  item.StyleNo = oldStyle;
  item.ItemOptions = oldOptions;
  return r;
}

bool ZVApplyStyleOpToAll(TCustomZVData& doc, int kind, int value) {
  if (!ZVStyleOpAccepts(doc, kind, value)) return false;
  bool changed = false;
  if (ZVStyleOpIsPara(kind)) {
    // The pair works as a cache. For a paragraph of five items in style 2 the new style is worked
    // out once, and the other four items reuse it because their ParaNo still equals from.
    int from = -1, to = -1; // the last paragraph's old and new style
    for (int i = 0; i < doc.ItemCount(); ++i) {
      TCustomZVItemInfo* item = doc.ItemObjectAt(i);
      if (i == 0 || item->IsParagraphStart() || item->ParaNo != from) {
        from = item->ParaNo;
        // A negative paragraph number is no style and stays as it is.
        to = from < 0 ? from : ZVStyleOpParaStyle(doc, kind, value, from);
      }
      if (item->ParaNo != to) {
        item->ParaNo = to;
        changed = true;
      }
    }
    return changed;
  }
  for (int i = 0; i < doc.ItemCount(); ++i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (!item->IsTextItem()) {
      // Tabs and labels convert the text style they draw with.
      if (kind == zvsokTextConversion) {
        const int before = item->GetAssociatedTextStyleNo();
        item->ApplyStyleConversion(&doc, i, value, false);
        changed |= item->GetAssociatedTextStyleNo() != before;
      }
      continue;
    }
    const int style = ZVStyleOpTextStyle(doc, kind, value, item->StyleNo, item->ParaNo);
    if (style == item->StyleNo) continue;
    TZVRestyledText r = ZVRestyleText(doc, i, style);
    // The Unicode twin may be the style the item already has: an item in style 4, the twin of 2,
    // that is asked to take 2 gets 4 back if its text does not fit. Nothing changed then.
    if (r.StyleNo == item->StyleNo) continue;
    item->StyleNo = r.StyleNo;
    item->ItemOptions = r.Options;
    doc.Items().SetItem(i, std::move(r.Raw));
    changed = true;
  }
  return changed;
}

} // namespace qzr
