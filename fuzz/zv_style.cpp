// Fuzz target of the style sheet: style blocks are untrusted. The first byte chooses an error handler
// (bit 0) and what the rest is read as (bits 1-3): a whole sheet when it starts with "TPF0", else one of
// the text, paragraph, list or template collections. Whatever was read then goes through every writer
// (CSS sheet and declarations, RTF, DocX, HTML list tags), the template machinery, the unit conversions,
// the merges, the INI forms, the stream writer, painting on a recording canvas and the marking of the
// styles in use: all must end, without a crash, an overflow or a hang.
#include "document/style/ZVStyle.h"

#include "document/model/CZVData.h"
#include "document/graphics/ZVRecordingCanvas.h"

#include <cstddef>
#include <cstdint>

using namespace qzr;

namespace {

class TTables : public TCustomZVRTFTables {
public:
  int IndexOfColor(TColor) override { return 1; }
};

void Exercise(TZVStyle& s) {
  TMemoryStream out;
  TTables tables;
  for (uint8_t options : {0x00, 0x01 | 0x02, 0x04 | 0x08 | 0x10, 0x20 | 0x01})
    try {
      s.WriteStyleSheetCss(out, options);
    } catch (const Exception&) {
    }
  TFontInfos& text = *s.TextStyles();
  for (int i = -1; i <= text.Count(); ++i) {
    TFontInfo* f = text.GetItem(i);
    f->WriteRtfCodes(out, tables, &s, i & 1);
    f->WriteDocxRunProps(AllTextProperties);
    f->WriteCssProps(out, text.GetItem(0), f->Jump, true, false);
    (void)f->SimilarityValue(*text.GetItem(0));
    // Painting with file values: sizes, scales, spacings and underline types from the block.
    TZVRecordingCanvas canvas;
    TZVApplyStyleArgs args;
    args.Measuring = i & 1;
    args.UseCollectionResolution = true;
    f->Apply(canvas, args);
    (void)f->MakeLogFont(canvas, i & 1, true, true);
    TZVDrawStyleTextArgs run;
    run.Width = 40;
    run.Height = 12;
    run.FillWidth = i & 1;
    run.DrawState = static_cast<uint16_t>(zvtsSpecialCharacters | ((i & 2) ? zvtsHover : 0));
    f->DrawStyleText(u"a b\u00A0c", canvas, run);
  }
  TZVDeleteUnusedStylesData used(true, true, true);
  s.MarkOwnStyles(used);
  s.MarkDependentStyles(used);
  TParaInfos& para = *s.ParaStyles();
  for (int i = -1; i <= para.Count(); ++i) {
    TParaInfo* p = para.GetItem(i);
    p->WriteRtfCodes(out, tables, s, "", 10);
    p->WriteDocxParaProps(s, 10, AllParagraphProperties, para.GetItem(0)->Tabs());
    p->WriteCssProps(out, para.GetItem(0), i & 1, true, false);
    (void)p->SimilarityValue(*para.GetItem(0));
    (void)s.FindTabStop(i, 100, nullptr, zvbdUnspecified, 5, 500, 3);
  }
  for (int i = 0; i < s.ListStyles()->Count(); ++i) {
    TZVListInfo* l = s.ListStyles()->GetItem(i);
    for (int k = 0; k < l->Levels()->Count(); ++k) {
      l->Levels()->Level(k)->WriteHtmlOpen(out, k & 1, nullptr, 0x2000, s);
      (void)l->Levels()->Level(k)->GetIndentCss(s);
    }
  }
  s.ApplyStyleTemplates();
  TZVStyleTemplateCollection& t = *s.StyleTemplates();
  for (int i = 0; i < t.Count() && i < 8; ++i) {
    (void)t.Template(i)->FindTabs();
    TFontInfo f(nullptr);
    t.ApplyToTextStyle(f);
    TParaInfo p(nullptr);
    t.ApplyToParaStyle(p);
    TZVStyleTemplate::ApplyToParaInfo(t.Template(i), p);
  }
  TMemIniFile ini;
  t.SaveToIni(ini, u"ST");
  TZVStyle fromIni;
  fromIni.StyleTemplates()->LoadFromIni(ini, u"ST");
  if (s.ListStyles()->Count() > 0) {
    s.ListStyles()->GetItem(0)->SaveToIni(ini, u"L", u"%s");
    TZVListInfo l(nullptr);
    l.LoadFromIni(ini, u"L", u"%s");
  }
  TZVStyle target;
  TZVIntegerList map, textMap;
  for (int mode = 0; mode < 3; ++mode) try {
      target.TextStyles()->MergeStyles(*s.TextStyles(), mode, textMap, nullptr);
      target.ParaStyles()->MergeStyles(*s.ParaStyles(), mode, map, &textMap);
      target.ListStyles()->MergeStyles(*s.ListStyles(), mode, map, nullptr);
    } catch (const EListError&) {
      // a reference beyond the incoming block
    }
  s.ConvertToUnits(s.Units() == zvstuTwips ? zvstuPixels : zvstuTwips);
  s.ConvertToUnits(static_cast<TZVStyleUnits>(3));
  Bytes again;
  TWriter w(again);
  w.WriteDescendent(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool withHandler = data[0] & 1;
  const int what = (data[0] >> 1) & 3;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  TZVStyle s;
  try {
    TReader reader(bytes);
    if (withHandler) reader.OnError = [](const UnicodeString&) { return true; };
    if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "TPF0")) {
      reader.ReadRootComponent(s);
    } else {
      TCollection* targets[] = {s.TextStyles(), s.ParaStyles(), s.ListStyles(), s.OwnStyleTemplates()};
      reader.ReadCollection(*targets[what]);
      if (what == 3) s.Loaded();
    }
  } catch (const Exception&) {
    return 0;
  }
  try {
    Exercise(s);
  } catch (const EZevoVeveError&) {
    // no free template id: the only error a read sheet may still raise
  }
  return 0;
}
