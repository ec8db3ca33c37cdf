#include "document/zvf/ZVFBlocks.h"

#include "document/style/ZVBack.h"
#include "document/model/ZVDocParams.h"
#include "document/base/ZVFMisc.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"
#include "platform/CodePages.h"
#include "platform/ComponentStream.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace qzr {

namespace {

inline constexpr char16_t SInvalidZVFFormat[] = u"Invalid ZVF format";
inline constexpr uint8_t kCollectionValue = 14; // the component stream's collection value code

void AddWarning(TCustomZVData& doc, uint16_t bits) { doc.SetLoadWarnings(static_cast<uint16_t>(doc.GetLoadWarnings() | bits)); }

int32_t TakeI32(TStream& stream) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return GetI32(std::span<const uint8_t>(b, 4), 0);
}

void WriteI32(TStream& stream, int32_t v) {
  uint8_t b[4];
  qzr::PutI32(std::span<uint8_t>(b, 4), 0, v);
  stream.WriteBuffer(b, 4);
}

// Header and body of a block must both follow this one answer: the header says SaveMode 2 or 0,
// and the reader picks the decoding of the body from that number alone.
bool IsBinary(TCustomZVData& doc) { return doc.GetZVFOptionFlags() & zvfoSaveBinary; }

// A block body: the raw bytes of a sized block (SaveMode 2), else the decoded hexadecimal line.
bool BlockBody(const TZVFReadContext& ctx, std::string_view line, AnsiString& body) {
  // The length in front of a sized block was already taken off when the reader cut the line, so
  // the line is the payload alone.
  if (ctx.H.SaveMode == 2) {
    body.assign(line);
    return true;
  }
  return ZVFHexToBytes(line, body);
}

// Maps a list number read from the stream through the list style map of the read, when there is one.
void MapListNo(const TZVFReadContext& ctx, int32_t& listNo) {
  // Numbers outside the map stay as they are: -1 passes through, and with a map of 3 entries a 5
  // stays 5. Only an inserting read makes this map, while the callers here act only on a load, so
  // it matters for a document loaded inside an insertion, which shares the outer read's state.
  const TZVIntegerList* map = ctx.Shared->ListStyleMap.get();
  if (map && listNo >= 0 && listNo < map->Count()) listNo = map->Get(listNo);
}

// Reads a collection body into coll; an unreadable property only adds a warning.
bool ReadCollectionBody(TCustomZVData& doc, std::string_view body, TCollection& coll) {
  // An empty body counts as read: coll stays as the caller made it.
  if (body.empty()) return true;
  // The code is only looked at here; the reader below is given the body from this same byte on.
  if (uint8_t(body[0]) != kCollectionValue) return false;
  TReader reader(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  reader.OnError = [&doc](const UnicodeString&) {
    AddWarning(doc, zvlwUnknownStyleProperties);
    return true;
  };
  reader.ReadCollection(coll);
  return true;
}

// --- style templates of read styles ---

struct TTemplateRemap {
  const TZVFReadContext& Ctx;
  TZVStyle& Sheet;
  // Template references are carried over only when text and paragraph styles are both merged. With
  // either in another mode, Para and Text clear the references on an insertion and leave them
  // untouched on a load.
  bool Active() const {
    TCustomZVData& d = *Ctx.Doc;
    return d.UsesStyleTemplates() && d.GetTextStyleReadMode() == zvf_sInsertMerge &&
           d.GetParaStyleReadMode() == zvf_sInsertMerge;
  }
  bool IgnoreSource() const { return Ctx.Doc->GetStyleTemplateInsertMode() == zvstimIgnoreSourceStyleTemplates; }
  // Never true on a load, so loaded styles keep the formatting they were read with.
  bool UseTarget() const {
    return !Ctx.Loading && Ctx.Doc->GetStyleTemplateInsertMode() == zvstimUseTargetFormatting;
  }
  // Null when the stream brought no templates or does not know the id; ForPara then falls back to
  // Normal, and ForText to no template.
  const TZVStyleTemplate* Source(TZVStyleTemplateId id) const {
    return Ctx.H.Templates ? Ctx.H.Templates->FindById(id) : nullptr;
  }
  // An id has meaning only in the collection it came from, so it is turned into a name through the
  // stream's templates and looked up by that name in the sheet. If the stream's template 7 is
  // called "Body", the result is the sheet's own "Body", whatever its id, or Normal when there is
  // none. The source is handed back as well, because the caller needs both sides.
  const TZVStyleTemplate* ForPara(TZVStyleTemplateId id, const TZVStyleTemplate*& source) const {
    TZVStyleTemplateCollection* own = Sheet.StyleTemplates();
    source = nullptr;
    if (Ctx.Loading || !IgnoreSource()) {
      source = Source(id);
      const TZVStyleTemplate* target = source && own ? own->FindByName(source->Name()) : nullptr;
      return target ? target : own ? own->NormalStyleTemplate() : nullptr;
    }
    return own ? own->NormalStyleTemplate() : nullptr;
  }
  // Unlike ForPara this has no fallback to Normal: a text style without a match gets no text
  // template. When the source templates are ignored, only a hyperlink style gets one, found by
  // name.
  const TZVStyleTemplate* ForText(bool hyperlink, TZVStyleTemplateId id, const TZVStyleTemplate*& source) const {
    TZVStyleTemplateCollection* own = Sheet.StyleTemplates();
    source = nullptr;
    if (!IgnoreSource()) {
      source = Source(id);
      return source && own ? own->FindByName(source->Name()) : nullptr;
    }
    return hyperlink && own ? own->FindByName(u"Hyperlink") : nullptr;
  }

  void Para(TParaInfos& styles) const {
    const bool active = Active();
    // On a load the ids stay as read; on an insertion they would point into a foreign collection,
    // so the loop sets them to -1.
    if (!active && Ctx.Loading) return;
    for (int i = 0; i < styles.Count(); ++i) {
      auto* style = static_cast<TParaInfo*>(styles.Style(i));
      if (!active) {
        style->StyleTemplateId = -1;
        continue;
      }
      const TZVStyleTemplate* source = nullptr;
      const TZVStyleTemplate* target = ForPara(style->StyleTemplateId, source);
      style->StyleTemplateId = target ? target->Id() : -1;
      if (UseTarget()) {
        // The first call has to see the style as it was read, before the target template is
        // applied to it.
        TZVStyleTemplate::UpdateModifiedParaProps(source, *style);
        TZVStyleTemplate::ApplyToParaInfo(target, *style);
      }
    }
  }

  void Text(TFontInfos& styles) const {
    const bool active = Active();
    if (!active && Ctx.Loading) return;
    for (int i = 0; i < styles.Count(); ++i) {
      auto* style = static_cast<TFontInfo*>(styles.Style(i));
      if (!active) {
        style->StyleTemplateId = -1;
        style->ParaStyleTemplateId = -1;
        continue;
      }
      const TZVStyleTemplate* paraSource = nullptr;
      const TZVStyleTemplate* textSource = nullptr;
      const TZVStyleTemplate* paraTarget = ForPara(style->ParaStyleTemplateId, paraSource);
      const TZVStyleTemplate* textTarget = ForText(style->Jump, style->StyleTemplateId, textSource);
      // A text template equal to the paragraph template is kept only in the paragraph role. With
      // both resolving to template 3, the style ends with StyleTemplateId -1 and
      // ParaStyleTemplateId 3.
      if (textTarget == paraTarget) textTarget = nullptr;
      style->StyleTemplateId = textTarget ? textTarget->Id() : -1;
      style->ParaStyleTemplateId = paraTarget ? paraTarget->Id() : -1;
      if (UseTarget() && (textTarget || paraTarget)) {
        TZVStyleTemplate::UpdateModifiedTextProps(textSource, *style, paraSource);
        ApplyStyleTemplatesToFontInfo(textTarget, *style, paraTarget);
      }
    }
  }
};

// Puts a read collection into the sheet: replaces it when loading, merges it through a new map when
// inserting; a second block of a kind finds its map made and is dropped.
void ApplyStylesBlock(TZVFReadContext& ctx, TCustomZVInfos& sheetColl, const TCustomZVInfos& readColl,
                      std::unique_ptr<TZVIntegerList>& map, TZVFReaderStyleMode mode) {
  // The map may also come from an enclosing read, since nested reads share the maps; the block is
  // dropped then too. An empty collection makes no map, so a later block of the same kind can
  // still be merged.
  if (readColl.Count() == 0 || mode == zvf_sIgnore || map) return;
  if (ctx.Loading) {
    auto* lists = dynamic_cast<TZVListInfos*>(&sheetColl);
    const bool keep = lists && lists->AssignListIds;
    if (lists) lists->AssignListIds = true; // a loaded list keeps the identity its markers were numbered by
    sheetColl.Assign(readColl);
    if (lists) lists->AssignListIds = keep;
    return;
  }
  // The map exists before the merge because MergeStyles fills it. For text styles the text style
  // map passed along is this very map; for the other kinds it is the finished one, or null if no
  // text styles were merged earlier in the stream.
  map = std::make_unique<TZVIntegerList>();
  sheetColl.MergeStyles(readColl, mode == zvf_sInsertMap ? 1 : 0, *map, ctx.Shared->TextStyleMap.get(), ctx.Doc);
}

// Decodes the body into a free-standing collection, brings it to the sheet's units, corrects its
// template references and only then hands it to ApplyStylesBlock, so a body that fails to decode
// leaves the sheet's collections as they were.
bool ReadStylesBlock(TZVFReadContext& ctx, std::string_view line) {
  TCustomZVData& doc = *ctx.Doc;
  auto* sheet = dynamic_cast<TZVStyle*>(doc.GetStyleSheet());
  const int kind = ctx.H.BlockKind;
  AnsiString body;
  if (!BlockBody(ctx, line, body)) return false;
  // Without a full style sheet there is nowhere to put the styles: the block is only checked for
  // its value code and dropped.
  if (!sheet) return body.empty() || uint8_t(body[0]) == kCollectionValue;
  if (kind != 4) {
    // A load may switch the sheet to the stream's units if the option allows it; otherwise the
    // collection is converted further down. With a stream in twips and a sheet in pixels, the
    // first way leaves a sheet in twips and no warning, the second a sheet in pixels and a
    // warning. The warning test comes second so that it sees the outcome.
    if (ctx.Loading && sheet->Units() != ctx.Shared->StreamUnits && (doc.GetZVFOptionFlags() & zvfoCanChangeUnits))
      sheet->ConvertToUnits(ctx.Shared->StreamUnits);
    if (sheet->Units() != ctx.Shared->StreamUnits) AddWarning(doc, zvlwConvertedUnits);
  }
  // List styles have no mode of their own and follow the one for paragraph styles.
  const TZVFReaderStyleMode mode = kind == 1 ? doc.GetTextStyleReadMode() : doc.GetParaStyleReadMode();
  std::unique_ptr<TCustomZVInfos> read;
  if (kind == 1)
    read = std::make_unique<TFontInfos>(nullptr);
  else if (kind == 2)
    read = std::make_unique<TParaInfos>(nullptr);
  else
    read = std::make_unique<TZVListInfos>(nullptr);
  if (mode != zvf_sIgnore) {
    // The sheet's default is put back right after the read and before the failure return, so
    // reading a collection cannot leave it changed.
    const bool unicodeDefault = sheet->UnicodeDefault;
    const bool ok = ReadCollectionBody(doc, body, *read);
    sheet->UnicodeDefault = unicodeDefault;
    if (!ok) return false;
    // A free-standing collection converts between the two units by the class rules.
    if (sheet->Units() != ctx.Shared->StreamUnits) read->ConvertUnits(sheet->Units());
  }
  const TTemplateRemap remap{ctx, *sheet};
  // A load that has templates at hand keeps the ids as they were read. Without templates the remap
  // finds no source, and active paragraph references fall back to the sheet's Normal template.
  const bool fixTemplates = !ctx.Loading || !ctx.H.Templates;
  if (kind == 1) {
    if (fixTemplates) remap.Text(static_cast<TFontInfos&>(*read));
    ApplyStylesBlock(ctx, *sheet->TextStyles(), *read, ctx.Shared->TextStyleMap, mode);
  } else if (kind == 2) {
    if (fixTemplates) remap.Para(static_cast<TParaInfos&>(*read));
    ApplyStylesBlock(ctx, *sheet->ParaStyles(), *read, ctx.Shared->ParaStyleMap, mode);
  } else {
    ApplyStylesBlock(ctx, *sheet->ListStyles(), *read, ctx.Shared->ListStyleMap, mode);
  }
  return true;
}

// Must come before the style blocks, which resolve their template ids through the collection left
// in ctx.H. When templates are not in use or are to be ignored, the block is passed over as a
// success.
bool ReadStyleTemplatesBlock(TZVFReadContext& ctx, std::string_view line) {
  TCustomZVData& doc = *ctx.Doc;
  auto* sheet = dynamic_cast<TZVStyle*>(doc.GetStyleSheet());
  if (!sheet || !doc.UsesStyleTemplates() || doc.GetTextStyleReadMode() != zvf_sInsertMerge ||
      doc.GetParaStyleReadMode() != zvf_sInsertMerge ||
      doc.GetStyleTemplateInsertMode() == zvstimIgnoreSourceStyleTemplates)
    return true;
  // Templates are present already when an earlier block was read or the caller passed a collection
  // in; a further block then fails the read.
  if (ctx.H.Templates) return false;
  AnsiString body;
  if (!BlockBody(ctx, line, body)) return false;
  // OwnTemplates holds the collection for as long as the read context lives; Templates is a plain
  // pointer that may also refer to a caller's collection.
  ctx.H.OwnTemplates = std::make_unique<TZVStyleTemplateCollection>(nullptr);
  ctx.H.Templates = ctx.H.OwnTemplates.get();
  if (ctx.Loading) sheet->OwnStyleTemplates()->Clear();
  if (!ReadCollectionBody(doc, body, *ctx.H.Templates)) return false;
  if (sheet->Units() != ctx.Shared->StreamUnits) ctx.H.Templates->ConvertToDifferentUnits(sheet->Units());
  ctx.H.Templates->UpdateReferences();
  // A load makes the sheet's own collection a copy of the stream's, while an insertion only adds
  // to what the sheet uses. Either way the names must be in the sheet before styles are matched
  // against them.
  if (ctx.Loading)
    sheet->OwnStyleTemplates()->AssignTemplates(*ctx.H.Templates, true);
  else
    sheet->StyleTemplates()->AddMissingFrom(*ctx.H.Templates, nullptr);
  return true;
}

// Fills only sub-documents the document already has: a name it does not know, or an entry without
// data, is passed over and the read goes on.
bool ReadNamedSubDoc(TZVFReadContext& ctx, std::string_view line) {
  TCustomZVData& doc = *ctx.Doc;
  TZVNamedSubDocList* subDocs = doc.GetNamedSubDocs();
  if (!ctx.Loading || !subDocs) return true;
  const UnicodeString name = ZVFDecodeString(ctx.H.ItemName, ctx.H.Utf8Strings);
  TCustomZVData* target = nullptr;
  for (TZVNamedSubDoc& sub : *subDocs)
    if (sub.Name == name && sub.Data) {
      target = sub.Data;
      break;
    }
  // Only hexadecimal (0) and sized binary (2) bodies are understood; any other mode is skipped
  // without failing.
  if (!target || (ctx.H.SaveMode != 0 && ctx.H.SaveMode != 2)) return true;
  AnsiString body;
  if (!BlockBody(ctx, line, body)) return false;
  TMemoryStream ms;
  if (!body.empty()) ms.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  // Back to the start, since a load reads from the stream's current position.
  ms.SetPosition(0);
  // Receives the sub-document's background colour, which nobody uses, so it cannot overwrite the
  // colour of the outer document.
  TColor color = clNone;
  // The sub-document's own result is not the stream's: what it could not read, it leaves out.
  ZVFLoadStream(*target, ms, color, ctx.H.Templates, nullptr, nullptr);
  return true;
}

bool ReadLayout(TZVFReadContext& ctx, std::string_view line) {
  TCustomZVData& doc = *ctx.Doc;
  if (!ctx.Loading || !ctx.Layout || !(doc.GetZVFOptionFlags() & zvfoLoadLayout)) return true;
  // A binary body that does not fit raises, and ZVFParseStream catches it; malformed hexadecimal
  // returns False. Both end the read as failed.
  if (ctx.H.SaveMode == 2)
    ctx.Layout->ReadFromBinary(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  else if (!ctx.Layout->ReadFromHex(line))
    return false;
  // StartListNo has a use only when the text starts in the middle of a paragraph, so it is mapped
  // only then.
  if (ctx.Layout->StartsInsideParagraph && ctx.Layout->StartListNo >= 0) MapListNo(ctx, ctx.Layout->StartListNo);
  return true;
}

bool ReadMarkerState(TZVFReadContext& ctx, std::string_view line) {
  TCustomZVData& doc = *ctx.Doc;
  TZVMarkerList* list = doc.GetPrevMarkerList();
  if (!list || !ctx.Loading || !(doc.GetZVFOptionFlags() & zvfoLoadLayout)) return true;
  if (ctx.H.SaveMode == 2)
    LoadMarkersFromBytes(*list, line, &doc);
  else if (!LoadMarkersFromHex(*list, line, &doc))
    return false;
  // The markers carry the stream's list numbers and must be moved to the sheet's numbers like
  // those of the items.
  for (int i = 0; i < list->Count(); ++i) MapListNo(ctx, list->Get(i)->ListIndex);
  return true;
}

// Entries are appended one by one without clearing first: ZVFParseStream empties the property list
// at the start of a load, and ZVFBeginBlock resets the parameters.
void ReadPropertyOrParamLine(TZVFReadContext& ctx, std::string_view line) {
  TCustomZVData& doc = *ctx.Doc;
  if (!ctx.Loading || !(doc.GetZVFOptionFlags() & zvfoLoadDocProperties)) return;
  if (ctx.H.BlockKind == 5) {
    if (TZVDocPropertyList* list = doc.GetDocPropertyList()) list->push_back(ZVFDecodeString(line, ctx.H.Utf8Strings));
  } else if (ctx.H.BlockKind == 7) {
    if (TZVDocParameters* params = doc.GetDocParameters(true)) params->ReadDocParamLine(line, ctx.H.Utf8Strings);
  }
}

} // namespace

// --- TZVLayoutInfo ----------------------------------------------------------------------------------

void TZVLayoutInfo::ReadFromStream(TStream& stream, bool withTotal) {
  // The total repeats the length of the whole body and is read only to get past it.
  if (withTotal) TakeI32(stream);
  const int32_t version = TakeI32(stream);
  int32_t size = TakeI32(stream);
  // The size comes from the file: it must stay inside the block.
  if (size < 0 || size > stream.GetSize() - stream.GetPosition()) throw EZevoVeveError(SInvalidZVFFormat);
  if (version == 0) {
    // Six margins and widths of 4 bytes and the BiDiMode byte make 25.
    if (size < 25) throw EZevoVeveError(SInvalidZVFFormat);
    LeftMargin = TakeI32(stream);
    RightMargin = TakeI32(stream);
    TopMargin = TakeI32(stream);
    BottomMargin = TakeI32(stream);
    MinTextWidth = TakeI32(stream);
    MaxTextWidth = TakeI32(stream);
    stream.ReadBuffer(&BiDiMode, 1);
    size -= 25;
  }
  // The paragraph state is four numbers of 4 bytes, written only when needed. A size of 41 leaves
  // 16 here and the state is read; a size of 25 leaves 0 and the fields keep their values.
  if (size > 15) {
    StartsInsideParagraph = TakeI32(stream);
    EndsInsideParagraph = TakeI32(stream);
    StartListNo = TakeI32(stream);
    StartListLevel = TakeI32(stream);
    size -= 16;
  }
  // Whatever is left of the body is passed over, so the stream ends up right behind the block.
  stream.Seek(size, soCurrent);
  WasRead = true;
}

bool TZVLayoutInfo::ReadFromHex(std::string_view text) {
  TMemoryStream ms;
  // Decoding comes first, so malformed text returns before a field or WasRead has changed.
  if (!ZVFHexToStream(text, ms)) return false;
  ms.SetPosition(0);
  ReadFromStream(ms, false);
  return true;
}

void TZVLayoutInfo::ReadFromBinary(std::span<const uint8_t> bytes) {
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  ReadFromStream(ms, false);
}

void TZVLayoutInfo::WriteToStream(TStream& stream, bool withTotal, bool subDocument) const {
  const bool inside = StartsInsideParagraph || EndsInsideParagraph;
  // A main document broken inside a paragraph takes 25 + 16 = 41 bytes, a sub-document in the same
  // state 16, and one with whole paragraphs 0. The fields below must be written in the order
  // ReadFromStream takes them.
  const int32_t size = (subDocument ? 0 : 25) + (inside ? 16 : 0);
  // The 8 covers the version and size numbers. This total also serves as the length prefix of the
  // sized block: the reader's line cutter takes it off, which is why ReadFromBinary asks for no
  // total.
  if (withTotal) WriteI32(stream, 8 + size);
  WriteI32(stream, subDocument ? 1 : 0);
  WriteI32(stream, size);
  if (!subDocument) {
    for (int32_t v : {LeftMargin, RightMargin, TopMargin, BottomMargin, MinTextWidth, MaxTextWidth}) WriteI32(stream, v);
    stream.WriteBuffer(&BiDiMode, 1);
  }
  if (inside)
    for (int32_t v : {StartsInsideParagraph, EndsInsideParagraph, StartListNo, StartListLevel}) WriteI32(stream, v);
}

void TZVLayoutInfo::WriteAsHexLine(TStream& stream, bool subDocument) const {
  TMemoryStream ms;
  // No total is needed in hexadecimal, where the line's end bounds the body.
  WriteToStream(ms, false, subDocument);
  WriteLineToStream(stream, ZVFStreamToHex(ms));
}

// --- reader side ------------------------------------------------------------------------------------

void ZVFBeginBlock(TZVFReadContext& ctx) {
  // Done at the header rather than at the first line, because a document without parameters writes
  // a block of 0 lines, and that block must still clear the old ones.
  if (ctx.H.BlockKind == 7 && ctx.Loading && (ctx.Doc->GetZVFOptionFlags() & zvfoLoadDocProperties))
    if (TZVDocParameters* params = ctx.Doc->GetDocParameters(false)) params->ResetDocParams();
}

bool ZVFReadBlockLine(TZVFReadContext& ctx, std::string_view line) {
  const int kind = ctx.H.BlockKind;
  const int index = ctx.H.LineIndex;
  if (index == 0) {
    if (kind == 9) {
      int32_t units = 0;
      std::string_view p = line;
      // The line has to be one whole number and one of the two known units; anything after the
      // number fails the read.
      if (!ZVFTakeInteger(p, units) || !p.empty() || (units != zvstuPixels && units != zvstuTwips)) return false;
      ctx.Shared->StreamUnits = static_cast<TZVStyleUnits>(units);
    } else if (kind == 5 || kind == 7) {
      ReadPropertyOrParamLine(ctx, line);
    } else if (kind == 8 && ctx.Loading && (ctx.Doc->GetZVFOptionFlags() & zvfoLoadDocProperties)) {
      // Kept only when a load takes the document properties. Otherwise the name stays empty from
      // the header on, and ReadNamedSubDoc matches only an entry whose name is empty.
      ctx.H.ItemName.assign(line);
    }
    // The mode applies from the end of this line: its CR LF is passed over, and the next line is
    // then cut by its length prefix, since binary bytes may contain line breaks.
    if (ctx.H.SaveMode == 2 && ctx.H.LineCount > 1) ctx.LineMode = 1;
    return true;
  }
  if (kind == 5 || kind == 7) {
    ReadPropertyOrParamLine(ctx, line);
    return true;
  }
  if (index != 1) return true;
  switch (kind) {
  case 1:
  case 2:
  case 4: return ReadStylesBlock(ctx, line);
  case 3: return ReadLayout(ctx, line);
  case 6: return ReadMarkerState(ctx, line);
  case 8: return ReadNamedSubDoc(ctx, line);
  case 10: return ReadStyleTemplatesBlock(ctx, line);
  // A kind not known here is passed over instead of failing the read.
  default: return true;
  }
}

bool ZVFReadBackgroundLine(TZVFReadContext& ctx, std::string_view line) {
  TCustomZVData& doc = *ctx.Doc;
  if (ctx.H.LineIndex == 0) {
    ctx.H.ItemName.assign(line);
    if (ctx.H.SaveMode == 2 && ctx.H.LineCount > 1) ctx.LineMode = 1;
    return true;
  }
  if (ctx.H.LineIndex != 1 || !(doc.GetZVFOptionFlags() & zvfoLoadBack)) return true;
  // Only a load puts the picture into the document's background; an insertion reads it and drops it.
  const UnicodeString className = AnsiToUnicode(ctx.H.ItemName);
  std::unique_ptr<TGraphic> picture;
  // An unregistered class falls back to a bitmap, and if that cannot be made either, the picture
  // is left out and the read goes on.
  if (IsGraphicClassRegistered(className)) picture = CreateGraphicByClassName(className);
  if (!picture) picture = CreateGraphicByClassName(u"TBitmap");
  if (!picture) return true;
  if (ctx.H.SaveMode == 2)
    ZVFLoadPictureBytes(line, *picture);
  else if (!ZVFLoadPictureHex(line, *picture))
    return false;
  // The background takes the picture over. Its style was set and its former picture dropped when
  // the header was parsed.
  if (ctx.Loading && ctx.Background) ctx.Background->Image = std::move(picture);
  return true;
}

// --- writer side ------------------------------------------------------------------------------------

void ZVFWriteBlockHeader(TStream& stream, int lineCount, int saveMode, int kind) {
  // The fields follow the order ParseHeaderLine takes them in: record type, line count, paragraph,
  // options, save mode, tag, kind. A binary layout block begins "-9 2 0 0 2 0 3".
  WriteLineToStream(stream, "-9 " + std::to_string(lineCount) + " 0 0 " + std::to_string(saveMode) + " 0 " +
                                std::to_string(kind));
}

void ZVFWriteUnitsBlock(TCustomZVData& doc, TStream& stream) {
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  // Only twips are announced, so the stream of a sheet in pixels carries no units block. The block
  // has to precede the styles, which compare against the units known so far.
  if (!sheet || sheet->Units() != zvstuTwips) return;
  ZVFWriteBlockHeader(stream, 1, 0, 9);
  WriteLineToStream(stream, "1");
}

void ZVFWriteBackground(TCustomZVData& doc, TStream& stream, const TZVBackground* background, TColor color) {
  if (!background) return;
  const TGraphic* picture = background->GetGraphic();
  const int style = background->Style;
  const int32_t c = static_cast<int32_t>(color);
  // Without a picture the record has 0 lines but still carries style and colour; on loading, such
  // a header alone clears the former picture.
  if (!picture || picture->GetEmpty() || background->Style == bsNoBitmap) {
    WriteLineToStream(stream, "-7 0 -1 0 0 0 " + std::to_string(style) + " " + std::to_string(c));
    return;
  }
  const bool binary = IsBinary(doc);
  WriteLineToStream(stream, "-7 2 0 0 " + std::to_string(binary ? 2 : 0) + " 0 " + std::to_string(style) + " " +
                                std::to_string(c));
  WriteLineToStream(stream, UnicodeToAnsi(picture->ClassName()));
  if (binary)
    ZVFWriteSizedPicture(stream, *picture);
  else
    WriteLineToStream(stream, ZVFPictureToHex(*picture));
}

void ZVFWriteStylesBlock(TCustomZVData& doc, TStream& stream, int kind) {
  auto* sheet = dynamic_cast<TZVStyle*>(doc.GetStyleSheet());
  if (!sheet) return;
  // Any kind other than 1, 2 and 4 gives the style templates, whose block kind on the reader's
  // side is 10.
  const TCollection* coll = kind == 1   ? static_cast<const TCollection*>(sheet->TextStyles())
                            : kind == 2 ? sheet->ParaStyles()
                            : kind == 4 ? static_cast<const TCollection*>(sheet->ListStyles())
                                        : static_cast<const TCollection*>(sheet->StyleTemplates());
  if (!coll) return;
  const bool binary = IsBinary(doc);
  ZVFWriteBlockHeader(stream, 2, binary ? 2 : 0, kind);
  WriteLineToStream(stream, UnicodeToAnsi(sheet->Name()));
  const TZVFOptions opts = doc.GetZVFOptionFlags();
  // Template ids are kept only if templates are in use and both text and paragraph styles are
  // saved; otherwise the writer leaves them out.
  const bool keepIds = (opts & zvfoSaveTextStyles) && (opts & zvfoSaveParaStyles) && doc.UsesStyleTemplates();
  const bool omitted = sheet->OmitTemplateIds;
  // Puts the sheet's setting back on every way out, including an exception from the writer.
  struct TRestore {
    TZVStyle& S;
    bool V;
    ~TRestore() { S.OmitTemplateIds = V; }
  } restore{*sheet, omitted};
  if (!keepIds) sheet->OmitTemplateIds = true;
  // The body is built in memory first because its length must stand in front of it in the binary
  // form.
  Bytes body;
  TWriter writer(body);
  writer.WriteCollection(*coll);
  if (binary) {
    WriteI32(stream, CheckedCast<int32_t>(body.size()));
    if (!body.empty()) stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  } else {
    WriteLineToStream(stream, ZVFBytesToHex(std::span<const uint8_t>(body)));
  }
}

void ZVFWriteDocPropertiesBlock(TCustomZVData& doc, TStream& stream) {
  TZVDocPropertyList* list = doc.GetOutermostData()->GetDocPropertyList();
  if (!list || list->empty()) return;
  // The line count must equal the number of lines that follow, or the reader would take the next
  // header for a property.
  ZVFWriteBlockHeader(stream, static_cast<int>(list->size()), 0, 5);
  for (const UnicodeString& line : *list) WriteLineToStream(stream, ZVFEncodeString(line));
}

void ZVFWriteDocParamsBlock(TCustomZVData& doc, TStream& stream) {
  TZVDocParameters* params = doc.GetDocParameters(false);
  // Written even when there are no parameters, so that loading the stream resets those of the
  // target.
  ZVFWriteBlockHeader(stream, params ? params->CountDocParamLines() : 0, 0, 7);
  if (params) params->SaveDocParamsZVF(stream);
}

void ZVFWriteMarkerStateBlock(TCustomZVData& doc, TStream& stream, int firstItem) {
  // A part that starts at item 0 has no earlier list state to carry, so nothing is written for it.
  if (firstItem <= 0 || firstItem > doc.CountItems()) return;
  auto* marker = dynamic_cast<TZVMarkerItemInfo*>(doc.FindPrevMarker(firstItem - 1));
  TZVMarkerList* list = doc.GetMarkerList(false);
  // The state is the run of markers up to and including the last one before the part: with that
  // marker at index 2, the first 3 are saved.
  const int b = marker ? MarkerListIndexOf(marker, list) : -1;
  if (b < 0) return;
  const bool binary = IsBinary(doc);
  ZVFWriteBlockHeader(stream, 2, binary ? 2 : 0, 6);
  WriteLineToStream(stream, "");
  if (binary)
    SaveMarkersBinary(*list, stream, b + 1, true);
  else
    SaveMarkersHex(*list, stream, b + 1);
}

void ZVFWriteNamedSubDocs(TCustomZVData& doc, TStream& stream) {
  TZVNamedSubDocList* subDocs = doc.GetNamedSubDocs();
  if (!subDocs) return;
  const bool binary = IsBinary(doc);
  for (const TZVNamedSubDoc& sub : *subDocs) {
    ZVFWriteBlockHeader(stream, 2, binary ? 2 : 0, 8);
    WriteLineToStream(stream, ZVFEncodeString(sub.Name));
    TMemoryStream ms;
    // An entry without data is written with an empty body; a sub-document that fails to write
    // raises, so the whole save fails instead of leaving it out.
    if (sub.Data && !ZVFWriteSubDocument(*sub.Data, ms, true)) throw EWriteError(SWriteError);
    if (binary)
      ZVFWriteSizedStream(ms, stream);
    else
      WriteLineToStream(stream, ZVFStreamToHex(ms));
  }
}

void ZVFWriteLayoutBlock(TCustomZVData& doc, TStream& stream, const TZVLayoutInfo& layout) {
  const bool binary = IsBinary(doc);
  // A document whose top is another one is a sub-document, and its layout leaves out margins,
  // widths and BiDiMode.
  const bool sub = doc.GetTopData() != &doc;
  ZVFWriteBlockHeader(stream, 2, binary ? 2 : 0, 3);
  WriteLineToStream(stream, "");
  if (binary)
    layout.WriteToStream(stream, true, sub);
  else
    layout.WriteAsHexLine(stream, sub);
}

} // namespace qzr
