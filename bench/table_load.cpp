// Loading a note's 100 x 10 table of one-line cells from its binary ZVF record, next to libxml2 parsing the
// same table as XHTML in the same iterations; "zvf_vs_xml_pct" is the table load's time as a share of the
// parse (the goal is at most 400). Cells' documents are read by the record stand-in loop, their one-line
// text items by a minimal text line reader.
#include "document/base/ZVFMisc.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/table/ZVTable.h"
#include "platform/Classes.h"
#include "platform/UIServices.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <string>

using namespace qzr;

namespace {

// One text item per cell: "T" and the 8-bit text on the next line.
void WriteCell(TStream& stream, TCustomZVData& cell) {
  for (int i = 0; i < cell.ItemCount(); ++i) {
    WriteLineToStream(stream, "T");
    WriteLineToStream(stream, cell.RawItemTextAt(i));
  }
}

bool ReadCell(std::span<const uint8_t> bytes, TCustomZVData& cell) {
  const std::string_view d(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t pos = 0;
  while (pos < d.size()) {
    const size_t e1 = d.find("\r\n", pos);
    if (e1 == std::string_view::npos || d.substr(pos, e1 - pos) != "T") return false;
    const size_t e2 = d.find("\r\n", e1 + 2);
    if (e2 == std::string_view::npos) return false;
    cell.AppendTextItem(AnsiString(d.substr(e1 + 2, e2 - e1 - 2)), 0, 0);
    pos = e2 + 2;
  }
  return true;
}

std::string CellText(int r, int c) { return "Row " + std::to_string(r) + " column " + std::to_string(c) + " text"; }

void BM_TableLoadVsXhtml(benchmark::State& state) {
  InitializeDocumentModel();
  SetTableEmbeddedIO({WriteCell, ReadCell});
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TZevoVeveZVData doc;
  doc.ZVFOptions = zvfoSaveBinary | zvfoSavePicturesBody;
  auto t = TZVTableItemInfo::CreateWithSize(100, 10, &doc);
  std::string xhtml = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><table>";
  for (int r = 0; r < 100; ++r) {
    xhtml += "<tr>";
    for (int c = 0; c < 10; ++c) {
      t->GetCells(r, c)->ClearItems();
      t->GetCells(r, c)->AppendTextItem(CellText(r, c), 0, 0);
      xhtml += "<td><p>" + CellText(r, c) + "</p></td>";
    }
    xhtml += "</tr>";
  }
  xhtml += "</table></body></html>";
  TMemoryStream ms;
  t->WriteZVF(ms, &doc, false, nullptr, {}, 0, 0);
  std::string rec(static_cast<size_t>(ms.GetSize()), '\0');
  ms.SetPosition(0);
  ms.ReadBuffer(rec.data(), ms.GetSize());
  const size_t bodyAt = rec.find("TPF0");
  const std::string_view body = std::string_view(rec).substr(bodyAt);

  double zvf = 0, xml = 0;
  for (auto _ : state) {
    auto a = std::chrono::steady_clock::now();
    TZVTableItemInfo loaded(&doc);
    if (!ReadTableBody(loaded, body, 2)) state.SkipWithError("table body did not read");
    benchmark::DoNotOptimize(loaded.GetRowCount());
    auto b = std::chrono::steady_clock::now();
    xmlDocPtr x = xmlReadMemory(xhtml.data(), static_cast<int>(xhtml.size()), "t.xhtml", nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(x);
    xmlFreeDoc(x);
    auto c = std::chrono::steady_clock::now();
    zvf += std::chrono::duration<double>(b - a).count();
    xml += std::chrono::duration<double>(c - b).count();
  }
  state.counters["zvf_vs_xml_pct"] = xml > 0 ? 100.0 * zvf / xml : 0;
  SetTableEmbeddedIO({});
  FinalizeDocumentModel();
}
BENCHMARK(BM_TableLoadVsXhtml)->Unit(benchmark::kMillisecond);

} // namespace
