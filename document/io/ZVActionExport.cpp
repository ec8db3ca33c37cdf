/*
 * Turns one run of the export command into a format list, a user's choice and a written file.
 * Entries builds the list from Filter and the converter bridge; ExecuteTarget joins it into the
 * save dialog's filter and maps the dialog's answer back to an entry. Export then wraps
 * WriteEntry, so that the target is replaced only after the format's writer returned true. The
 * dialog answers with a position in the list, so one list serves a whole run, while the last
 * choice is kept as format and converter index and is still found after Filter changes.
 */
#include "document/io/ZVActionExport.h"

#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVOfficeCnv.h"
#include "document/io/ZVHost.h"
#include "platform/CodePages.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/UIServices.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace qzr {

namespace {

struct TOwnFormat {
  TzvFileExportFilter Format;
  const char16_t* Description;
  const char16_t* Patterns;
};

// The entries of the pack's own formats, in the order the filter lists them.
constexpr TOwnFormat OwnFormats[] = {
    {ffeZVF, u"ZevoVeve Format (*.zvf)", u"*.zvf"},
    {ffeRTF, u"Rich Text Format (*.rtf)", u"*.rtf"},
    {ffeTextANSI, u"ANSI Text (*.txt)", u"*.txt"},
    {ffeTextUnicode, u"Unicode Text (*.txt)", u"*.txt"},
    {ffeHTMLCSS, u"HTML with CSS (*.htm;*.html)", u"*.htm;*.html"},
    {ffeHTML, u"HTML without CSS (*.htm;*.html)", u"*.htm;*.html"},
    {ffeDocX, u"Word Document (*.docx)", u"*.docx"},
};

// WriteEntry sends this page to SaveTextFileW; it never reaches the 8-bit SaveTextFile.
constexpr int CP_UTF16LE = 1200;

// The first pattern's extension, with its dot ("*.htm;*.html" gives ".htm"); empty for "*.*" and the like.
UnicodeString FirstExtension(const UnicodeString& patterns) {
  // Without a ";" find gives npos and substr takes the whole pattern.
  UnicodeString first = patterns.substr(0, patterns.find(u';'));
  const size_t dot = first.rfind(u'.');
  // The wildcard search starts at the dot, so the leading "*" of "*.rtf" does no harm while the
  // second one of "*.*" gives an empty result.
  if (dot == UnicodeString::npos || first.find_first_of(u"*?", dot) != UnicodeString::npos)
    return {};
  return first.substr(dot);
}

} // namespace

bool AllUsedTextStylesUnicode(TCustomZVData& doc) {
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  if (!sheet)
    return false;
  TZVDeleteUnusedStylesData used(true, false, false);
  // One zeroed slot per text style; a style that is not flagged stays 0 and is skipped below. A
  // document that uses no text style therefore answers true.
  used.UsedTextStyles = TZVIntegerList::CreateFilled(sheet->TextStyleCount(), 0);
  doc.FlagItemsUsedStyles(used);
  for (int i = 0; i < used.UsedTextStyles.Count(); ++i)
    if (used.UsedTextStyles.Get(i) != 0 && !sheet->TextStyleUnicode(i))
      return false;
  return true;
}

TzvActionExport::TzvActionExport() : FOfficeConverter(std::make_unique<TZVOfficeConverter>()) {}

// Defined here because the header only forward-declares TZVOfficeConverter, and unique_ptr needs
// the complete type to delete it.
TzvActionExport::~TzvActionExport() = default;

void TzvActionExport::SetOfficeConverter(std::unique_ptr<TZVOfficeConverter> converter) {
  // A null converter is ignored: Entries and WriteEntry dereference FOfficeConverter without a
  // check, so it must never become null.
  if (converter)
    FOfficeConverter = std::move(converter);
}

std::vector<TzvExportEntry> TzvActionExport::Entries() {
  std::vector<TzvExportEntry> entries;
  for (const TOwnFormat& f : OwnFormats)
    if (Filter & FileExportFilterBit(f.Format))
      entries.push_back({f.Format, -1, f.Description, f.Patterns});
  if (Filter & FileExportFilterBit(ffeOfficeConverters)) {
    // HTML and DocX have writers of their own here: their converters would only offer them twice.
    TZVOfficeConverter& converter = *FOfficeConverter;
    // Set before the filter and the count are read, and left set, because the indexes stored below
    // go back to this same converter in WriteEntry.
    converter.SetExcludeHTMLExportConverter(true);
    converter.SetExcludeDocXExportConverter(true);
    const UnicodeString filter = converter.GetExportFilter();
    const int count = converter.ExportConverterCount();
    size_t pos = 0;
    // The filter alternates descriptions and patterns. For "A|*.a|B|*.b" the first round finds
    // bars at 1 and 5 and moves pos to 6; the second finds no closing bar, takes the rest and sets
    // pos to 12, past the size of 11, which ends the loop.
    for (int i = 0; i < count && pos <= filter.size(); ++i) {
      const size_t bar1 = filter.find(u'|', pos);
      // A description without patterns is dropped, and the list ends there.
      if (bar1 == UnicodeString::npos)
        break;
      const size_t bar2 = filter.find(u'|', bar1 + 1);
      const size_t end = bar2 == UnicodeString::npos ? filter.size() : bar2;
      entries.push_back({ffeOfficeConverters, i, filter.substr(pos, bar1 - pos), filter.substr(bar1 + 1, end - bar1 - 1)});
      pos = end + 1;
    }
  }
  return entries;
}

UnicodeString TzvActionExport::ProposedFileName() const {
  UnicodeString name = FileName;
  // Runs before the extension is cut, so a path becomes one name: "a/b.zvf" is proposed as "a_b".
  for (char16_t& c : name)
    if (c == u'/' || c < u' ' || c == 0x7F)
      c = u'_';
  return ChangeFileExt(name, u"");
}

bool TzvActionExport::ExecuteTarget(TCustomZevoVeve& target) {
  const std::vector<TzvExportEntry> entries = Entries();
  if (entries.empty())
    return false;
  UnicodeString filter;
  // Filter indexes count from 1. The first entry stays preselected when there is no last choice or
  // it is no longer offered.
  int preset = 1;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!filter.empty())
      filter += u"|";
    filter += entries[i].Description + u"|" + entries[i].Patterns;
    if (FHasLast && entries[i].Format == FLastFormat && entries[i].ConverterIndex == FLastConverter)
      preset = static_cast<int>(i) + 1;
  }
  TFileDialogParams params;
  params.Title = DialogTitle;
  params.Filter = filter;
  params.FilterIndex = preset;
  params.DefaultExt = FirstExtension(entries[static_cast<size_t>(preset - 1)].Patterns);
  params.FileName = ProposedFileName();
  params.Options = ofOverwritePrompt | ofHideReadOnly | ofPathMustExist | ofEnableSizing;
  if (!UIServices().SaveFileDialog(params) || params.FileName.empty())
    return false;
  // An index outside the list falls back to the preselected entry, so the element access below
  // stays in range.
  const int index = params.FilterIndex >= 1 && params.FilterIndex <= static_cast<int>(entries.size())
                        ? params.FilterIndex - 1
                        : preset - 1;
  const TzvExportEntry& entry = entries[static_cast<size_t>(index)];
  // Remembered before the encoding question and the writing, so the choice is preselected again
  // even after a cancel there or a failed export.
  FHasLast = true;
  FLastFormat = entry.Format;
  FLastConverter = entry.ConverterIndex;
  UnicodeString fileName = params.FileName;
  // A name typed without an extension gets the chosen format's.
  if (ExtractFileExt(fileName).empty())
    fileName += FirstExtension(entry.Patterns);

  // 0 lets WriteEntry take the system's ANSI page; only the encoding question below changes it.
  int codePage = 0;
  if (entry.Format == ffeTextANSI && AllUsedTextStylesUnicode(target.Data())) {
    // Unicode text may hold more than the ANSI page does: the user picks what it becomes.
    TEncodingDialogParams encoding;
    encoding.Title = DialogTitle;
    encoding.CodePages = {GetACP(), CP_UTF16LE, CP_UTF8};
    encoding.CodePage = GetACP();
    if (!UIServices().EncodingDialog(encoding))
      return false;
    codePage = encoding.CodePage;
  }

  bool ok = false;
  {
    // The inner block ends the wait cursor's life before the error box can appear.
    const TWaitCursor busy;
    ok = Export(target, entry, fileName, codePage);
  }
  if (!ok)
    UIServices().MessageDlg(u"The document could not be exported to \"" + fileName + u"\".", DialogTitle, mtError,
                            mbOKOnly);
  return ok;
}

bool TzvActionExport::Export(TCustomZevoVeve& target, const TzvExportEntry& entry, const UnicodeString& chosenName,
                             int codePage) {
  if (chosenName.empty())
    return false;
  // The export replaces the file (the one a link leads to) only once it is whole.
  TFileReplacement replacement(chosenName);
  // The target can differ from chosenName when that is a link, so the names below derive from the
  // target.
  const UnicodeString& fileName = replacement.Target();
  if (replacement.WriteName().empty())
    return false;
  // The pictures' folder is named after the file the page becomes, not the one written first.
  std::optional<TZVHTMLPictureFolder> folder;
  UnicodeString imagesPrefix = ImagePrefix;
  if ((entry.Format == ffeHTMLCSS || entry.Format == ffeHTML) && CreateDirectoryForHTMLImages) {
    folder.emplace(fileName);
    // Only the folder's bare name goes into the prefix, without a path. The file being written and
    // its target share a directory, so the prefix fits the page before and after the rename.
    imagesPrefix = ExtractFileName(folder->Folder()) + u"/" + ImagePrefix;
  }
  bool ok = false;
  try {
    // The order matters: Commit runs only after the writer returned true, otherwise the old file
    // stays.
    ok = WriteEntry(target, entry, replacement.WriteName(), imagesPrefix, codePage) && replacement.Commit();
  } catch (...) {
    // An exception from a writer or from Commit counts as a plain failure, so the clean-up below
    // still runs and the caller sees false.
    ok = false;
  }
  // Pictures of a page that never took its name are no use to anyone.
  if (!ok && folder && folder->Created()) {
    // The error_code form reports a failed removal here instead of throwing out of Export. A
    // folder that existed before this run is not touched.
    std::error_code ec;
    std::filesystem::remove_all(PathToNative(folder->Folder()), ec);
  }
  return ok;
}

bool TzvActionExport::WriteEntry(TCustomZevoVeve& target, const TzvExportEntry& entry, const UnicodeString& writeTo,
                                 const UnicodeString& imagesPrefix, int codePage) {
  switch (entry.Format) {
  case ffeZVF: {
    // The export stands alone: the pictures go with it even where the view's own saves only name them.
    TZVFOptions& options = target.ZVFOptions();
    // options refers to the view's own settings, so the destructor puts them back on return and on
    // an exception alike.
    struct TRestore {
      TZVFOptions& Options;
      TZVFOptions Saved;
      ~TRestore() { Options = Saved; }
    } restore{options, options};
    options |= zvfoSavePicturesBody;
    return target.ZVFSaveFile(writeTo, false);
  }
  case ffeRTF: return target.RTFSaveFile(writeTo, false);
  case ffeTextANSI:
    if (codePage == CP_UTF16LE)
      return target.SaveTextFileW(writeTo, ExportTextLineWidth);
    return target.SaveTextFile(writeTo, codePage == 0 ? GetACP() : codePage, ExportTextLineWidth);
  case ffeTextUnicode: return target.SaveTextFileW(writeTo, ExportTextLineWidth);
  case ffeHTMLCSS: return target.HTMLCssSaveFile(writeTo, FileTitle, u"", u"", u"", SaveOptions, imagesPrefix);
  case ffeHTML: return target.HTMLSaveFile(writeTo, FileTitle, SaveOptions, imagesPrefix);
  case ffeDocX: return target.DocXSaveFile(writeTo, false);
  case ffeOfficeConverters: return FOfficeConverter->ExportZevoVeve(writeTo, target, entry.ConverterIndex);
  case ffeCustom: break;
  }
  // ffeCustom has no writer here and ends as a failure, which keeps Export from committing.
  return false;
}

} // namespace qzr
