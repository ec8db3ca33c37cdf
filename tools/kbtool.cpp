// kbtool: a developer's tool for knowledge-base database files. It creates new empty databases and
// reports the header facts, the system directory and the tables of existing ones, opening them read-only
// through the engine exactly as the viewer does, so that a file can be checked without the GUI. It also
// lists the document that a ZVF note file holds, read as the viewer reads a note, builds knowledge bases
// from a text description and prints a table's records so that a file can be checked by eye and by scripts;
// it runs SQL on a file, one text or a long script of texts in one process, checks a file's structures
// without changing it, and repairs a file.
#include "app/ViewerPictures.h"
#include "app/ShaHash.h"
#include "document/graphics/Graphics.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVRTFEventLog.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/io/ZVRTFWriter.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/io/ZVHost.h"
#include "document/zvf/ZVFListing.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/CodePages.h"
#include "tools/KnowledgeBase.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace qzr;

namespace {

// Adjacent literals join into one text, so a backslash meant for the reader is doubled here: \\n
// in the source prints as \n. --help sends the text to standard output; main and RtfImport send it
// to standard error after a usage error. The ranges and option names it states are enforced
// separately in Parse, so a change to one has to be made in both.
const char* const Usage =
    "Usage:\n"
    "  kbtool create FILE [--page-size N] [--extent-size N] [--password TEXT | --viewer-password TEXT]\n"
    "               [--algorithm 0-7] [--connections N]\n"
    "      Writes a new empty database to FILE, replacing any file of that name: the header blocks\n"
    "      only, or with --connections also the system directory, an active-sessions file of N slots\n"
    "      (1 to 65535) and an empty table list. FILE is replaced as build replaces it.\n"
    "      Defaults: page size 4096, extent size 8, no password; with a password the pages are\n"
    "      enciphered with the algorithm given (default 0):\n"
    "      0 Rijndael_128, 1 Rijndael_256, 2 DES_Single, 3 DES_Triple, 4 Blowfish, 5 Twofish_128,\n"
    "      6 Twofish_256, 7 Square.\n"
    "  kbtool info FILE [--password TEXT | --viewer-password TEXT]\n"
    "      Opens FILE read-only and prints its header facts, its page count and, whenever the file\n"
    "      holds page 2, its system directory, session slots and tables; says when the file is shorter\n"
    "      than its header's page total. The file is not changed.\n"
    "  kbtool zvf FILE [--text | --layout | --list] [--save OUT] [--binary yes|no]\n"
    "            [--export text|ansi|rtf|docx|html|htmlcss OUT [--code-page N]]\n"
    "      Reads the ZVF note in FILE with a new style sheet and prints its document: a line per item\n"
    "      (kind, styles, paragraph, options, tag, hint, checkpoint, text or record; a table's record\n"
    "      without its cells' documents, which are listed beneath it), then the blocks and the load\n"
    "      warnings; beside --export only when --list asks for it. With --save the document is written to OUT as ZVF with its styles\n"
    "      (in binary form with --binary yes). With --text it prints the note's plain text instead, as\n"
    "      the viewer exports it as Unicode text (line width 80: list numbers, cells, footnote texts in\n"
    "      brackets, endnotes after a rule of dashes), in UTF-8 with CR LF line ends and no final line end.\n"
    "      --export writes that export to OUT: text as UTF-16LE with a byte-order mark, ansi as 8-bit text\n"
    "      in the system's ANSI code page, or in code page N with --code-page; rtf as RTF with the viewer's RTF options;\n"
    "      docx as the viewer's DocX package with the viewer's RTF options; the note is laid out first as\n"
    "      --layout lays it out, so tables go out at the widths shown there. With --layout it prints the note laid out on A4 pages as the viewer shows it\n"
    "      (pages, bands, lines, text pieces and item boxes in page pixels), measured with a fixed\n"
    "      metric (every character half its font's height wide) so that the listing is the same\n"
    "      everywhere.\n"
    "  kbtool rtf FILE --events\n"
    "      Reads the RTF file FILE and prints what the reader reports, a line per event with what a\n"
    "      handler reads then (character and paragraph properties, row and cells, picture kind and\n"
    "      size), the read's result code last. Exit status 0 when the result is 0, else 1.\n"
    "  kbtool build FILE --from DESCRIPTION [--password TEXT | --viewer-password TEXT] [--algorithm 0-7]\n"
    "               [--page-size N] [--state N] [--version X]\n"
    "      Writes a new knowledge base to FILE (replacing it) from the description file DESCRIPTION: the\n"
    "      tables NODE, ATTACH and INFO with the indexes ByID (NODE, ATTACH) and ByParentID (NODE).\n"
    "      --state writes N (0-255) as the header's state byte (1: changes were being applied, so the\n"
    "      file needs repair); --version writes X as the header's format version (2.98: an old format\n"
    "      that is converted when it opens). FILE keeps its permissions (and its owner and group where\n"
    "      the tool may set them); through a symbolic link FILE the new file replaces the file the link\n"
    "      names, or is made there where the link dangles, and the link stays. While another process\n"
    "      has FILE open for writing, nothing is built and FILE stays. A FILE that has other names (hard\n"
    "      links) lives on under them with its journals, a change cut short in it rolled back first.\n"
    "      The description has one item a line:\n"
    "          [indent] KIND ID TITLE [< FILE | = TEXT]\n"
    "      KIND is folder, note, container (the top node of a tree) or attach; folder+ (any kind\n"
    "      but attach with a +) makes the node start expanded. ID is a number from 1 (node IDs and\n"
    "      attachment IDs each once). An item belongs to the nearest line above it that is indented\n"
    "      less (spaces only); the least indented lines have the parent 0, and siblings are numbered\n"
    "      (Idx) in the order of their lines. '< FILE' gives a note's content or an attachment's\n"
    "      bytes from a file (relative to DESCRIPTION's folder), '= TEXT' inline, \\n standing for a line\n"
    "      break (a note's inline text is stored as ZVF, a paragraph per line); a note without either has\n"
    "      no content. An attachment's ParentFolder is the ID of the item it is under (0 at the top);\n"
    "      it has no children. Lines starting with # are comments. Example:\n"
    "          container 1 My notes\n"
    "            folder+ 2 Travel\n"
    "              note 3 Packing list < packing.zvf\n"
    "              note 4 Ideas = one\\ntwo\n"
    "              attach 17 map.png < map.png\n"
    "  kbtool sample FILE\n"
    "      Writes a small sample knowledge base (folders, notes, attachments) to FILE, replacing it as\n"
    "      build replaces it.\n"
    "  kbtool rows FILE TABLE [--password TEXT | --viewer-password TEXT]\n"
    "      Opens FILE read-only and prints every record of TABLE in physical order, one line each:\n"
    "      first '#' and the field names, then the fields tab-separated; null is \\N, texts escape\n"
    "      \\\\, tab, newline and carriage return as \\\\, \\t, \\n, \\r; Booleans are 1 or 0; dates\n"
    "      YYYY-MM-DD, times HH:MM:SS.mmm; a BLOB is blob:SIZE:CRC, its value's byte count and its\n"
    "      CRC-32 (as zlib computes it) in 8 hexadecimal digits. The file is not changed. A page that\n"
    "      TABLE's list of record pages names but that is not one of its own (another table's, or a\n"
    "      free one) is passed over and named on standard error, and the exit status is 1. A FILE\n"
    "      whose header says that changes were being applied when it was last written is listed as\n"
    "      it stands, with a warning on standard error.\n"
    "  kbtool set FILE TABLE --locate FIELD=VALUE [--field FIELD=VALUE]... [--blob FIELD=PATH]...\n"
    "               [--password TEXT | --viewer-password TEXT]\n"
    "      Edits the first record of TABLE whose FIELD holds VALUE and posts it: each --field takes a\n"
    "      value written as rows prints it (\\N for null), each --blob the bytes of the file PATH.\n"
    "      A file the engine opens read-only is refused and left as it was.\n"
    "  kbtool sql FILE STATEMENT [--password TEXT | --viewer-password TEXT]\n"
    "      Runs the SQL text STATEMENT (commands separated by ';') on FILE. When the last command\n"
    "      returns rows, prints them as rows does: '#' and the column names, then a line a row;\n"
    "      otherwise prints the rows affected, summed over the commands. Rows read past pages that\n"
    "      are not their table's own are told as rows tells them, with exit status 1.\n"
    "  kbtool sql FILE --batch [--password TEXT | --viewer-password TEXT]\n"
    "      Reads SQL texts from standard input, separated by lines that hold only ';;', and runs\n"
    "      each in turn on FILE, opened once. After each text it prints what sql prints for it, or\n"
    "      the engine's message when the text fails, then a line ';;'; a failed text does not stop\n"
    "      the ones after it, but one that fails inside a transaction rolls the transaction back\n"
    "      and says so, and the texts up to the script's COMMIT or ROLLBACK are then not run\n"
    "      (unless the failed text itself ends the transaction). Exit status 1 when any text failed.\n"
    "  kbtool check FILE [--password TEXT | --viewer-password TEXT]\n"
    "      Opens FILE read-only and walks every table, index and BLOB, setting what they reach against\n"
    "      the free-space maps. Prints a line per finding, 'KIND: text', KIND one of damaged (a page or\n"
    "      structure that cannot be read), unreachable (named but free in the maps), leaked (in use in\n"
    "      the maps, named by nothing; a note instead while another process has FILE open, whose change\n"
    "      in flight may be taking or releasing the page), reached-twice,\n"
    "      index (an entry without its record, a record missing from an index), blob (a BLOB whose\n"
    "      pages do not hold together or whose stream does not unpack) and journal (a journal beside\n"
    "      FILE that the open left alone); then a summary.\n"
    "      The file is not changed. Exit status 0 when clean, 1 with findings, 2 when FILE cannot be\n"
    "      opened.\n"
    "      info, rows and check read FILE as one commit left it: a process that writes FILE meanwhile\n"
    "      waits until they close it, and they wait for a commit under way; a file whose lock stays\n"
    "      held as long as a writer would wait for it fails with 'Database is locked'.\n"
    "  kbtool repair FILE [--password TEXT | --viewer-password TEXT]\n"
    "      Repairs FILE as the database component does (every table copied tolerantly into a new file\n"
    "      that takes FILE's place) and prints, per table, 'kept N of M rows, lost K', the indexes\n"
    "      rebuilt and the BLOBs kept and lost (a value that cannot be read becomes null, its row\n"
    "      stays), then what the repair reported, as the viewer shows it: the rows each table kept and\n"
    "      lost, where the original was kept, then each problem. A copy the disk has no room for is abandoned\n"
    "      and FILE left as it was, as is a FILE that another process has open for writing (the repair\n"
    "      then says only that). Through a symbolic link FILE the file the link names is repaired and\n"
    "      its original kept beside it. A FILE of several names (hard links) is refused and left as it\n"
    "      was, since the repaired file would take the place of one name only; the refusal says what\n"
    "      FILE's header says of a change cut short. A change cut short that no journal undoes is kept\n"
    "      as far as it reached FILE: the repair names the change and the tables it touched (where its\n"
    "      journal tells them), unless it was a change of a table's definition that left tables under\n"
    "      its own NEW_ or OLD_ names: the repair then puts the table back whole under its name and\n"
    "      drops the rest. Exit status 1 when FILE was not replaced, or was replaced keeping such\n"
    "      a change.\n"
    "A password is taken in the system code page (from the locale), as the viewer hands it on.\n"
    "--viewer-password takes the text a user types into the viewer's password prompt: the engine\n"
    "gets its digest (128 hexadecimal digits), as from the viewer.\n"
    "  kbtool --help\n"
    "Exit status: 0 on success, 1 when the engine reports an error (its message goes to standard\n"
    "error), 2 for a command line or a description it cannot understand.\n";

// One flat set of settings serves the commands that go through Parse, which fills it once.
// Defaults double as "not given" marks: 0 for Connections, CodePage and Version, -1 for State, an
// empty string for the names and paths. Numbers are long because ParseNumber writes a long; they
// are narrowed by casts later, after their range has been checked.
struct TOptions {
  std::string Command;
  std::string File;
  long PageSize = VDB_DEFAULT_PAGE_SIZE;
  long ExtentSize = VDB_DEFAULT_EXTENT_SIZE;
  // Only create and build let the user change this; for info it stays 0, and MakePassword still
  // copies it into the password record.
  long Algorithm = 0;
  long Connections = 0; // 0: header blocks only
  std::string Password;
  bool ViewerPassword = false; // Password is typed text, handed on as its digest
  std::string From;            // build: the description
  std::string Table;           // rows, set: the table
  std::string Sql;             // sql: the SQL text
  bool Batch = false;          // sql: the texts come from standard input
  std::string Index;           // rows: the index giving the order
  // Parse fills the locate pair and the plain fields; the Blobs part stays empty until Set has
  // read the files named in BlobFiles.
  TKBRowEdit Edit;             // set: the row and its new values
  std::string SaveTo;          // zvf: the file the document is written to
  bool Binary = false;         // zvf: the binary form
  bool Text = false;           // zvf: the plain text instead of the listing
  bool Layout = false;         // zvf: the page layout instead of the listing
  bool List = false;           // zvf: the listing, asked for beside an export
  std::string ExportKind;      // zvf: "text" or "ansi", empty for no export
  std::string ExportTo;        // zvf: the export's file
  long CodePage = 0;           // zvf: the ANSI export's code page; 0 for the system's
  // The second half of a pair is a path, not the content. Parse opens no file, so a faulty command
  // line is reported before any blob is read.
  std::vector<std::pair<std::string, std::string>> BlobFiles; // set: field and file
  // The mark for "leave it" is -1 and not 0, because 0 is itself a state byte that --state can ask
  // for.
  long State = -1;             // build: the header's state byte; -1 leaves it
  double Version = 0;          // build: the header's format version; 0 leaves it
};

// Reads a whole decimal number within low to high, both ends included. On failure value keeps what
// it held, so a default in TOptions survives. With the range 1 to 65535, "4096" is taken, "12x"
// fails because the conversion stops at the x, and "70000" fails on the range.
bool ParseNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // library call would make a good number look bad.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // The test for empty text is needed on its own: for "" strtol returns 0 and end points at the
  // terminating null, which would pass as the number 0 wherever low is 0, as for --state and
  // --algorithm.
  if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
  value = v;
  return true;
}

// Answers an error text for a command line it cannot use, else an empty string.
std::string Parse(const std::vector<std::string>& args, TOptions& o) {
  // The positional arguments are taken first (command, file, then a table or a statement), next
  // the options in any order, and last the checks that depend on several options together. The
  // first problem found ends the parsing, and main then runs no command.
  if (args.empty()) return "no command given";
  o.Command = args[0];
  // The rtf command is absent here because main hands it to Rtf before Parse is called. A command
  // added to this list also needs a branch in main, whose last else runs Info.
  if (o.Command != "create" && o.Command != "info" && o.Command != "zvf" && o.Command != "build" &&
      o.Command != "rows" && o.Command != "set" && o.Command != "sample" && o.Command != "sql" &&
      o.Command != "check" && o.Command != "repair")
    return "unknown command '" + o.Command + "'";
  if (args.size() < 2) return "no file given";
  o.File = args[1];
  // Index of the first argument read as an option: 2 after command and file, 3 when a table, a
  // statement or --batch stands between them and the options.
  size_t first = 2;
  if (o.Command == "rows" || o.Command == "set") {
    // Leading dashes are taken to mean that the table was left out, so "rows FILE --password x"
    // says "no table given" instead of looking for a table called --password.
    if (args.size() < 3 || args[2].rfind("--", 0) == 0) return "no table given";
    o.Table = args[2];
    first = 3;
  }
  if (o.Command == "sql") {
    // Only the presence of a third argument is tested, not its first characters, so a statement
    // may begin with dashes. The exact text --batch is the one exception, and it leaves Sql empty.
    if (args.size() < 3) return "no statement given";
    o.Batch = args[2] == "--batch";
    if (!o.Batch) o.Sql = args[2];
    first = 3;
  }
  bool sawPassword = false;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    // For sql the --batch in third place has already been passed over, since the loop starts at 3.
    // One that turns up here therefore follows a statement or another --batch, or belongs to a
    // different command, and either way it is an error.
    if (a == "--batch")
      return o.Command == "sql" ? "give --batch in place of the statement" : "option --batch belongs to sql";
    // Switches without a value have to be dealt with before the code further down takes the next
    // argument as a value; otherwise "--text --save OUT" would swallow --save.
    if (a == "--text" || a == "--layout" || a == "--list") {
      if (o.Command != "zvf") return "option " + a + " does not belong to " + o.Command;
      (a == "--text" ? o.Text : a == "--layout" ? o.Layout : o.List) = true;
      // Adding up the flags counts different switches, not mentions: --text given twice still sums
      // to 1 and passes, while --text with --list sums to 2 and is refused.
      if (int(o.Text) + int(o.Layout) + int(o.List) > 1) return "give one of --text, --layout and --list";
      continue;
    }
    // This option takes two values, so it is handled apart from those with one. For "zvf n.zvf
    // --export rtf out.rtf" there are 5 arguments and i is 2: i + 2 is 4, still inside the list,
    // and after the skip the loop's own step brings i to 5 and ends it.
    if (a == "--export") {
      if (o.Command != "zvf") return "option --export does not belong to " + o.Command;
      if (i + 2 >= args.size() ||
          (args[i + 1] != "text" && args[i + 1] != "ansi" && args[i + 1] != "rtf" && args[i + 1] != "docx" &&
           args[i + 1] != "html" && args[i + 1] != "htmlcss"))
        return "--export takes text, ansi, rtf, docx, html or htmlcss and a file";
      o.ExportKind = args[i + 1];
      o.ExportTo = args[i + 2];
      i += 2;
      continue;
    }
    if (i + 1 >= args.size()) return "option " + a + " needs a value";
    // From here on each option has exactly one value, and the increment consumes it. The value is
    // taken as it stands, so a password may begin with dashes.
    const std::string& v = args[++i];
    const bool createOrBuild = a == "--algorithm" || a == "--page-size";
    if (createOrBuild && o.Command != "create" && o.Command != "build")
      return "option " + a + " belongs to create and build";
    const bool createOnly = a == "--extent-size" || a == "--connections";
    if (createOnly && o.Command != "create") return "option " + a + " belongs to create";
    if ((a == "--from" || a == "--state" || a == "--version") && o.Command != "build")
      return "option " + a + " belongs to build";
    if (a == "--index" && o.Command != "rows") return "option " + a + " belongs to rows";
    const bool setOnly = a == "--locate" || a == "--field" || a == "--blob";
    if (setOnly && o.Command != "set") return "option " + a + " belongs to set";
    // Sample writes its file with an empty password record, so a password given here would have no
    // effect; it is refused rather than dropped.
    if ((a == "--password" || a == "--viewer-password") && o.Command == "sample")
      return "option " + a + " does not belong to sample";
    const bool zvfOnly = a == "--save" || a == "--binary" || a == "--code-page";
    // The inequality catches both directions at once. "info F --save x" gives true against false,
    // "zvf F --password x" gives false against true, and both are refused; "zvf F --save x" gives
    // true on both sides and goes on. A new one-value option for zvf must therefore be added to
    // zvfOnly, or zvf will refuse it.
    if (zvfOnly != (o.Command == "zvf")) return "option " + a + " does not belong to " + o.Command;
    if (setOnly) {
      // The split is at the first equals sign, so "Title=a=b" means field Title with the value
      // "a=b", and "Title=" gives an empty value. An empty field name is refused, which lets an
      // empty LocateField stand for "no --locate yet" in the tests below.
      const size_t eq = v.find('=');
      if (eq == 0 || eq == std::string::npos) return a + " takes FIELD=VALUE";
      const std::string name = v.substr(0, eq), value = v.substr(eq + 1);
      if (a == "--locate") {
        if (!o.Edit.LocateField.empty()) return "give one --locate only";
        o.Edit.LocateField = name;
        o.Edit.LocateValue = value;
      } else if (a == "--field") {
        o.Edit.Fields.emplace_back(name, value);
      } else {
        o.BlobFiles.emplace_back(name, value);
      }
    } else if (a == "--index") {
      o.Index = v;
    } else if (a == "--from") {
      o.From = v;
    } else if (a == "--save") {
      o.SaveTo = v;
    } else if (a == "--code-page") {
      // The cast to int happens only after ParseNumber has succeeded, because || stops at the
      // first true operand. Zero is outside the range, as CodePage uses it for the system's code
      // page.
      if (!ParseNumber(v, 1, 65535, o.CodePage) || !IsCodePageSupported(int(o.CodePage)))
        return "--code-page takes the number of a code page this system converts, such as 1252";
    } else if (a == "--binary") {
      if (v != "yes" && v != "no") return "--binary takes yes or no";
      o.Binary = v == "yes";
    } else if (a == "--password" || a == "--viewer-password") {
      // Both password options write the same field, so one flag covers them. It is kept apart from
      // the field because an empty password also counts as given.
      if (sawPassword) return "give one password only";
      sawPassword = true;
      o.Password = v;
      o.ViewerPassword = a == "--viewer-password";
    } else if (a == "--page-size") {
      if (!ParseNumber(v, VDB_MIN_PAGE_SIZE, VDB_MAX_PAGE_SIZE, o.PageSize))
        return "page size must be a number from " + std::to_string(VDB_MIN_PAGE_SIZE) + " to " +
               std::to_string(VDB_MAX_PAGE_SIZE);
    } else if (a == "--extent-size") {
      if (!ParseNumber(v, 1, 65535, o.ExtentSize)) return "extent size must be a number from 1 to 65535";
    } else if (a == "--connections") {
      // Zero is refused although it is the default: leaving the option out is how a file with the
      // header blocks only is asked for.
      if (!ParseNumber(v, 1, 65535, o.Connections)) return "connections must be a number from 1 to 65535";
    } else if (a == "--state") {
      if (!ParseNumber(v, 0, 255, o.State)) return "state must be a number from 0 to 255";
    } else if (a == "--version") {
      char* end = nullptr;
      errno = 0;
      o.Version = std::strtod(v.c_str(), &end);
      // The range is written as a negated "inside" test so that NaN, which strtod accepts as text,
      // is refused too: its comparisons are all false, and a test for "below or above" would let
      // it through. Infinity fails the upper bound.
      if (v.empty() || *end != '\0' || errno != 0 || !(o.Version > 0 && o.Version < 100))
        return "version must be a number above 0 and below 100, such as 2.98";
    } else if (a == "--algorithm") {
      if (!ParseNumber(v, 0, 7, o.Algorithm)) return "algorithm must be a number from 0 to 7";
    } else {
      return "unknown option " + a;
    }
  }
  // These checks wait for the end of the loop because options may come in any order: --code-page
  // may stand before the --export ansi that it belongs to.
  if (o.Command == "build" && o.From.empty()) return "build needs --from DESCRIPTION";
  if (o.CodePage != 0 && o.ExportKind != "ansi") return "--code-page belongs to --export ansi";
  if (o.Command == "set" && o.Edit.LocateField.empty()) return "set needs --locate FIELD=VALUE";
  if (o.Command == "set" && o.Edit.Fields.empty() && o.BlobFiles.empty())
    return "set needs --field or --blob";
  return {};
}

// The command line's UTF-8 text in the system code page, as the access layer hands a password to the
// engine. A viewer password goes through the viewer's digest first, so that the file opens with the text
// typed into the viewer's prompt.
TVDBPassword MakePassword(const TOptions& o) {
  TVDBPassword p;
  const UnicodeString text = Utf8ToUtf16(o.Password);
  // The digest is taken from the UTF-16 text and only its result goes through the code page.
  // ComponentPassword makes the same choice between digest and text, so the two have to change
  // together, or a file created here would not open with the same option in rows or sql.
  p.Password = UnicodeToAnsi(o.ViewerPassword ? PasswordHash(text) : text);
  p.CryptoAlgorithm = static_cast<TVDBCryptoAlgorithm>(o.Algorithm);
  return p;
}

// The callback writes to the path it is given as building, never to o.File itself; putting the
// result in place is left to ReplaceDatabaseFile. Connections chooses the form: above 0 a local
// session makes a database with its system files, at 0 the page manager alone writes the header
// blocks. An exception from either skips the closing message.
void Create(const TOptions& o) {
  ReplaceDatabaseFile(o.File, [&](const std::string& building, const std::string& like) {
    if (o.Connections > 0) {
      // A whole database, made as the engine's own sessions make one.
      TVDBLocalSession s;
      s.DatabaseFileName = Utf8ToUtf16(building);
      s.NewFileLike = Utf8ToUtf16(like);
      s.Password = MakePassword(o);
      s.PageSize = static_cast<int32_t>(o.PageSize);
      s.ExtentSize = static_cast<int32_t>(o.ExtentSize);
      s.MaxConnections = static_cast<int32_t>(o.Connections);
      s.CreateDatabase();
    } else {
      TVDBDiskPageManager m;
      m.SetNewFileLike(Utf8ToUtf16(like));
      m.CreateDatabaseFile(Utf8ToUtf16(building), MakePassword(o), static_cast<int32_t>(o.PageSize),
                           static_cast<int32_t>(o.ExtentSize));
      // The file is closed inside the callback, so that this page manager no longer holds it when
      // ReplaceDatabaseFile goes on to give it its final name.
      m.CloseDatabaseFile();
    }
  });
  std::cout << "Created " << o.File << ": page size " << o.PageSize << ", extent size " << o.ExtentSize
            << (o.Password.empty() ? ", not encrypted" : ", encrypted with algorithm " + std::to_string(o.Algorithm))
            << (o.Connections > 0 ? ", " + std::to_string(o.Connections) + " session slots" : "") << "\n";
}

// The directory, the session slots and the tables, read as an open of the database reads them, whenever
// the file holds page 2, whatever its header's page total says.
void ListSystemFiles(TVDBDiskPageManager& m, std::ostream& out) {
  // Pages count from 0, so page 2 is there only when the file holds at least 3 pages: with 2 pages
  // (0 and 1) the answer is "none". The count comes from the file and not from the header, so a
  // wrong page total does not hide a directory that is present.
  if (m.PagesInStoreNow() <= VDB_SYSTEM_DIRECTORY_PAGE) {
    out << "System directory: none\n";
    return;
  }
  TVDBSystemDirectory directory(m);
  // The load has to come first: the two GetEntry calls below take from the directory where the
  // session slots and the table list begin.
  directory.Load();
  out << "System directory: page " << VDB_SYSTEM_DIRECTORY_PAGE << ", " << directory.Entries().size()
      << " entries\n";
  for (const TVDBSystemDirectoryListItem& e : directory.Entries())
    out << "  kind " << static_cast<int>(e.ObjectKind) << ": start page " << e.StartPage << "\n";
  TVDBActiveSessionsFile sessions(m);
  sessions.Open(directory.GetEntry(vdbokActiveSessions));
  out << "Session slots: " << sessions.SlotCount() << "\n";
  TVDBTableListFile tables(m);
  tables.Open(directory.GetEntry(vdbokTableList));
  tables.Load();
  out << "Tables: " << tables.Entries().size() << "\n";
  // Table names are held in an 8-bit code page, so they go through UTF-16 to reach the UTF-8 that
  // the rest of the output uses.
  for (const TVDBTableListItem& t : tables.Entries())
    out << "  " << Utf16ToUtf8(AnsiToUnicode(t.GetName())) << ": id " << t.TableID << ", metadata page "
        << t.MetadataStartPage << ", most-updated page " << t.MostUpdatedStartPage << ", locks page "
        << t.LocksStartPage << "\n";
}

// Output is gathered in a string stream and printed in two parts. A failure while the header facts
// are collected prints none of them; a failure in the system files leaves the facts on the screen
// and drops the unfinished second part, and main adds the error message.
void Info(const TOptions& o) {
  TVDBDiskPageManager m;
  bool multiUser = false, needsRepair = false, readOnly = true;
  // The header and the system files as one commit left them, whatever another process writes meanwhile.
  m.SetSteadyRead(true);
  m.OpenDatabaseFile(Utf8ToUtf16(o.File), MakePassword(o), multiUser, false, needsRepair, readOnly);
  // The header as open read it under the database lock, which the steady read keeps until the close.
  const TVDBDatabaseHeader& h = m.GetDatabaseHeader();
  std::ostringstream out;
  out << "File: " << o.File << "\n"
      << "Start: " << m.StartPosition() << "\n"
      << "Format version: " << h.Version << "\n"
      << "Header size: " << h.HeaderSize << "\n"
      << "Page size: " << h.PageSize << "\n"
      << "Extent size: " << h.ExtentSize << "\n"
      << "Total pages: " << h.TotalPages << "\n"
      << "Highest page in use: " << h.HighestPage << "\n"
      << "Change counter: " << h.ChangeCounter << "\n"
      << "State: " << static_cast<int>(h.State) << (h.State == VDB_STATE_CONSISTENT ? " (consistent)" : " (changes were being applied)") << "\n"
      << "Needs repair: " << (needsRepair ? "yes" : "no") << "\n"
      << "Encrypted: " << (m.IsEncrypted() ? "yes" : "no") << "\n";
  if (m.IsEncrypted()) {
    // The number is asked of the page manager, not taken from the options: info has no
    // --algorithm, so o.Algorithm is just its default of 0.
    auto a = static_cast<int>(m.GetPassword().CryptoAlgorithm);
    out << "Algorithm: " << a;
    // The name table is indexed only below its count; a number past its end is printed without a
    // name.
    if (a < CryptoAlgorithmCount) out << " (" << CryptoAlgorithmNames[a] << ")";
    out << "\n";
  }
  // The first count repeats the header's total while the last is worked out from the file as it
  // stands, so a difference between the two shows a file that was cut short or has grown.
  out << "Pages position: " << m.PagesPosition() << "\n"
      << "Page count: " << h.TotalPages << "\n"
      << "Pages in file: " << m.PagesInStoreNow() << "\n";
  int64_t size = m.DatabaseFile().GetSize();
  // The cast widens the page total before the multiplication; 1,000,000 pages of 4096 bytes make
  // 4,096,000,000, too much for a signed 32-bit product. With the pages starting at byte 1024, 10
  // pages of 4096 need 40,960 + 1024 = 41,984 bytes, and a smaller file gets the warning.
  int64_t needed = m.PagesPosition() + static_cast<int64_t>(h.TotalPages) * h.PageSize;
  if (size < needed)
    out << "Warning: the file is shorter than its header's page total: " << size << " bytes, " << h.TotalPages
        << " pages need " << needed << "\n";
  // The header's facts stand even when the system files that follow turn out damaged.
  std::cout << out.str() << std::flush;
  // Emptied for reuse; without this the header facts would be printed a second time along with the
  // system files.
  out.str({});
  ListSystemFiles(m, out);
  // Closed before the last part is printed, so the database lock is not held while a slow reader
  // takes the output.
  m.CloseDatabaseFile();
  std::cout << out.str();
}

// Rewrites the state byte and the format version of a file's header in place.
void PatchHeader(const std::string& path, long state, double version) {
  // Opening for both reading and writing keeps the content, where writing alone would truncate the
  // file. A failed open is not tested separately: the read that follows then fails too and throws.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> bytes(TVDBDatabaseHeader::Size);
  if (!f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
    throw std::runtime_error("cannot read the header of " + path);
  TVDBDatabaseHeader h;
  h.Load(bytes);
  // The two marks differ: a state of 0 is written and only a negative one is passed over, whereas
  // a version of 0 means that none was given. Each can be set without touching the other.
  if (state >= 0) h.State = uint8_t(state);
  if (version > 0) h.Version = version;
  h.Save(bytes);
  // A file stream has one position for reading and writing, and the read has left it behind the
  // header. Without the seek the header would be written over the bytes that follow it; a file
  // stream also requires a reposition between a read and a write.
  f.seekp(0);
  // The flush is part of the test because a buffered write can appear to succeed and fail only
  // when the bytes go to the file.
  if (!f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) || !f.flush())
    throw std::runtime_error("cannot write the header of " + path);
}

// The description file is read by BuildKnowledgeBase. What it reports as an EKBDescriptionError
// goes up to main, which puts the description's path before the message and exits with 2.
void Build(const TOptions& o) {
  // The header is set in the new file before it takes the name: no writer has it then.
  const TKBBuildCounts kb =
      BuildKnowledgeBase(o.From, o.File, MakePassword(o), static_cast<int32_t>(o.PageSize), [&](const std::string& built) {
        // With neither option given the new header is left alone, not rewritten with the same
        // values.
        if (o.State >= 0 || o.Version > 0) PatchHeader(built, o.State, o.Version);
      });
  std::cout << "Built " << o.File << ": " << kb.Nodes << " nodes, " << kb.Attachments
            << " attachments" << (o.Password.empty() ? "" : ", encrypted with algorithm " + std::to_string(o.Algorithm))
            << "\n";
}

// The password as the database component takes it: the viewer's digest of typed text, or the text.
UnicodeString ComponentPassword(const TOptions& o) {
  const UnicodeString text = Utf8ToUtf16(o.Password);
  // Gives UTF-16 text without an algorithm, for the calls that rows, set, sql, check and repair
  // make; create, build and info use MakePassword, which needs the engine's 8-bit form.
  return o.ViewerPassword ? PasswordHash(text) : text;
}

// Turns the library's false into an exception. Its type makes main exit with 2, the status for a
// bad command line, because the path came from a --blob option.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  // The qualification is needed: inside this unnamed namespace the plain name finds only the
  // one-argument function above, which hides the one in qzr.
  if (!qzr::ReadFileBytes(path, bytes)) throw EKBDescriptionError("cannot read " + path);
  return bytes;
}

// The options are not const here because the blob bytes are added to o.Edit. All the files are
// read before EditTableRow is called, so a path that cannot be read ends the command before the
// database is opened.
void Set(TOptions& o) {
  for (const auto& [field, path] : o.BlobFiles) o.Edit.Blobs.emplace_back(field, ReadFileBytes(path));
  EditTableRow(o.File, Utf8ToUtf16(o.Table), ComponentPassword(o), o.Edit);
  std::cout << "Changed the row of " << o.Table << " where " << o.Edit.LocateField << "=" << o.Edit.LocateValue
            << "\n";
}

// ReplaceKnowledgeBase pulls the items one at a time and stops when the callback returns false.
// The counter next runs through the nodes and then on through the attachments: with 3 nodes and 2
// attachments, 0 to 2 give the nodes, 3 and 4 give attachments 0 and 1, and 5 ends it.
void Sample(const TOptions& o) {
  const TKnowledgeBase kb = SampleKnowledgeBase();
  size_t next = 0;
  ReplaceKnowledgeBase(o.File, TVDBPassword{}, VDB_DEFAULT_PAGE_SIZE, [&](TKBItem& item) {
    item.IsAttachment = next >= kb.Nodes.size();
    if (!item.IsAttachment) item.Node = kb.Nodes[next];
    else if (next - kb.Nodes.size() < kb.Attachments.size()) item.Attachment = kb.Attachments[next - kb.Nodes.size()];
    else return false;
    ++next;
    return true;
  });
  std::cout << "Wrote the sample knowledge base " << o.File << ": " << kb.Nodes.size() << " nodes, "
            << kb.Attachments.size() << " attachments\n";
}

// Reads the note as the viewer does (with every ignore option, so that what can be read is listed).
int Zvf(const TOptions& o) {
  InitializeDocumentLayout();
  RegisterViewerPictureClasses();
  // Declared before the host so that it is destroyed after it, since the host is given its
  // address.
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  TZevoVeveZVData& doc = host.Data();
  doc.ZVFOptions = ZVFReadEverythingOptions;
  // The same variable goes through the load, the HTML export and the save, so the note's
  // background colour reaches both outputs.
  TColor color = clNone;
  // What was read before the refusal is still listed, so that one can see how far the reader got.
  // The export and the save are then left out, and the status is 1.
  if (!ZVFLoadFile(doc, Utf8ToUtf16(o.File), color, nullptr, nullptr)) {
    std::cout << ListZVFDocument(doc);
    std::cerr << "kbtool: the ZVF reader refused " << o.File << " after " << doc.CountItems() << " items\n";
    return 1;
  }
  // This chain decides what goes to standard output, independently of the files written further
  // down. --export alone prints nothing, --export with --list prints the listing too, and --save
  // alone still prints it. The listing branch is the one that does not normalise, so it shows the
  // items as they were loaded.
  if (o.Layout) {
    // Laid out as the viewer lays a note out after loading it: normalised, then formatted on pages.
    NormalizeDocument(doc, 0, true);
    TZVDocumentLayout layout(host);
    TZVRecordingCanvas canvas;
    layout.Format(canvas);
    std::cout << layout.Listing();
  } else if (o.Text) {
    // Exported as the viewer exports what it shows: the note normalised after loading.
    NormalizeDocument(doc, 0, true);
    TMemoryStream ms;
    if (!doc.TextWriteStream(u"", ms, 80, false, false, true, false, 0, false)) {
      std::cerr << "kbtool: the text writer failed on " << o.File << "\n";
      return 1;
    }
    // The text writer has put UTF-16 into the memory stream, so the raw bytes are first read back
    // as UTF-16 units and then converted to UTF-8 for the terminal.
    const std::vector<uint8_t> bytes = ms.ToBytes();
    std::cout << Utf16ToUtf8(RawToUnicodeString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  } else if (o.ExportKind.empty() || o.List) {
    std::cout << ListZVFDocument(doc) << "Load warnings: " << doc.LoadWarnings << "\n";
  }
  if (!o.ExportKind.empty()) {
    // Done here again because the listing branch, and an export without any listing, have not
    // normalised the note. The save below works on the same document, so together with an export
    // it writes the note as it is after this step.
    NormalizeDocument(doc, 0, true);
    // Exported as the viewer exports what it shows: laid out on its pages first, so that a table goes out
    // at the widths the view gives it, its text measured (with the listing's fixed metric).
    TZVDocumentLayout layout(host);
    TZVRecordingCanvas canvas;
    layout.Format(canvas);
    const UnicodeString out = Utf8ToUtf16(o.ExportTo);
    bool ok = false;
    if (o.ExportKind == "rtf") {
      // The RTF options are a property of the host that has to be set before the save; the docx
      // branch sets the same one.
      host.RTFOptions() = ViewRTFOptions;
      ok = host.RTFSaveFile(out, false);
    } else if (o.ExportKind == "docx") {
      host.RTFOptions() = ViewRTFOptions;
      ok = host.DocXSaveFile(out, false);
    } else if (o.ExportKind == "html" || o.ExportKind == "htmlcss") {
      host.Color = color;
      RegisterViewerHtmlPictureClasses();
      // The third argument is the note's file name without folder and extension: notes/packing.zvf
      // gives "packing".
      ok = ExportViewAsHTML(host, out, ChangeFileExt(ExtractFileName(Utf8ToUtf16(o.File)), u""), o.ExportKind == "htmlcss");
    } else {
      // Parse lets only six kinds through, so just text and ansi arrive here. A kind added in
      // Parse without a branch of its own above would end up in the 8-bit export. A CodePage of 0
      // picks the system's ANSI code page.
      ok = o.ExportKind == "text" ? host.SaveTextFileW(out) : host.SaveTextFile(out, o.CodePage ? int(o.CodePage) : GetACP());
    }
    if (!ok) {
      std::cerr << "kbtool: cannot write " << o.ExportTo << "\n";
      return 1;
    }
  }
  if (!o.SaveTo.empty()) {
    // One property steers both reading and writing, so the read options set before the load are
    // replaced as a whole by those for the save. Binary only adds a flag; the rest is the same for
    // both forms.
    doc.ZVFOptions = zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveTextStyles | zvfoSaveParaStyles |
                     zvfoSaveDocProperties | (o.Binary ? zvfoSaveBinary : 0);
    if (!ZVFSaveFile(doc, Utf8ToUtf16(o.SaveTo), false, true, nullptr, nullptr, color)) {
      std::cerr << "kbtool: cannot write " << o.SaveTo << "\n";
      return 1;
    }
  }
  return 0;
}

// "kbtool rtf FILE [--text | --zvf OUT]": the document the viewer makes of an RTF file.
int RtfImport(const std::vector<std::string>& args) {
  // Each form is tied to an exact argument count: 2 for the plain listing, 3 with --text, 4 with
  // --zvf and its file. Anything else, a missing file name included, ends in the usage text and
  // status 2.
  const bool text = args.size() == 3 && args[2] == "--text";
  const bool zvf = args.size() == 4 && args[2] == "--zvf";
  if (args.size() != 2 && !text && !zvf) {
    std::cerr << "kbtool: give rtf FILE [--events | --text | --zvf OUT]\n" << Usage;
    return 2;
  }
  InitializeDocumentLayout();
  RegisterViewerPictureClasses();
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.SetRTFReadProperties(NewViewerRTFReaderProperties());
  TZevoVeveZVData& doc = host.Data();
  // The hyperlink handler and the reader properties are in place before the load, because they
  // take effect while the RTF is being read.
  doc.OnReadHyperlink = ReadHyperlinkTargetAsTag;
  // The result is kept and judged only at the end, so an RTF file that breaks off halfway still
  // yields its text, its ZVF file or its listing up to that point.
  const int result = doc.RTFLoadFile(Utf8ToUtf16(args[1]));
  if (text) {
    NormalizeDocument(doc, 0, true);
    TMemoryStream ms;
    doc.TextWriteStream(u"", ms, 80, false, false, true, false, 0, false);
    const std::vector<uint8_t> bytes = ms.ToBytes();
    std::cout << Utf16ToUtf8(RawToUnicodeString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  } else if (zvf) {
    doc.ZVFOptions = zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveTextStyles | zvfoSaveParaStyles |
                     zvfoSaveDocProperties;
    TColor color = clNone;
    if (!ZVFSaveFile(doc, Utf8ToUtf16(args[3]), false, true, nullptr, nullptr, color)) {
      std::cerr << "kbtool: cannot write " << args[3] << "\n";
      return 1;
    }
  } else {
    std::cout << ListZVFDocument(doc);
  }
  // Tested after the output, so a failed read shows in the exit status and on standard error even
  // though something was printed or saved.
  if (result != rtf_rr_Ok) {
    std::cerr << "kbtool: the RTF read of " << args[1] << " ended with result " << result << " after "
              << doc.CountItems() << " items\n";
    return 1;
  }
  return 0;
}

// "kbtool rtf FILE --events": the reader's event log of an RTF file.
int Rtf(const std::vector<std::string>& args) {
  // Only the exact form with --events is handled here; every other rtf command line goes to
  // RtfImport, which also reports the faulty ones.
  if (args.size() != 3 || args[2] != "--events") return RtfImport(args);
  InitializeDocumentModel();
  TZVRTFReader reader;
  // The log is built on the reader and must exist before the read starts, as it records the events
  // while they happen. The result is known only after the read and is added then, which makes it
  // the last line.
  TZVRTFEventLog log(reader, TZVRTFEventLog::Full, false, true);
  const TZVRTFReadResult result = reader.ReadRTFFile(Utf8ToUtf16(args[1]));
  log.AddResult(result);
  std::cout << log.Text();
  return result == rtf_rr_Ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The whole command line is searched before anything is parsed, so help is given whatever else
  // stands there, even with an unknown command or a missing file.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::cout << Usage;
      return 0;
    }
  // The rtf command has argument rules of its own, so it branches off before Parse, which would
  // call it unknown.
  if (!args.empty() && args[0] == "rtf") return Rtf(args);
  TOptions o;
  std::string problem = Parse(args, o);
  if (!problem.empty()) {
    std::cerr << "kbtool: " << problem << "\n" << Usage;
    return 2;
  }
  if (o.Command == "check") {
    // Findings are the answer here; only a file that cannot be opened is an error.
    try {
      // The number of findings is reduced to 0 or 1, not returned as it is: where an exit status
      // keeps only eight bits, 256 findings would come out as 0 and look like a clean file.
      return CheckKnowledgeBase(o.File, ComponentPassword(o), std::cout) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
      std::cerr << "kbtool: " << e.what() << "\n";
      return 2;
    }
  }
  // A listing of many rows goes out through the stream's own buffer in large writes, not through the
  // stdio-synchronised one, which hands every piece to the C library on its own; nothing has used the
  // streams yet, and standard error, tied to standard output, still flushes the rows before it speaks.
  if (o.Command == "sql" || o.Command == "rows") std::ios_base::sync_with_stdio(false);
  // Commands that have a verdict of their own return it as the exit status from inside the block;
  // create, build, sample, set and info return nothing, report failure by throwing and otherwise
  // reach the final return 0. The batch form of sql has to be tested before the plain one, which
  // would match it too and run an empty statement.
  try {
    if (o.Command == "zvf") return Zvf(o);
    if (o.Command == "create")
      Create(o);
    else if (o.Command == "build")
      Build(o);
    else if (o.Command == "sample")
      Sample(o);
    else if (o.Command == "rows")
      return PrintTableRows(o.File, Utf8ToUtf16(o.Table), ComponentPassword(o), Utf8ToUtf16(o.Index), std::cout) ? 0 : 1;
    else if (o.Command == "set")
      Set(o);
    else if (o.Command == "sql" && o.Batch) {
      // Standard input is read through its own buffer too, which tells how much has arrived (the
      // stdio-synchronised one tells nothing, and would be read a byte at a time).
      return RunSqlBatch(o.File, ComponentPassword(o), std::cin, std::cout) ? 0 : 1;
    }
    else if (o.Command == "repair")
      return RepairKnowledgeBase(o.File, ComponentPassword(o), std::cout) ? 0 : 1;
    else if (o.Command == "sql")
      return RunSqlText(o.File, Utf8ToUtf16(o.Sql), ComponentPassword(o), std::cout) ? 0 : 1;
    else
      Info(o);
  } catch (const EKBDescriptionError& e) {
    // Handlers are tried in order, so this one stands first to give status 2 before a broader type
    // could catch the exception. For build the message begins with the description's path; for
    // set, whose blob files can raise the same error, there is no description to name.
    std::cerr << "kbtool: " << (o.Command == "build" ? o.From + ": " : std::string()) << e.what() << "\n";
    return 2;
  } catch (const Exception& e) {
    std::cerr << "kbtool: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kbtool: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
