// The event log of the RTF reader (see ZVRTFEventLog.h).
#include "document/io/ZVRTFEventLog.h"

#include "platform/Classes.h"

#include <cstdio>

namespace qzr {

namespace {

// Turns the callbacks of an RTF reader into lines of text. The constructor hangs lambdas on the
// reader; each formats its arguments and passes them to Add, while the text and picture handlers
// also build FPlain. State reads the reader's current group state, so it has to be called inside
// the handler, before the reader moves on. Of shows the order of use: attach the log, read, add
// the result, join the lines. The lambdas keep the log's address and FReader is a reference, so
// the log must not move or die while the reader can still report.
std::string Escape8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Escape16(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    if (c < 0x20 || c >= 0x7F || c == u'"' || c == u'\\') {
      char buf[10];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Hex(TColor c) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<uint32_t>(c));
  return buf;
}

// Both arrays are indexed by the enum value a handler receives, so their order must follow the
// enums.
const char* const TableKinds[] = {"start", "end", "forcedend", "rowend", "cellend"};
const char* const Stages[] = {"starting", "running", "ending"};

} // namespace

TZVRTFEventLog::TZVRTFEventLog(TZVRTFReader& reader, TDetail detail, bool keywords, bool unicode)
    : FReader(reader), FDetail(detail) {
  auto pos = [](TZVRTFPosition p) { return std::to_string(static_cast<int>(p)); };
  // A break belongs to the text after it, so it is written in front, and is dropped while FPlain
  // is empty. Reports of "a", "" and "b", each as a new paragraph, give "a\n\nb".
  auto plainBreak = [this](TZVRTFPosition p) {
    if (p != rtf_ts_ContinuePara && !FPlain.empty()) FPlain += '\n';
  };
  // The handlers capture by copy because pos and plainBreak are locals that end with the
  // constructor.
  reader.OnNewText = [=, this](TZVRTFReader& r, const TZVAnsiString& text, TZVRTFPosition p) {
    Add("text " + pos(p) + " \"" + Escape8(text) + "\"" + State());
    plainBreak(p);
    // The log line keeps the raw bytes, but plain text needs them decoded, with the code page of
    // the font current at this moment.
    FPlain += Utf16ToUtf8(r.AnsiToUnicodeCP(text, r.CurrentCodePage()));
  };
  // Assigning this handler changes what is read: the reader gathers UTF-16 units of normal text
  // only when it is set.
  if (unicode)
    reader.OnNewUnicodeText = [=, this](TZVRTFReader&, const TZVUnicodeString& text, TZVRTFPosition p) {
      Add("utext " + pos(p) + " \"" + Escape16(text) + "\"" + State());
      plainBreak(p);
      FPlain += Utf16ToUtf8(text);
    };
  reader.OnNewPicture = [=, this](TZVRTFReader&, TZVRTFPicture* pict, std::unique_ptr<TGraphic>& graphic,
                                  TZVRTFPosition p, const UnicodeString& fileName, bool& inserted) {
    std::string line = "picture " + pos(p);
    if (pict)
      line += " kind=" + std::to_string(pict->Kind) + " pic=" + std::to_string(pict->Width) + "x" +
              std::to_string(pict->Height) + " size=" + std::to_string(pict->SizeW) + "x" +
              std::to_string(pict->SizeH) + " bytes=" + std::to_string(pict->Data.GetSize());
    line += graphic ? " graphic=" + Utf16ToUtf8(graphic->ClassName()) + ":" + std::to_string(graphic->GetWidth()) +
                          "x" + std::to_string(graphic->GetHeight())
                    : " graphic=none";
    if (!fileName.empty()) line += " file=\"" + Escape16(fileName) + "\"";
    Add(line + State());
    plainBreak(p);
    inserted = true;
  };
  reader.OnNewObject = [=, this](TZVRTFReader&, TZVRTFObject* obj, TZVRTFPosition p, bool& inserted) {
    Add("object " + pos(p) + " kind=" + std::to_string(obj->Kind) + " bytes=" + std::to_string(obj->Data.GetSize()) +
        " size=" + std::to_string(obj->Width) + "x" + std::to_string(obj->Height));
    inserted = false;
  };
  reader.OnNewSeq = [=, this](TZVRTFReader&, TZVRTFPosition p, const UnicodeString& name, TZVRTFSeqType type,
                              bool reset, int32_t startFrom) {
    Add("seq " + pos(p) + " \"" + Escape16(name) + "\" type=" + std::to_string(type) + " reset=" +
        std::to_string(reset) + " start=" + std::to_string(startFrom));
  };
  reader.OnImportPicture = [this](TZVRTFReader&, const UnicodeString& location, std::unique_ptr<TGraphic>&, bool&) {
    Add("import \"" + Escape16(location) + "\"");
  };
  // At a paragraph or line end the reader calls this before and after the flush, so one numbered
  // paragraph can log two marker lines.
  reader.OnUpdateMarker = [this](TZVRTFReader& r) {
    if (FDetail == Full && r.CurrentState().ParaProps.Numbering) {
      const TZVRTFMarkerProperties& m = *r.CurrentState().ParaProps.Numbering;
      Add("marker lvl=" + std::to_string(m.Level) + " type=" + std::to_string(m.ListType) + " f=" +
          std::to_string(m.FontIndex) + " sz=" + std::to_string(m.FontSize) + " cf=" + Hex(m.Color) +
          " before=\"" + Escape8(m.TextBefore) + "\" after=\"" + Escape8(m.TextAfter) + "\"");
    }
  };
  // The flag stays true, as DoTable preset it; false would stop the reader's loops that close open
  // tables.
  reader.OnTable = [this](TZVRTFReader&, TZVRTFTableEventKind kind, bool&) {
    Add(std::string("table ") + TableKinds[kind] + State());
  };
  reader.OnRequiredPageBreak = [this](TZVRTFReader&) { Add("pagebreak"); };
  reader.OnHeaderFooter = [this](TZVRTFReader&, TZVRTFHeaderFooterType type, bool starting, bool& supported) {
    Add("headerfooter " + std::to_string(type) + (starting ? " start" : " end"));
    // The reader presets false and skips the whole group if it stays so, which would leave the
    // header's text out of the log.
    supported = true;
  };
  // Without a handler here the reader skips notes, so their text would not be reported either.
  reader.OnNote = [=, this](TZVRTFReader&, TZVRTFNoteEventType what, TZVRTFPosition p) {
    Add("note " + std::to_string(what) + " " + pos(p));
  };
  reader.OnTextBox = [this](TZVRTFReader&, bool starting) { Add(starting ? "textbox start" : "textbox end"); };
  if (keywords)
    reader.OnTranslateKeyword = [this](TZVRTFReader&, const TZVAnsiString& kw, int32_t param, bool fParam,
                                       TZVAnsiString&, bool&) {
      std::string line = "kw ";
      line += Escape8(kw);
      // Keeps a missing parameter apart from zero: "kw b" against "kw b 0".
      if (fParam) line += ' ' + std::to_string(param);
      Add(std::move(line));
    };
  reader.OnProgress = [this](TZVRTFReader&, TZVRTFProgressStage stage, uint8_t percent) {
    Add(std::string("progress ") + Stages[stage] + " " + std::to_string(percent));
  };
  reader.OnEndParsing = [this](TZVRTFReader&) { Add("endparsing"); };
  reader.OnBookmarkStart = [this](TZVRTFReader&, const UnicodeString& name) {
    Add("bookmark \"" + Escape16(name) + "\"");
  };
  // The reader parses the style sheet only if this handler is set.
  reader.OnStyleSheet = [this](TZVRTFReader& r) { Add("stylesheet " + std::to_string(r.StyleEntries.Count())); };
}

void TZVRTFEventLog::Add(std::string line) { FLines.push_back(std::move(line)); }

void TZVRTFEventLog::AddResult(TZVRTFReadResult result) { Add("result " + std::to_string(result)); }

std::string TZVRTFEventLog::Text() const {
  std::string out;
  for (const std::string& line : FLines) out += line + "\n";
  return out;
}

// Gives an empty string in the brief form, so handlers can append it unconditionally.
std::string TZVRTFEventLog::State() const {
  if (FDetail != Full) return {};
  const TZVRTFReaderState& s = FReader.CurrentState();
  const TZVRTFCharProperties& c = s.CharProps;
  const TZVRTFParaProperties& p = s.ParaProps;
  std::string out = " | f=" + std::to_string(c.FontIndex) + " sz=" + std::to_string(c.Size) + " st=" +
                    std::to_string(c.Style) + " cf=" + Hex(c.Color) + " bg=" + Hex(c.BackColor) +
                    (c.Hidden ? " hidden" : "") + (c.ScriptPosition ? " script=" + std::to_string(c.ScriptPosition) : "");
  out += " | al=" + std::to_string(p.Alignment) + " li=" + std::to_string(p.LeftIndent) + " ri=" +
         std::to_string(p.RightIndent) + " fi=" + std::to_string(p.FirstIndent) + " sb=" +
         std::to_string(p.SpaceBefore) + " sa=" + std::to_string(p.SpaceAfter);
  if (p.InTable) out += " tbl=" + std::to_string(p.NestingLevel);
  // A negative index means no list override, and likewise no style below.
  if (p.ListOverrideIndex >= 0) out += " ls=" + std::to_string(p.ListOverrideIndex) + " ilvl=" + std::to_string(p.ListLevel);
  if (p.StyleSheetIndex >= 0) out += " s=" + std::to_string(p.StyleSheetIndex);
  if (p.HasTabs()) {
    out += " tabs=";
    for (const TZVRTFTab& t : p.Tabs->Items) out += std::to_string(t.Position) + ":" + std::to_string(t.Align) + ",";
  }
  // Row properties can outlast the table: a note begun inside a cell clears InTable but keeps
  // them, hence both tests.
  if (const TZVRTFRowProperties* row = s.RowProps(); row && p.InTable) {
    out += " | row w=" + std::to_string(row->PreferredWidth) + " cells=";
    for (const TZVRTFCellProperties& cell : row->Cells.Items) out += std::to_string(cell.RightEdge) + ",";
  }
  return out;
}

std::string TZVRTFEventLog::Of(std::string_view rtf, TDetail detail, bool unicode) {
  TZVRTFReader reader;
  TZVRTFEventLog log(reader, detail, false, unicode);
  TMemoryStream stream;
  if (!rtf.empty()) stream.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  // Writing leaves the position at the end; the reader has to start from the first byte.
  stream.SetPosition(0);
  log.AddResult(reader.ReadRTFStream(stream));
  return log.Text();
}

} // namespace qzr
