// The bridge to installed text converters: the list of export converters, their dialog filter, and the
// export of a view's document as RTF handed to one of them. A text converter is a library that turns RTF
// into a format of its own; the registry lists the installed ones. Linux has no such converters, so the
// list the viewer reads is empty; the bridge is whole all the same, behind the registry and library seams
// of platform/.
//
// The converter interface:
//   InitConverter32(window, module name)            0 refuses
//   RegisterApp(flags, registration block)          optional; answers a block or nullptr
//   RtfToForeign32(file block, storage, transfer block, class block, read callback)
//                                                   16-bit result, 0 for success
//   UninitConverter()                               optional
// During RtfToForeign32 the converter calls the read callback, which fills the transfer block with the next
// piece of RTF (at most the block's size) and answers its length, 0 at the end.
//
// Invariants:
// 1. One export runs at a time in the process: the read callback finds it through the process-wide current
//    export list. An export started while one runs (from an event handler or another thread) is refused
//    with False and touches nothing.
// 2. A converter library is loaded for one export and released at its end, on every path.
// 3. Every block the bridge allocates is released by the end of the export, on every path; blocks are
//    zero-initialised C heap memory handed over by address, so a block a converter answers (RegisterApp)
//    is released the same way.
// 4. The export list is built on first use and dropped when an export exclusion changes; an exclusion
//    changed while an export runs drops it once that export has ended.
#pragma once

#include "document/base/ZVClasses.h"
#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qzr {

class IRegistryKey;
class TCustomZevoVeve;
class TZVOfficeConverter;

// Progress of an export in percent (0 first, then after each piece read).
using TConvertingEvent = std::function<void(TZVOfficeConverter* sender, int percent)>;

// The result codes of an export besides the converter's own.
inline constexpr int32_t ZVCNV_OK = 0;
inline constexpr int32_t ZVCNV_NOLIBRARY = 1;   // the library cannot be loaded (or no such converter)
inline constexpr int32_t ZVCNV_NOENTRY = 2;     // InitConverter32 or RtfToForeign32 is missing
inline constexpr int32_t ZVCNV_INITREFUSED = 3; // InitConverter32 answered 0

// The read callback's type, as the converter calls it.
using TConverterReadCallback = int32_t (*)(int32_t, int32_t);

// One installed converter.
class TZVOfficeConverterInfo {
public:
  AnsiString ClassName; // the registry sub-key's name, 8-bit
  UnicodeString Name;   // shown in the dialog
  UnicodeString Path;   // the library
  UnicodeString Filter; // the file mask of the registered extensions ("*.doc;*.rtf")
};

// The converters of one direction, with the state of the export running through them.
class TZVOfficeCnvList {
public:
  explicit TZVOfficeCnvList(TZVOfficeConverter* owner) : FOwner(owner) {}
  ~TZVOfficeCnvList();
  TZVOfficeCnvList(const TZVOfficeCnvList&) = delete;
  TZVOfficeCnvList& operator=(const TZVOfficeCnvList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index outside 0..Count-1.
  TZVOfficeConverterInfo& Get(int index);

  // Lists the converters below the HKEY_LOCAL_MACHINE key, in the registry's order. Never raises: a key that
  // cannot be read gives an empty list, and a failure midway keeps what was listed.
  void LoadFromRegistry(const UnicodeString& key, bool excludeHTML, bool excludeDocX);
  // The open and save dialogs' filter: "name (mask)|mask" (withExtensions) or "name|mask", joined by "|".
  UnicodeString GetFilter(bool withExtensions) const;
  // Hands the RTF of Stream from its position on to converter index; the result code goes to the owner.
  // False when the export failed or was refused (another export runs).
  bool ExportRtf(const UnicodeString& fileName, int index);

  TZVOfficeConverter* Owner() const { return FOwner; }
  TStream* Stream = nullptr;          // the RTF source (borrowed)
  TConvertingEvent OnConverting;      // copied from the owner for the export
  TCustomZevoVeve* View = nullptr;    // gets OnProgress reports while attached (borrowed)

private:
  friend class TZVOfficeConverter;
  friend int32_t ConverterReadCallback(int32_t, int32_t);

  bool ExportRtfClaimed(const UnicodeString& fileName, int index);
  int32_t ReadNextPiece();

  TZVOfficeConverter* FOwner;
  std::vector<std::unique_ptr<TZVOfficeConverterInfo>> FItems;
  void* FTransferBlock = nullptr; // the block the read callback fills, Step bytes, while an export runs
  int64_t FStart = 0;             // the stream's position when the export began
  int64_t FSize = 0;              // bytes from FStart to the stream's end
  int64_t FStep = 0;              // the transfer block's size: 4096, or FSize when smaller
  bool FCallbackFailed = false;   // an event handler raised during a read
};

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
  bool ExcludeHTMLImportConverter() const { return FExcludeHTMLImport; }
  void SetExcludeHTMLImportConverter(bool value);
  bool ExcludeDocXImportConverter() const { return FExcludeDocXImport; }
  void SetExcludeDocXImportConverter(bool value);
  bool PreviewMode = false; // stored only
  bool ExtensionsInFilter = false;
  TConvertingEvent OnConverting;

  // The export converters, listed from the registry on first use.
  TZVOfficeCnvList& ExportConverters();
  // The save dialog's filter of the export converters, "" when there are none.
  UnicodeString GetExportFilter();
  // The number of export converters (entries of GetExportFilter, in its order).
  int ExportConverterCount();
  // Writes the view's document as RTF and hands it to export converter index; False on any failure, with
  // the code in ErrorCode().
  bool ExportZevoVeve(const UnicodeString& fileName, TCustomZevoVeve& view, int index);
  // Hands the RTF in Stream(), from its position on, to export converter index.
  bool ExportStream(const UnicodeString& fileName, int index);
  // The result of the last export: 0, a ZVCNV_ code or the converter's own (sign-extended 16 bits).
  int32_t ErrorCode() const { return FErrorCode; }
  TZVMemoryStream& Stream() { return FStream; }

  static const char16_t* const ExportRegistryKey;

private:
  friend class TZVOfficeCnvList;
  class TExportRun;
  bool ExportStreamClaimed(const UnicodeString& fileName, int index);
  void DropExportList();

  bool FExcludeHTMLExport = false;
  bool FExcludeDocXExport = false;
  bool FExcludeHTMLImport = false;
  bool FExcludeDocXImport = false;
  int32_t FErrorCode = 0;
  TZVMemoryStream FStream;                              // the RTF of the export running
  std::unique_ptr<TZVOfficeCnvList> FExportConverters;  // nil until first asked for
  std::unique_ptr<TZVOfficeCnvList> FImportConverters;  // never built: imports are not part of the viewer
  bool FExporting = false;                              // an export of this component runs
  bool FExportListStale = false;                        // drop the export list once the export has ended
};

// "%COMMONPROGRAMFILES%" (any case) replaced by the environment variable COMMONPROGRAMFILES.
UnicodeString ExpandCommonProgramFiles(const UnicodeString& path);
// "doc rtf" -> "*.doc;*.rtf"; blanks around and between extensions give no entry.
UnicodeString ExtensionsToFilterMask(const UnicodeString& extensions);
// A string value of up to 259 characters (the text before any zero); false when the value is missing, not
// a string, or longer.
bool ReadRegistryString(IRegistryKey& key, const UnicodeString& name, UnicodeString& value);
// Blocks of zero-terminated 8-bit text for a converter: the text in the system OEM code page, and 8-bit
// text as it is; nullptr when the heap refuses. Released with free.
void* GlobalOemText(const UnicodeString& text);
void* GlobalAnsiText(const AnsiString& text);
// The callback a converter reads the RTF through; 0 when no export runs.
int32_t ConverterReadCallback(int32_t, int32_t);

} // namespace qzr
