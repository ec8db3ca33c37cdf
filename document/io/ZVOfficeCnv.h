// The bridge to installed text converters: the list of export converters, their dialog filter, and the
// export of a view's document as RTF handed to one of them. Linux has no such converters, so the list the
// viewer reads is empty.
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <functional>

namespace qzr {

class TCustomZevoVeve;

class TZVOfficeConverter {
public:
  TZVOfficeConverter();
  ~TZVOfficeConverter();
  TZVOfficeConverter(const TZVOfficeConverter&) = delete;
  TZVOfficeConverter& operator=(const TZVOfficeConverter&) = delete;

  bool ExcludeHTMLExportConverter() const { return FExcludeHTMLExport; }
  void SetExcludeHTMLExportConverter(bool value);
  bool ExcludeDocXExportConverter() const { return FExcludeDocXExport; }
  void SetExcludeDocXExportConverter(bool value);
  bool ExtensionsInFilter = false;

  // The save dialog's filter of the export converters, "" when there are none.
  UnicodeString GetExportFilter();
  // The number of export converters (entries of GetExportFilter, in its order).
  int ExportConverterCount();
  // Writes the view's document as RTF and hands it to export converter index; False on any failure, with
  // the code in ErrorCode().
  bool ExportZevoVeve(const UnicodeString& fileName, TCustomZevoVeve& view, int index);
  int32_t ErrorCode() const { return FErrorCode; }

private:
  bool FExcludeHTMLExport = false;
  bool FExcludeDocXExport = false;
  int32_t FErrorCode = 0;
};

} // namespace qzr
