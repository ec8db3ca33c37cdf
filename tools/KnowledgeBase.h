// Knowledge-base files as the viewer reads them, built and dumped through the engine: the tables NODE
// (the tree of folders and notes, each note's content in TXT), ATTACH (attached files) and INFO, with
// the indexes the viewer searches by ("ByID" on both, "ByParentID" on NODE). kbtool, the benchmarks and
// the fuzz seeds make their files here, so that every one of them has the schema the viewer relies on.
//
// The text description that ParseKnowledgeBase reads, one item a line:
//   [indent] KIND ID TITLE [< FILE | = TEXT]
// KIND is folder, note, container (the top node of a tree) or attach; a "+" after it (folder+) makes the
// node start expanded. An item belongs to the nearest line above it that is indented less; lines at the
// smallest indentation have the parent 0. "< FILE" gives a note's content or an attachment's bytes as a
// file (relative to the description's folder); "= TEXT" gives them inline, "\n" standing for a line
// break; a note's inline text is stored as a ZVF document of one paragraph per line (TextNoteZVF), a file's
// bytes as they are. Attachments take the ID of their enclosing folder or note as ParentFolder and have no children.
// Empty lines and lines whose first non-blank character is "#" are skipped.
#pragma once

#include "engine/storage/crypto/VDBSecurity.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzr {

class TVDBLocalSession;

enum TKBNodeType : uint8_t { kbnFolder = 0, kbnNote = 1, kbnContainer = 2 };

struct TKBNode {
  int32_t ID = 0;
  int32_t ParentID = 0;
  int32_t Idx = 0; // order among the siblings
  uint8_t Typ = kbnFolder;
  bool Expanded = false;
  UnicodeString Name;
  bool HasText = false; // TXT is null otherwise
  std::vector<uint8_t> Text;
};

struct TKBAttachment {
  int32_t ID = 0;
  int32_t ParentFolder = 0;
  UnicodeString Name;
  UnicodeString Note;
  uint8_t Typ = 0;
  int32_t Attribute = 0x20;   // archive, as a copied file has it
  double Modified = 0;        // local time; 0: the time the file is written with
  std::vector<uint8_t> File;
  std::vector<uint8_t> Thumb; // THUMB is null when empty
};

// A ZVF document (text form) of UTF-8 text: one paragraph of style 0 per line ("\n" ends a line), each
// held as UTF-16.
std::vector<uint8_t> TextNoteZVF(std::string_view utf8Text);

struct TKnowledgeBase {
  std::vector<TKBNode> Nodes;
  std::vector<TKBAttachment> Attachments;
};

// A description that cannot be used: the message names the line.
class EKBDescriptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One item of a description: a node or an attachment.
struct TKBItem {
  bool IsAttachment = false;
  TKBNode Node;
  TKBAttachment Attachment;
};

// Reads a description one line at a time, holding no more than the item at hand (and the IDs seen, to refuse
// repeated ones); baseDir resolves the files it names.
class TKBDescriptionReader {
public:
  TKBDescriptionReader(std::istream& in, std::string baseDir);
  ~TKBDescriptionReader();
  // The next item; false at the end of the description.
  bool Next(TKBItem& item);

private:
  struct TState;
  std::istream& FIn;
  std::string FBaseDir;
  std::unique_ptr<TState> FState;
};

// baseDir resolves the files the description names.
TKnowledgeBase ParseKnowledgeBase(const std::string& text, const std::string& baseDir);
// The description in a file; its folder resolves the files it names.
TKnowledgeBase LoadKnowledgeBaseDescription(const std::string& path);

// How the tables are made. The defaults are the viewer's schema; the others make files that try the viewer
// against what a foreign or damaged file may hold.
struct TKBSchemaOptions {
  int32_t NodeNameSize = 255;  // characters of NODE.NAME
  bool NodeByParentID = true;  // NODE has its index "ByParentID"
};

// Changed pages a build holds in memory before it commits them.
inline constexpr size_t KBWriterBatchBytes = size_t(4) << 20;

// Writes a new knowledge-base file row by row, replacing any file of that name. Rows go in the order given.
class TKBWriter {
public:
  // privateFile: path is a name of the caller's own that it renames into place once Finish has returned
  // (kbtool build); the file is then written without a journal and flushed once, by Finish. like: the file
  // whose owner, group and permissions the new file has from its first moment (the one it will replace).
  TKBWriter(const std::string& path, const TVDBPassword& password, int32_t pageSize = 4096,
            const TKBSchemaOptions& schema = {}, bool privateFile = false, const std::string& like = {});
  ~TKBWriter();
  TKBWriter(const TKBWriter&) = delete;
  TKBWriter& operator=(const TKBWriter&) = delete;
  void AddNode(const TKBNode& node);
  void AddAttachment(const TKBAttachment& attachment);
  // Commits and closes the file; a writer that goes without it leaves the file as far as its last batch
  // of rows.
  void Finish();
  size_t Nodes() const { return FNodes; }
  size_t Attachments() const { return FAttachments; }
  // Bytes of the pages the rows since the last commit changed; a row that takes them to BatchLimit commits.
  size_t BatchPageBytes() const;
  size_t BatchLimit = KBWriterBatchBytes;
  // Bytes of the committed pages the file's cache keeps; from the first commit on, at most BatchLimit (or a
  // few index paths, for a tiny limit).
  size_t CachedPageBytes() const;

private:
  // The fewest pages the cache keeps however small the batch: the paths down both of NODE's indexes and
  // ATTACH's, with room to split.
  static constexpr size_t kKeptIndexPages = 32;
  void RowWritten();

  struct TTables;
  std::unique_ptr<TVDBLocalSession> FSession;
  std::unique_ptr<TTables> FTables;
  TDateTime FStamp;
  size_t FNodes = 0, FAttachments = 0;
};

// The compression mode of the notes' and attachments' BLOB fields in the files made here (kbtool build and
// create, the benchmarks' files): ZLIB at the fastest level.
inline constexpr uint8_t KnowledgeBaseBlobMode = 1;

// The whole of a file's bytes into bytes (emptied first); false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);

void WriteKnowledgeBase(const TKnowledgeBase& kb, const std::string& path, const TVDBPassword& password,
                        int32_t pageSize = 4096, const TKBSchemaOptions& schema = {});

// Writes the new file under the name building, giving it from its first moment the owner, group and
// permissions of like (none when like is empty).
using TKBMakeFile = std::function<void(const std::string& building, const std::string& like)>;
// Puts a new database file in the place of the file that path names, as kbtool build, sample and create
// do: through a symbolic link the file the link names (made where the link dangles), the link staying a
// link. make writes it beside that file under a name of the process's own, with the ownership of the file
// it replaces; it takes the name in one step once make returned, so that a failure (make's exceptions go on
// to the caller) leaves the old file as it was. The old file's own journals go with it when it goes; one
// that lives on under other names (hard links) keeps every journal, a change cut short in it rolled back
// first through this name (which alone may lead to its journal), or nothing is made. While
// another process has the file open for writing nothing is made and the error says so: that process's
// next changes would go to the replaced file, lost to the name.
void ReplaceDatabaseFile(const std::string& path, const TKBMakeFile& make);

struct TKBBuildCounts {
  size_t Nodes = 0, Attachments = 0;
};
// A knowledge base of the items next gives (until it answers false) in the place of the file path names, as
// ReplaceDatabaseFile puts it there; finished, when given, is called on the new file, complete and flushed,
// before it takes the name.
TKBBuildCounts ReplaceKnowledgeBase(const std::string& path, const TVDBPassword& password, int32_t pageSize,
                                    const std::function<bool(TKBItem&)>& next,
                                    const std::function<void(const std::string&)>& finished = {});
// kbtool build: the file from a description read as a stream, one item at a time, so that memory does not
// grow with the description (ReplaceKnowledgeBase). A description that fails leaves any file of that name
// untouched.
TKBBuildCounts BuildKnowledgeBase(const std::string& descriptionPath, const std::string& path,
                                  const TVDBPassword& password, int32_t pageSize = 4096,
                                  const std::function<void(const std::string&)>& finished = {});

// A few folders, notes and attachments to look at.
TKnowledgeBase SampleKnowledgeBase();

// A cursor open on one table of a connected session, with a record buffer of its own: read-only as the
// viewer opens its tables, or for writing rows. Closing lets go of what the buffer holds of BLOB values.
class TKBTable {
public:
  TKBTable(TVDBLocalSession& session, const UnicodeString& name, bool readOnly);
  ~TKBTable();
  TKBTable(const TKBTable&) = delete;
  TKBTable& operator=(const TKBTable&) = delete;

  int32_t FieldNo(const UnicodeString& name) const; // of the visible fields; -1 when there is none
  void ReleaseBuffer();                             // the BLOB values the buffer holds

  TVDBLocalCursor Cursor;
  std::vector<uint8_t> Buffer;
};

// Prints every record of the table, one line each, read through a table component (in physical order, or
// in the order of the index named), fields tab-separated: a header line "#" + the field names first, then
// null as \N, texts with \\, \t, \n and \r escaped, Booleans as 1 or 0, dates as YYYY-MM-DD, times as
// HH:MM:SS.mmm, BLOBs as "blob:SIZE:CRC" (the value's byte count and its standard CRC-32 in eight lower-case
// hexadecimal digits). The file is opened read-only. The password goes to the database component as it is.
// A page the table's list of record pages names that is not one of its own (another table's, or a free
// one) is passed over and told on standard error; the answer is then false.
bool PrintTableRows(const std::string& path, const UnicodeString& table, const UnicodeString& password,
                    const UnicodeString& indexName, std::ostream& out);

// One row's change: the row whose LocateField holds LocateValue gets the field texts (as the listing
// prints them; \N for null) and the BLOB values.
struct TKBRowEdit {
  std::string LocateField, LocateValue;
  std::vector<std::pair<std::string, std::string>> Fields;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Blobs;
};
// Edits and posts the row through a table component. A value that does not fit its field, or no such row,
// is an EKBDescriptionError; the engine's refusals (a read-only file among them) come as its errors.
void EditTableRow(const std::string& path, const UnicodeString& table, const UnicodeString& password,
                  const TKBRowEdit& edit);

// Runs SQL text through the statement processor on the file (a live result where the statement allows
// one). A statement that returns rows prints them as PrintTableRows does ("#" + the column names, then a line
// a row); any other prints "Rows affected: N" with the rows affected summed over the text.
// False when the rows came from a table read past pages that are not its own (see PrintTableRows).
bool RunSqlText(const std::string& path, const UnicodeString& sql, const UnicodeString& password, std::ostream& out);
// Runs the SQL texts of in, one after the other on one open database: the texts are separated by lines that
// hold only ";;" (the last needs none). After each comes what RunSqlText prints for it, or the text of its
// error, and a line ";;". Answers whether every text ran without an error.
bool RunSqlBatch(const std::string& path, const UnicodeString& password, std::istream& in, std::ostream& out);

// Walks every table, index and BLOB of the file, opened read-only, and prints a line per finding ("KIND: text",
// KIND being damaged, unreachable, leaked, reached-twice, index or blob), then a summary line. Answers the
// number of findings. The file is not changed.
int CheckKnowledgeBase(const std::string& path, const UnicodeString& password, std::ostream& out);
// Repairs the file through the database component (a tolerant copy of every table put in the file's place)
// and prints what it kept and lost: per table the rows before and after, the indexes rebuilt and the BLOB
// values kept, then each problem the repair reported. Answers whether the repaired file was put in place.
bool RepairKnowledgeBase(const std::string& path, const UnicodeString& password, std::ostream& out);

// The standard (zlib) CRC-32 of a value, as the rows are printed with.
uint32_t ValueCrc32(const std::vector<uint8_t>& bytes);
// The standard CRC-32 of size bytes whose engine CRC (UpdateCrc32 from 0) is engineCrc.
uint32_t StandardCrc32(uint32_t engineCrc, uint64_t size);

} // namespace qzr
