/*
 * Exports RTF to other file formats through converter libraries listed in the registry. The
 * component builds its list of converters on first use; the list loads the chosen library, starts
 * it and passes it a callback, through which the library draws the RTF from a stream piece by
 * piece. That callback has no argument for its owner, so one atomic pointer for the whole process
 * names the running list, and one export can run at a time. Failures end up as a false result, in
 * many cases with a code in the component's FErrorCode.
 */
#include "document/io/ZVOfficeCnv.h"

#include "document/io/ZVHost.h"
#include "platform/CodePages.h"
#include "platform/Libraries.h"
#include "platform/Registry.h"
#include "platform/TextCase.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qzr {

const char16_t* const TZVOfficeConverter::ExportRegistryKey =
    u"SOFTWARE\\Microsoft\\Shared Tools\\Text Converters\\Export";

namespace {

// The entry points of a converter library.
using TInitConverter32 = int32_t (*)(void* window, const char* moduleName);
using TRegisterApp = void* (*)(int32_t flags, const void* registration);
using TRtfToForeign32 = int16_t (*)(void* fileName, void* storage, void* transfer, void* className,
                                    TConverterReadCallback read);
using TUninitConverter = void (*)();

constexpr int kRegistryChars = 260; // a value's buffer: 259 characters and the terminating zero
constexpr int64_t kTransferStep = 4096;
// The registration block: its size 11; opcode 1 (6 bytes) with the 32-bit value 0x14; opcode 3 (3 bytes)
// with the byte 1.
constexpr uint8_t kRegistration[11] = {0x0B, 0x00, 0x06, 0x01, 0x14, 0x00, 0x00, 0x00, 0x03, 0x03, 0x01};

// The list whose export runs; the read callback finds it here.
std::atomic<TZVOfficeCnvList*> GCurrentExportList{nullptr};

// Makes list the current export list for the life of the claim, unless another export runs.
class TExportClaim {
public:
  explicit TExportClaim(TZVOfficeCnvList* list) {
    TZVOfficeCnvList* expected = nullptr;
    // The exchange succeeds if no list is set. A claim that fails leaves the running export's
    // pointer alone, here and in the destructor.
    FOwned = GCurrentExportList.compare_exchange_strong(expected, list);
  }
  ~TExportClaim() {
    if (FOwned) GCurrentExportList.store(nullptr);
  }
  TExportClaim(const TExportClaim&) = delete;
  TExportClaim& operator=(const TExportClaim&) = delete;
  bool Owned() const { return FOwned; }

private:
  bool FOwned;
};

struct TFreeBlock {
  void operator()(void* block) const { std::free(block); }
};
using TBlock = std::unique_ptr<void, TFreeBlock>;

// The extra zeroed byte ends the text, so an empty text still gives a valid block of one zero. The
// result is null when memory runs out, and the caller frees it.
void* GlobalText(const char* text, size_t length) {
  void* block = std::calloc(length + 1, 1);
  if (block && length) std::memcpy(block, text, length);
  return block;
}

// The running program's file name, as the platform answers its first parameter.
UnicodeString ApplicationExeName() {
  char buffer[4096];
  // readlink writes no terminating zero, so its result serves as the length. A failure gives an
  // empty name.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? Utf8ToUtf16(std::string_view(buffer, static_cast<size_t>(n))) : UnicodeString();
}

// The file-name part of a registered path, which may be written with either separator.
UnicodeString RegisteredFileName(const UnicodeString& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == UnicodeString::npos ? path : path.substr(slash + 1);
}

} // namespace

// ----- Helpers ---------------------------------------------------------------------------------------------

UnicodeString ExpandCommonProgramFiles(const UnicodeString& path) {
  static const UnicodeString kVariable = u"%COMMONPROGRAMFILES%";
  // The search ignores case by way of an upper-case copy, and the position found is applied to the
  // original path. This relies on UpperCase keeping the length. The first occurrence is replaced,
  // by nothing if the variable is unset.
  const UnicodeString upper = UpperCase(path);
  const size_t at = upper.find(kVariable);
  if (at == UnicodeString::npos) return path;
  const char* value = std::getenv("COMMONPROGRAMFILES");
  return path.substr(0, at) + (value ? Utf8ToUtf16(value) : UnicodeString()) + path.substr(at + kVariable.size());
}

// Turns "doc docx" into "*.doc;*.docx"; an empty or blank text gives an empty mask.
UnicodeString ExtensionsToFilterMask(const UnicodeString& extensions) {
  UnicodeString mask;
  size_t pos = 0;
  while (pos <= extensions.size()) {
    size_t end = extensions.find(u' ', pos);
    if (end == UnicodeString::npos) end = extensions.size();
    // Doubled or outer blanks would give "*.", which matches every file without an extension.
    if (end > pos) {
      if (!mask.empty()) mask += u';';
      mask += u"*." + extensions.substr(pos, end - pos);
    }
    pos = end + 1;
  }
  return mask;
}

// Leaves value untouched when it returns false. A text of 259 characters passes, with or without a
// stored zero after it; 260 characters without a zero fail the second length check.
bool ReadRegistryString(IRegistryKey& key, const UnicodeString& name, UnicodeString& value) {
  TRegistryValue v;
  if (!key.QueryValue(name, v) || (v.Type != REG_SZ && v.Type != REG_EXPAND_SZ)) return false;
  // The stored characters, a zero included, must fit the buffer, and the text must leave room for a zero.
  if (v.Text.size() > size_t(kRegistryChars)) return false;
  const size_t zero = v.Text.find(u'\0');
  UnicodeString text = zero == UnicodeString::npos ? v.Text : v.Text.substr(0, zero);
  if (text.size() >= size_t(kRegistryChars)) return false;
  value = std::move(text);
  return true;
}

void* GlobalOemText(const UnicodeString& text) {
  const AnsiString oem = UnicodeToCodePage(text, CP_OEMCP);
  return GlobalText(oem.data(), oem.size());
}

void* GlobalAnsiText(const AnsiString& text) { return GlobalText(text.data(), text.size()); }

// Both arguments are ignored. Without a running export the answer is 0, which tells the converter
// that no more data follows.
int32_t ConverterReadCallback(int32_t, int32_t) {
  TZVOfficeCnvList* list = GCurrentExportList.load();
  return list ? list->ReadNextPiece() : 0;
}

// ----- TZVOfficeCnvList ------------------------------------------------------------------------------------

TZVOfficeCnvList::~TZVOfficeCnvList() = default;

TZVOfficeConverterInfo& TZVOfficeCnvList::Get(int index) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return *FItems[size_t(index)];
}

void TZVOfficeCnvList::LoadFromRegistry(const UnicodeString& keyName, bool excludeHTML, bool excludeDocX) {
  FItems.clear();
  try {
    std::unique_ptr<IRegistryKey> key = Registry().OpenLocalMachineKey(keyName);
    if (!key) return;
    UnicodeString subKeyName;
    // A subkey name longer than the buffer ends the listing, as does the end of the keys; neither
    // counts as an error.
    for (uint32_t index = 0; key->EnumKey(index, subKeyName) && subKeyName.size() <= size_t(kRegistryChars);
         ++index) {
      std::unique_ptr<IRegistryKey> subKey = key->OpenKey(subKeyName);
      if (!subKey) continue;
      auto info = std::make_unique<TZVOfficeConverterInfo>();
      info->ClassName = UnicodeToAnsi(subKeyName);
      UnicodeString extensions;
      // A converter needs all three values; if one is missing or unfit, the subkey is skipped and
      // the listing goes on.
      if (!ReadRegistryString(*subKey, u"Name", info->Name) || !ReadRegistryString(*subKey, u"Path", info->Path) ||
          !ReadRegistryString(*subKey, u"Extensions", extensions))
        continue;
      // Taken from the path as registered, before the variable is expanded, since the exclusions
      // look at the file name alone.
      const UnicodeString fileName = RegisteredFileName(info->Path);
      if (excludeHTML && SameText(fileName, u"HTML32.CNV")) continue;
      // Both the extension list and the file must match, so the same library registered for other
      // extensions stays listed.
      if (excludeDocX && SameText(extensions, u"docx") && SameText(fileName, u"wordcnvpxy.cnv")) continue;
      info->Path = ExpandCommonProgramFiles(info->Path);
      info->Filter = ExtensionsToFilterMask(extensions);
      FItems.push_back(std::move(info));
    }
  } catch (...) {
    // A registry that fails midway leaves the converters listed so far.
  }
}

// Builds pairs of name and mask joined by bars, such as "Text|*.txt", or "Text (*.txt)|*.txt" with
// extensions. The pairs follow the order of the list, so a pair's position matches the index that
// the export takes.
UnicodeString TZVOfficeCnvList::GetFilter(bool withExtensions) const {
  UnicodeString filter;
  for (const auto& info : FItems) {
    if (!filter.empty()) filter += u'|';
    filter += info->Name;
    if (withExtensions) filter += u" (" + info->Filter + u')';
    filter += u'|' + info->Filter;
  }
  return filter;
}

// Claims the process's export for a direct call. The component holds a claim already and calls
// ExportRtfClaimed instead, as a second claim would fail.
bool TZVOfficeCnvList::ExportRtf(const UnicodeString& fileName, int index) {
  TExportClaim claim(this);
  return claim.Owned() && ExportRtfClaimed(fileName, index);
}

// Fills the transfer block and returns the number of bytes in it; 0 ends the data.
int32_t TZVOfficeCnvList::ReadNextPiece() {
  if (!Stream || !FTransferBlock) return 0;
  try {
    // Counted from the start position, so that an export from the middle of the stream gets its last bytes.
    const int64_t left = FStart + FSize - Stream->GetPosition();
    // For 5000 bytes and a step of 4096 the pieces are 4096 and 904 bytes, reported as 81 and 100
    // percent, and then 0. The division is sound because an export with no bytes returns before
    // the converter starts.
    const int64_t count = std::min(FStep, left);
    int64_t read = 0;
    if (count > 0) read = Stream->Read(FTransferBlock, count);
    const int percent = static_cast<int>((Stream->GetPosition() - FStart) * 100 / FSize);
    if (OnConverting) OnConverting(FOwner, percent);
    if (View) View->Data().ReportProgress(zvloConvertExport, zvpstgRunning, percent);
    return static_cast<int32_t>(read);
  } catch (...) {
    // Nothing may unwind through the converter's frames: the export ends, and fails, instead.
    FCallbackFailed = true;
    return 0;
  }
}

// The caller must hold the claim, since the callback finds this list through it. The stream is
// exported from its current position to its end.
bool TZVOfficeCnvList::ExportRtfClaimed(const UnicodeString& fileName, int index) {
  if (index < 0 || index >= Count() || !Stream) {
    FOwner->FErrorCode = ZVCNV_NOLIBRARY;
    return false;
  }
  const TZVOfficeConverterInfo& info = *FItems[size_t(index)];
  FStart = Stream->GetPosition();
  FSize = Stream->GetSize() - FStart;
  // Nothing to export counts as success, and no library is loaded.
  if (FSize <= 0) return true;
  FStep = std::min(kTransferStep, FSize);
  if (OnConverting) OnConverting(FOwner, 0);

  const AnsiString moduleName = UnicodeToCodePage(ApplicationExeName(), CP_OEMCP);
  TBlock fileBlock(GlobalOemText(fileName));
  TBlock classBlock(GlobalAnsiText(info.ClassName));
  TBlock transferBlock(std::calloc(size_t(FStep), 1));
  if (!fileBlock || !classBlock || !transferBlock) return false;

  ILibraryLoader& loader = LibraryLoader();
  void* library = loader.Load(info.Path);
  if (!library) {
    FOwner->FErrorCode = ZVCNV_NOLIBRARY;
    return false;
  }
  // Frees the library on each way out from here. Being declared after the blocks, it is destroyed
  // before them, so the library is unloaded while they still exist.
  struct TLibraryRelease {
    ILibraryLoader& Loader;
    void* Library;
    ~TLibraryRelease() { Loader.Free(Library); }
  } release{loader, library};

  auto init = reinterpret_cast<TInitConverter32>(loader.Symbol(library, "InitConverter32"));
  if (!init) {
    FOwner->FErrorCode = ZVCNV_NOENTRY;
    return false;
  }
  // A return of 0 means the converter refused to start, so there is nothing to uninitialise.
  if (init(nullptr, moduleName.c_str()) == 0) {
    FOwner->FErrorCode = ZVCNV_INITREFUSED;
    return false;
  }
  if (auto registerApp = reinterpret_cast<TRegisterApp>(loader.Symbol(library, "RegisterApp")))
    std::free(registerApp(0, kRegistration));

  // Looked up before the export entry, so that a library lacking that entry can still be shut down
  // after its successful start.
  auto uninit = reinterpret_cast<TUninitConverter>(loader.Symbol(library, "UninitConverter"));
  auto toForeign = reinterpret_cast<TRtfToForeign32>(loader.Symbol(library, "RtfToForeign32"));
  if (!toForeign) {
    FOwner->FErrorCode = ZVCNV_NOENTRY;
    if (uninit) uninit();
    return false;
  }
  // ReadNextPiece fills this same block. It is set just for the length of the call, and a callback
  // at any other time gets 0.
  FTransferBlock = transferBlock.get();
  FCallbackFailed = false;
  const int16_t result =
      toForeign(fileBlock.get(), nullptr, transferBlock.get(), classBlock.get(), &ConverterReadCallback);
  FTransferBlock = nullptr;
  if (uninit) uninit();
  // The converter's own result becomes the error code. A failed callback looks to the converter
  // like the end of the data, so its flag is checked as well: the result may be 0 and the export
  // still fail.
  FOwner->FErrorCode = result;
  return result == 0 && !FCallbackFailed;
}

// ----- TZVOfficeConverter ----------------------------------------------------------------------------------

TZVOfficeConverter::TZVOfficeConverter() = default;
TZVOfficeConverter::~TZVOfficeConverter() = default;

// During an export the list is in use by the converter and the callback, so it is marked stale and
// dropped when the run ends.
void TZVOfficeConverter::DropExportList() {
  if (FExporting)
    FExportListStale = true;
  else
    FExportConverters.reset();
}

void TZVOfficeConverter::SetExcludeHTMLExportConverter(bool value) {
  if (value == FExcludeHTMLExport) return;
  FExcludeHTMLExport = value;
  DropExportList();
}

void TZVOfficeConverter::SetExcludeDocXExportConverter(bool value) {
  if (value == FExcludeDocXExport) return;
  FExcludeDocXExport = value;
  DropExportList();
}

// Exports do not use the import list, so it can be dropped at once.
void TZVOfficeConverter::SetExcludeHTMLImportConverter(bool value) {
  if (value == FExcludeHTMLImport) return;
  FExcludeHTMLImport = value;
  FImportConverters.reset();
}

void TZVOfficeConverter::SetExcludeDocXImportConverter(bool value) {
  if (value == FExcludeDocXImport) return;
  FExcludeDocXImport = value;
  FImportConverters.reset();
}

// Reads the registry on first use and again after the list was dropped. During an export a stale
// list is still returned.
TZVOfficeCnvList& TZVOfficeConverter::ExportConverters() {
  if (!FExportConverters) {
    FExportConverters = std::make_unique<TZVOfficeCnvList>(this);
    FExportConverters->LoadFromRegistry(ExportRegistryKey, FExcludeHTMLExport, FExcludeDocXExport);
  }
  return *FExportConverters;
}

UnicodeString TZVOfficeConverter::GetExportFilter() { return ExportConverters().GetFilter(ExtensionsInFilter); }

int TZVOfficeConverter::ExportConverterCount() { return ExportConverters().Count(); }

// Claims the process's one export for the component's export list and keeps that list alive until the
// export has ended, even when an event handler changes an exclusion meanwhile.
class TZVOfficeConverter::TExportRun {
public:
  explicit TExportRun(TZVOfficeConverter& converter) : FConverter(converter) {
    TZVOfficeCnvList* expected = nullptr;
    // The argument builds the list if needed, so FExportConverters is set once the claim is owned;
    // the export methods dereference it on that ground.
    FOwned = GCurrentExportList.compare_exchange_strong(expected, &converter.ExportConverters());
    if (FOwned) FConverter.FExporting = true;
  }
  ~TExportRun() {
    if (!FOwned) return;
    // The claim is released last, so no other export can start while a stale list is being
    // destroyed. FExporting is cleared beforehand.
    FConverter.FExporting = false;
    if (FConverter.FExportListStale) {
      FConverter.FExportListStale = false;
      FConverter.FExportConverters.reset();
    }
    GCurrentExportList.store(nullptr);
  }
  TExportRun(const TExportRun&) = delete;
  TExportRun& operator=(const TExportRun&) = delete;
  bool Owned() const { return FOwned; }

private:
  TZVOfficeConverter& FConverter;
  bool FOwned;
};

bool TZVOfficeConverter::ExportStream(const UnicodeString& fileName, int index) {
  TExportRun run(*this);
  return run.Owned() && ExportStreamClaimed(fileName, index);
}

// Needs the caller's TExportRun. The list borrows the stream and the handler for this call, and
// exceptions are swallowed so that both are always taken back.
bool TZVOfficeConverter::ExportStreamClaimed(const UnicodeString& fileName, int index) {
  FErrorCode = ZVCNV_OK;
  TZVOfficeCnvList& list = *FExportConverters;
  list.Stream = &FStream;
  list.OnConverting = OnConverting;
  bool result = false;
  try {
    result = list.ExportRtfClaimed(fileName, index);
  } catch (...) {
    result = false;
  }
  list.Stream = nullptr;
  list.OnConverting = nullptr;
  return result;
}

// Saves the view as RTF into the component's stream and exports that. A failed save gives false
// without starting a converter, and the stream is emptied at the end so the text is not kept.
bool TZVOfficeConverter::ExportZevoVeve(const UnicodeString& fileName, TCustomZevoVeve& view, int index) {
  TExportRun run(*this);
  if (!run.Owned()) return false;
  TZVOfficeCnvList& list = *FExportConverters;
  FErrorCode = ZVCNV_OK;
  FStream.Clear();
  bool result = false;
  try {
    if (view.RTFSaveStream(FStream, false)) {
      // The export starts at the current position, which after saving is not the beginning.
      FStream.SetPosition(0);
      list.View = &view;
      // Detaches the view even if a progress report throws, so the list keeps no pointer to a view
      // that may be gone later.
      struct TDetach {
        TZVOfficeCnvList& List;
        ~TDetach() { List.View = nullptr; }
      } detach{list};
      view.Data().ReportProgress(zvloConvertExport, zvpstgStarting, 0);
      result = ExportStreamClaimed(fileName, index);
      view.Data().ReportProgress(zvloConvertExport, zvpstgEnding, 0);
    }
  } catch (...) {
    result = false;
  }
  FStream.Clear();
  return result;
}

} // namespace qzr
