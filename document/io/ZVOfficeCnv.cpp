#include "document/io/ZVOfficeCnv.h"

namespace qzr {

TZVOfficeConverter::TZVOfficeConverter() = default;
TZVOfficeConverter::~TZVOfficeConverter() = default;

void TZVOfficeConverter::SetExcludeHTMLExportConverter(bool value) { FExcludeHTMLExport = value; }
void TZVOfficeConverter::SetExcludeDocXExportConverter(bool value) { FExcludeDocXExport = value; }

// No converter is registered on this platform yet.
UnicodeString TZVOfficeConverter::GetExportFilter() { return UnicodeString(); }
int TZVOfficeConverter::ExportConverterCount() { return 0; }

bool TZVOfficeConverter::ExportZevoVeve(const UnicodeString&, TCustomZevoVeve&, int) {
  FErrorCode = 1;
  return false;
}

} // namespace qzr
