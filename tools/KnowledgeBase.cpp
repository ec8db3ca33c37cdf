// Knowledge-base files built and dumped through the engine's sessions and cursors. See KnowledgeBase.h.
#include "tools/KnowledgeBase.h"
#include "tools/SampleNotes.h"

#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBLexer.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/data/VDBDiskEngineRecords.h"
#include "engine/storage/engine/VDBDiskEngineCheck.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineTable.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEngineDirectory.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEngineJournal.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBWriterFence.h"
#include "engine/storage/stream/VDBCompression.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/Files.h"
#include "platform/TempFiles.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <csignal>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace qzr {

namespace {

// ---- The schema ---------------------------------------------------------------------------------------------

struct TColumn {
  const char16_t* Name;
  uint8_t Type;
  int32_t Size;
};

// Notes and attachments are compressed block by block, as the viewer's files hold them.
constexpr uint8_t kBlobAlgorithm = cmpZLIB;
constexpr uint8_t kBlobMode = KnowledgeBaseBlobMode;

const TColumn NodeColumns[] = {
    {u"ID", aftInteger, 0},        {u"ParentID", aftInteger, 0}, {u"Idx", aftInteger, 0},
    {u"TYP", aftByte, 0},          {u"Expanded", aftLogical, 0}, {u"NAME", aftWideString, 255},
    {u"Icon", aftInteger, 0},      {u"DateTime", aftDateTime, 0}, {u"TXT", aftBlob, 0},
};
enum { nID, nParentID, nIdx, nTYP, nExpanded, nNAME, nIcon, nDateTime, nTXT };

const TColumn AttachColumns[] = {
    {u"ID", aftInteger, 0},  {u"ParentFolder", aftInteger, 0}, {u"NAME", aftWideString, 255},
    {u"NOTE", aftWideString, 255}, {u"TYP", aftByte, 0},        {u"FSize", aftInteger, 0},
    {u"Attribute", aftInteger, 0}, {u"Modifed", aftDateTime, 0}, {u"THUMB", aftBlob, 0},
    {u"FILE", aftBlob, 0},
};
enum { aID, aParentFolder, aNAME, aNOTE, aTYP, aFSize, aAttribute, aModifed, aTHUMB, aFILE };

const TColumn InfoColumns[] = {{u"NAME", aftWideString, 64}, {u"VALUE", aftWideString, 255}};

struct TIndexColumns {
  const char16_t* Name;
  const char16_t* Column;
  bool Unique;
};

template <size_t N>
void MakeFields(TVDBFieldDefs& defs, const TColumn (&columns)[N]) {
  for (const TColumn& c : columns) {
    TVDBFieldDef& d = defs.AddFieldDef();
    d.SetName(c.Name);
    d.SetDataType(c.Type, c.Size);
    if (c.Type == aftBlob) {
      d.CompressionAlgorithm = kBlobAlgorithm;
      d.CompressionMode = kBlobMode;
    }
  }
}

void AddIndex(TVDBIndexDefs& defs, const TIndexColumns& x) {
  TVDBIndexDef& d = defs.AddIndexDef();
  d.SetName(x.Name);
  TVDBStringList names{x.Column}, orders{u"ASC"}, cases{u"CASE"};
  d.SetColumnsFromLists(names, orders, cases);
  d.Unique = x.Unique;
}

template <size_t N>
void CreateTable(TVDBLocalSession& session, const UnicodeString& name, const TColumn (&columns)[N],
                 std::initializer_list<TIndexColumns> indexes) {
  TVDBFieldDefs fields;
  MakeFields(fields, columns);
  TVDBIndexDefs x;
  for (const TIndexColumns& i : indexes) AddIndex(x, i);
  TVDBConstraintDefs constraints;
  TVDBLocalCursor c;
  c.Session = &session;
  c.TableName = name;
  c.CreateTable(fields, x, constraints);
}

// The date every row is stamped with, so that two builds of one description give the same rows.
TDateTime StampTime() { return EncodeDate(2026, 1, 1) + EncodeTime(12, 0, 0, 0); }

std::unique_ptr<TVDBLocalSession> NewSession(const std::string& path, const TVDBPassword& password, bool readOnly) {
  auto s = std::make_unique<TVDBLocalSession>();
  s->DatabaseName = u"{KB}";
  s->DatabaseFileName = Utf8ToUtf16(path);
  s->Password = password;
  s->ReadOnly = readOnly;
  s->MaxConnections = readOnly ? 1 : 4;
  return s;
}

// ---- Writing rows -------------------------------------------------------------------------------------------

// Rows of one table, field by field, as the access layer hands values to a cursor.
class TTableWriter {
public:
  TTableWriter(TVDBLocalSession& session, const UnicodeString& name) : FTable(session, name, false) {}

  void Begin() {
    FTable.ReleaseBuffer();
    FCursor.BeginInsert();
    FCursor.InitRecord(FCursor.RecordBuffer, true);
  }
  void SetInt(int32_t field, int32_t v) {
    TVDBVariant value;
    value.SetAsInteger(v);
    FCursor.SetFieldValue(value, field, nullptr, false);
  }
  void SetByte(int32_t field, uint8_t v) {
    TVDBVariant value;
    value.SetAsByte(v);
    FCursor.SetFieldValue(value, field, nullptr, false);
  }
  void SetBool(int32_t field, bool v) {
    TVDBVariant value;
    value.SetAsLogical(v);
    FCursor.SetFieldValue(value, field, nullptr, false);
  }
  void SetText(int32_t field, const UnicodeString& v) {
    TVDBVariant value;
    value.SetAsWideString(v);
    FCursor.SetFieldValue(value, field, nullptr, false);
  }
  void SetDateTime(int32_t field, TDateTime v) {
    TVDBVariant value;
    value.SetTimeStampFromDateTime(v);
    FCursor.SetFieldValue(value, field, nullptr, false);
  }
  // Through a BLOB stream of the cursor, which compresses the value as the field says.
  void SetBlob(int32_t field, const std::vector<uint8_t>& bytes) {
    TVDBStream* stream = FCursor.OpenBlob(true, false, field, bomWrite, false);
    if (!bytes.empty()) stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream->SetModified(true); // what the access layer's owner of the stream does after a write
    FCursor.CloseBlob(field);
  }
  void Post() {
    FCursor.PostRecord(true);
    if (FCursor.ResultCode != 0)
      throw EVDBException::CreateNative(20141, u"Record not stored, result " + IntToStr(FCursor.ResultCode));
  }

private:
  TKBTable FTable;
  TVDBLocalCursor& FCursor = FTable.Cursor;
};

} // namespace

TKBTable::TKBTable(TVDBLocalSession& session, const UnicodeString& name, bool readOnly) {
  Cursor.Session = &session;
  Cursor.TableName = name;
  Cursor.ReadOnly = readOnly;
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  Cursor.OpenTable(f, x, k);
  Cursor.LoadFieldDefs();
  Buffer.assign(size_t(std::max(Cursor.RecordBufferSize, 1)), 0);
  Cursor.RecordBuffer = Buffer.data();
}

TKBTable::~TKBTable() {
  try {
    Cursor.FreeBlobs(false);
    ReleaseBuffer();
    Cursor.CloseTable();
  } catch (...) {
    // Closing after a failure: the failure is what the caller reports.
  }
}

int32_t TKBTable::FieldNo(const UnicodeString& name) const {
  for (int32_t i = 0; i < Cursor.VisibleFieldDefs.GetCount(); ++i)
    if (Cursor.VisibleFieldDefs.GetDef(i).GetName() == name) return i;
  return -1;
}

void TKBTable::ReleaseBuffer() {
  if (Cursor.TableData) Cursor.TableData->FreeRecordBuffer(Buffer.data());
}

namespace {

// ---- Parsing the description --------------------------------------------------------------------------------

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<uint8_t> Unescape(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(uint8_t(text[i]));
    }
  }
  return out;
}

} // namespace

namespace {

// The four hexadecimal digits of each ASCII character as a text record holds it: its UTF-16 unit's low
// byte, then the high byte (zero).
struct TAsciiHex {
  char Digits[128][4];
};
constexpr TAsciiHex MakeAsciiHex() {
  constexpr char Hex[] = "0123456789ABCDEF";
  TAsciiHex t{};
  for (int c = 0; c < 128; ++c) {
    t.Digits[c][0] = Hex[c >> 4];
    t.Digits[c][1] = Hex[c & 15];
    t.Digits[c][2] = t.Digits[c][3] = '0';
  }
  return t;
}
constexpr TAsciiHex AsciiHex = MakeAsciiHex();

// Writes the hexadecimal digits of the UTF-16 form of UTF-8 text at `at` and answers the end. Runs of
// ASCII go through the table; the rest through the one UTF-8 decoder, a run at a time: a run ends where
// ASCII starts, and no sequence (complete or cut short) goes on past an ASCII byte, so the runs convert
// as the whole text would. At most four digits per byte of text.
uint8_t* PutUtf16Hex(uint8_t* at, std::string_view text, UnicodeString& units) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  size_t i = 0;
  while (i < text.size()) {
#if defined(__SSE2__)
    // Sixteen ASCII bytes at a time: each byte's two nibbles become digits side by side, and each pair is
    // followed by the high byte's "00".
    for (; i + 16 <= text.size(); i += 16, at += 64) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      if (_mm_movemask_epi8(v) != 0) break;
      const __m128i nibble = _mm_set1_epi8(0x0F);
      auto digits = [](__m128i d) {
        const __m128i pastNine = _mm_cmpgt_epi8(d, _mm_set1_epi8(9));
        return _mm_add_epi8(_mm_add_epi8(d, _mm_set1_epi8('0')), _mm_and_si128(pastNine, _mm_set1_epi8('A' - '9' - 1)));
      };
      const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(v, 4), nibble)), low = digits(_mm_and_si128(v, nibble));
      const __m128i first = _mm_unpacklo_epi8(high, low), second = _mm_unpackhi_epi8(high, low);
      const __m128i zeros = _mm_set1_epi8('0');
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi16(first, zeros));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_unpackhi_epi16(first, zeros));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32), _mm_unpacklo_epi16(second, zeros));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 48), _mm_unpackhi_epi16(second, zeros));
    }
#endif
    // Eight ASCII bytes at a time, known as such by their top bits, then byte by byte to the run's end.
    for (uint64_t eight; i + 8 <= text.size(); i += 8, at += 32) {
      std::memcpy(&eight, text.data() + i, 8);
      if (eight & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; ++k) std::memcpy(at + 4 * k, AsciiHex.Digits[static_cast<unsigned char>(text[i + k])], 4);
    }
    for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i, at += 4)
      std::memcpy(at, AsciiHex.Digits[static_cast<unsigned char>(text[i])], 4);
    const size_t runStart = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) ++i;
    if (i == runStart) continue;
    units.clear();
    AppendUtf8AsUtf16(units, text.substr(runStart, i - runStart));
    for (const char16_t c : units) {
      at[0] = uint8_t(Hex[(c >> 4) & 15]);
      at[1] = uint8_t(Hex[c & 15]);
      at[2] = uint8_t(Hex[c >> 12]);
      at[3] = uint8_t(Hex[(c >> 8) & 15]);
      at += 4;
    }
  }
  return at;
}

// A ZVF document (text form) of the text, whose lines end at `newline`: the version line (format 1.3,
// strings in UTF-8), then a text record a line: style 0, one line of text, a new paragraph, Unicode, its
// UTF-16 bytes in hexadecimal. A '\r' that ends a line is dropped. Written in place, straight from the
// UTF-8: a build of many notes spends its time here otherwise.
std::vector<uint8_t> TextZVF(std::string_view text, std::string_view newline) {
  static constexpr std::string_view Version = "-8 1 3 1\r\n", Record = "0 1 0 8 3 0\r\n";
  // Room for every line's record and line end as well: a note outgrowing a guess was copied whole again.
  size_t lines = 1;
  for (size_t at = text.find(newline); at != std::string_view::npos; at = text.find(newline, at + newline.size()))
    ++lines;
  std::vector<uint8_t> out;
  out.reserve(Version.size() + text.size() * 4 + lines * (Record.size() + 2));
  auto put = [&](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
  put(Version);
  UnicodeString units;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find(newline, start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    put(Record);
    const size_t at = out.size();
    out.resize(at + line.size() * 4);
    out.resize(size_t(PutUtf16Hex(out.data() + at, line, units) - out.data()));
    put("\r\n");
    if (end == text.size()) break;
    start = end + newline.size();
  }
  return out;
}

} // namespace

std::vector<uint8_t> TextNoteZVF(std::string_view utf8Text) { return TextZVF(utf8Text, "\n"); }

// ---- Reading the description line by line -------------------------------------------------------------------

namespace {

// The IDs a description has used, in memory that does not grow with a build's rows where the IDs lie close
// together, as numbered IDs do: a bit an ID there, and two bytes where they lie far apart. The IDs are
// grouped by their upper 16 bits, each group a sorted list of lower halves until that would outgrow the
// group's bitmap of 8 KB.
class TIDSet {
public:
  // False when the ID is in the set already.
  bool Insert(uint32_t id) {
    TGroup& g = FGroups[id >> 16];
    const uint16_t low = uint16_t(id);
    if (!g.Bits.empty()) {
      uint64_t& word = g.Bits[low >> 6];
      const uint64_t bit = uint64_t(1) << (low & 63);
      if (word & bit) return false;
      word |= bit;
      return true;
    }
    auto at = g.Sorted.end();
    if (!g.Sorted.empty() && g.Sorted.back() >= low) { // IDs mostly come in rising order
      at = std::lower_bound(g.Sorted.begin(), g.Sorted.end(), low);
      if (*at == low) return false;
    }
    g.Sorted.insert(at, low);
    if (g.Sorted.size() == kListMax) {
      g.Bits.assign(size_t(1) << 10, 0);
      for (const uint16_t v : g.Sorted) g.Bits[v >> 6] |= uint64_t(1) << (v & 63);
      std::vector<uint16_t>().swap(g.Sorted);
    }
    return true;
  }

private:
  static constexpr size_t kListMax = 4096; // lower halves of two bytes: the size of the bitmap
  struct TGroup {
    std::vector<uint16_t> Sorted;
    std::vector<uint64_t> Bits; // 65,536 bits once the list has grown to kListMax
  };
  std::unordered_map<uint32_t, TGroup> FGroups;
};

} // namespace

struct TKBDescriptionReader::TState {
  struct TOpen {
    size_t Indent;
    int32_t ID;
    bool Attachment;
    int32_t NextIdx; // of the node's next child
  };
  // The chain of items that later lines may belong to: an item that leaves it takes no more children, so
  // that what is kept stays as deep as the tree, not as long as the description.
  std::vector<TOpen> Open;
  int32_t NextTopIdx = 0; // of the next node at the smallest indentation (parent 0)
  TIDSet NodeIDs, AttachIDs;
  int LineNo = 0;
};

TKBDescriptionReader::TKBDescriptionReader(std::istream& in, std::string baseDir)
    : FIn(in), FBaseDir(std::move(baseDir)), FState(std::make_unique<TState>()) {}

TKBDescriptionReader::~TKBDescriptionReader() = default;

bool TKBDescriptionReader::Next(TKBItem& item) {
  TState& st = *FState;
  std::string line;
  while (std::getline(FIn, line)) {
    const int lineNo = ++st.LineNo;
    auto fail = [&](const std::string& why) -> EKBDescriptionError {
      return EKBDescriptionError("line " + std::to_string(lineNo) + ": " + why);
    };
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string::npos || line[indent] == '#') continue;
    if (line.find('\t') < indent) throw fail("indent with spaces only");
    // Kind and ID, then the rest of the line, taken without copying the line again: a note's inline content
    // may be most of it.
    const size_t kindEnd = std::min(line.find_first_of(" \t", indent), line.size());
    std::string kind = line.substr(indent, kindEnd - indent);
    const size_t idStart = std::min(line.find_first_not_of(" \t", kindEnd), line.size());
    const size_t idEnd = std::min(line.find_first_of(" \t", idStart), line.size());
    const std::string idText = line.substr(idStart, idEnd - idStart);
    const std::string_view rest = std::string_view(line).substr(idEnd);
    bool expanded = false;
    if (!kind.empty() && kind.back() == '+') {
      expanded = true;
      kind.pop_back();
    }
    const bool attachment = kind == "attach";
    if (kind != "folder" && kind != "note" && kind != "container" && !attachment)
      throw fail("unknown kind '" + kind + "' (folder, note, container or attach)");
    if (attachment && expanded) throw fail("an attachment is never expanded");
    char* end = nullptr;
    errno = 0;
    const long id = std::strtol(idText.c_str(), &end, 10);
    if (idText.empty() || *end != '\0' || errno != 0 || id < 1 || id > INT32_MAX)
      throw fail("the ID must be a number from 1 to " + std::to_string(INT32_MAX));
    // Title, then the content: inline after " = " or from a file after " < ".
    std::string_view title = rest, source;
    char how = 0;
    for (size_t p = 0; p + 2 < rest.size() + 1; ++p) {
      if (rest[p] == ' ' && p + 1 < rest.size() && (rest[p + 1] == '<' || rest[p + 1] == '=') &&
          (p + 2 == rest.size() || rest[p + 2] == ' ')) {
        title = rest.substr(0, p);
        how = rest[p + 1];
        source = p + 2 < rest.size() ? rest.substr(p + 3) : std::string_view();
        break;
      }
    }
    const std::string trimmedTitle = Trim(std::string(title));
    if (trimmedTitle.empty()) throw fail("a title is needed");
    const TColumn& nameColumn = attachment ? AttachColumns[aNAME] : NodeColumns[nNAME];
    if (const size_t units = Utf8ToUtf16(trimmedTitle).size(); units > size_t(nameColumn.Size))
      throw fail("the title has " + std::to_string(units) + " characters, more than the " +
                 std::to_string(nameColumn.Size) + " of column " + Utf16ToUtf8(nameColumn.Name));
    std::vector<uint8_t> content;
    if (how == '<') {
      std::string file = Trim(std::string(source));
      if (file.empty()) throw fail("'<' needs a file name");
      if (file[0] != '/' && !FBaseDir.empty()) file = FBaseDir + "/" + file;
      if (!ReadFileBytes(file, content)) throw fail("cannot read " + file);
    } else if (how == '=') {
      const std::string_view given = source.size() > 0 && source[0] == ' ' ? source.substr(1) : source;
      // A note's text becomes the document the viewer reads, its lines split at the escapes themselves;
      // an attachment keeps the bytes given.
      content = kind == "note" ? TextZVF(given, "\\n") : Unescape(given);
    }
    if ((kind == "folder" || kind == "container") && how) throw fail("only notes and attachments have content");
    line.clear();
    line.shrink_to_fit(); // the content is held once, not twice, while it is written

    while (!st.Open.empty() && st.Open.back().Indent >= indent) st.Open.pop_back();
    if (!st.Open.empty() && st.Open.back().Attachment) throw fail("an attachment has no children");
    const int32_t parent = st.Open.empty() ? 0 : st.Open.back().ID;
    item = TKBItem{};
    item.IsAttachment = attachment;
    if (attachment) {
      if (!st.AttachIDs.Insert(uint32_t(id))) throw fail("attachment ID " + idText + " is used twice");
      TKBAttachment& a = item.Attachment;
      a.ID = int32_t(id);
      a.ParentFolder = parent;
      a.Name = Utf8ToUtf16(trimmedTitle);
      a.File = std::move(content);
    } else {
      if (!st.NodeIDs.Insert(uint32_t(id))) throw fail("node ID " + idText + " is used twice");
      TKBNode& n = item.Node;
      n.ID = int32_t(id);
      n.ParentID = parent;
      n.Idx = st.Open.empty() ? st.NextTopIdx++ : st.Open.back().NextIdx++;
      n.Typ = kind == "note" ? kbnNote : kind == "container" ? kbnContainer : kbnFolder;
      n.Expanded = expanded;
      n.Name = Utf8ToUtf16(trimmedTitle);
      n.HasText = how != 0;
      n.Text = std::move(content);
    }
    st.Open.push_back({indent, int32_t(id), attachment, 0});
    return true;
  }
  return false;
}

namespace {

std::string DescriptionDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

TKnowledgeBase ReadWholeDescription(std::istream& in, const std::string& baseDir) {
  TKnowledgeBase kb;
  TKBDescriptionReader reader(in, baseDir);
  TKBItem item;
  while (reader.Next(item)) {
    if (item.IsAttachment) kb.Attachments.push_back(std::move(item.Attachment));
    else kb.Nodes.push_back(std::move(item.Node));
  }
  return kb;
}

} // namespace

// One open, one look at the size and one read of it: a build reads every note's file, and a second open to
// probe it and a stream read a byte at a time into a growing buffer were a large part of a build's own
// work. A file that grows meanwhile is read as it was when looked at; one without a size to look at (a
// pipe) is read to its end.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  const bool sized = ok && S_ISREG(st.st_mode);
  size_t used = 0;
  if (ok) bytes.resize(sized ? size_t(st.st_size) : size_t(4096));
  while (ok && !(sized && used == bytes.size())) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    used += size_t(got);
  }
  ::close(fd);
  bytes.resize(ok ? used : 0);
  return ok;
}

TKnowledgeBase ParseKnowledgeBase(const std::string& text, const std::string& baseDir) {
  std::istringstream in(text);
  return ReadWholeDescription(in, baseDir);
}

TKnowledgeBase LoadKnowledgeBaseDescription(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EKBDescriptionError("cannot read " + path);
  return ReadWholeDescription(in, DescriptionDir(path));
}

// ---- Writing the file ---------------------------------------------------------------------------------------

struct TKBWriter::TTables {
  TTableWriter Node, Attach;
  TTables(TVDBLocalSession& session) : Node(session, u"NODE"), Attach(session, u"ATTACH") {}
};

TKBWriter::TKBWriter(const std::string& path, const TVDBPassword& password, int32_t pageSize,
                     const TKBSchemaOptions& schema, bool privateFile, const std::string& like)
    : FStamp(StampTime()) {
  std::remove(path.c_str());
  FSession = NewSession(path, password, false);
  FSession->PageSize = pageSize;
  FSession->PrivateNewFile = privateFile;
  FSession->NewFileLike = Utf8ToUtf16(like);
  FSession->CreateDatabase();
  FSession->SetConnected(true);
  // Batch after batch of rows: the pages of one serve the next (RowWritten).
  FSession->ConnectedDatabaseData()->PageManager->SetKeepBuffersBetweenApplies(true);
  CreateTable(*FSession, u"INFO", InfoColumns, {});
  TColumn nodeColumns[std::size(NodeColumns)];
  std::copy(std::begin(NodeColumns), std::end(NodeColumns), nodeColumns);
  nodeColumns[nNAME].Size = schema.NodeNameSize;
  if (schema.NodeByParentID)
    CreateTable(*FSession, u"NODE", nodeColumns, {{u"ByID", u"ID", true}, {u"ByParentID", u"ParentID", false}});
  else
    CreateTable(*FSession, u"NODE", nodeColumns, {{u"ByID", u"ID", true}});
  CreateTable(*FSession, u"ATTACH", AttachColumns, {{u"ByID", u"ID", true}});
  {
    TTableWriter info(*FSession, u"INFO");
    info.Begin();
    info.SetText(0, u"Version");
    info.SetText(1, u"1");
    info.Post();
  }
  FTables = std::make_unique<TTables>(*FSession);
  // The rows go in transactions: outside one, every row is applied and synced on its own, a sync per note.
  FSession->StartTransaction();
}

// A transaction keeps every page it changed in memory until it commits: a large build commits a batch at a
// time, without a sync, so that memory stays bounded; the one sync comes at the end. A build that fails is
// removed whole, so no batch needs to be lasting on its own. The batch is measured in the pages it holds,
// not in the bytes of its values: a row of tiny text still changes its share of record and index pages,
// and compressed notes take fewer pages than their text.
// The committed pages the cache keeps are held to what one batch may change as well. A build passes over each
// record page once; what it comes back to are the index paths its rows go down. The file's own cache, which
// may hold 64 MB, filled with NODE's index pages as the file grew, so that a build's memory grew with its
// notes (24 MB at 300,000 notes, 49 MB at a million).
void TKBWriter::RowWritten() {
  if (BatchPageBytes() < BatchLimit) return;
  TVDBPageManager* pages = FSession->ConnectedDatabaseData()->PageManager;
  pages->SetCapacity(int32_t(std::max<size_t>(BatchLimit / size_t(pages->PageSize()), kKeptIndexPages)));
  FSession->Commit(false);
  FSession->StartTransaction();
}

size_t TKBWriter::CachedPageBytes() const {
  const TVDBPageManager* pages = FSession->ConnectedDatabaseData()->PageManager;
  return pages ? size_t(pages->SharedList().Count()) * size_t(pages->PageSize()) : 0;
}

size_t TKBWriter::BatchPageBytes() const {
  const TVDBPageManager* pages = FSession->ConnectedDatabaseData()->PageManager;
  const TVDBSessionPageInfo* info = pages ? pages->SessionInfo(FSession->SessionID) : nullptr;
  return info ? size_t(info->DirtyList->Count()) * size_t(pages->PageSize()) : 0;
}

TKBWriter::~TKBWriter() {
  try {
    FTables.reset();
    if (FSession) FSession->SetConnected(false);
  } catch (...) {
    // Closing after a failure: the failure is what the caller reports.
  }
}

void TKBWriter::AddNode(const TKBNode& n) {
  TTableWriter& node = FTables->Node;
  node.Begin();
  node.SetInt(nID, n.ID);
  node.SetInt(nParentID, n.ParentID);
  node.SetInt(nIdx, n.Idx);
  node.SetByte(nTYP, n.Typ);
  node.SetBool(nExpanded, n.Expanded);
  node.SetText(nNAME, n.Name);
  node.SetInt(nIcon, n.Typ);
  node.SetDateTime(nDateTime, FStamp);
  if (n.HasText) node.SetBlob(nTXT, n.Text);
  node.Post();
  ++FNodes;
  RowWritten();
}

void TKBWriter::AddAttachment(const TKBAttachment& a) {
  TTableWriter& attach = FTables->Attach;
  attach.Begin();
  attach.SetInt(aID, a.ID);
  attach.SetInt(aParentFolder, a.ParentFolder);
  attach.SetText(aNAME, a.Name);
  attach.SetText(aNOTE, a.Note);
  attach.SetByte(aTYP, a.Typ);
  attach.SetInt(aFSize, int32_t(a.File.size()));
  attach.SetInt(aAttribute, a.Attribute);
  attach.SetDateTime(aModifed, a.Modified != 0 ? a.Modified : FStamp);
  if (!a.Thumb.empty()) attach.SetBlob(aTHUMB, a.Thumb);
  attach.SetBlob(aFILE, a.File);
  attach.Post();
  ++FAttachments;
  RowWritten();
}

void TKBWriter::Finish() {
  FSession->Commit(true);
  FTables.reset();
  FSession->SetConnected(false);
  FSession.reset();
}

void WriteKnowledgeBase(const TKnowledgeBase& kb, const std::string& path, const TVDBPassword& password,
                        int32_t pageSize, const TKBSchemaOptions& schema) {
  TKBWriter writer(path, password, pageSize, schema);
  for (const TKBNode& n : kb.Nodes) writer.AddNode(n);
  for (const TKBAttachment& a : kb.Attachments) writer.AddAttachment(a);
  writer.Finish();
}

namespace {

// A build that was killed leaves its file under construction (and that file's journal) behind, named after
// its process. The next build of the same file clears those that no process holds: a build at work holds
// its file's locks, whatever became of the process number in the name, which the system may have given to
// another process since.
void RemoveStaleBuilds(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = target.filename().string() + ".building.";
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    size_t digits = prefix.size();
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    // Only the build's own file and the files it names after itself ("-journal" and the like).
    if (digits == prefix.size() || digits - prefix.size() > 9 || (digits < name.size() && name[digits] != '-'))
      continue;
    // A companion goes with its build's file, or when that file is gone.
    const fs::path own = folder / name.substr(0, digits);
    std::error_code ignored;
    if (fs::exists(own, ignored) && !NobodyLocks(Utf8ToUtf16(own.string()))) continue;
    fs::remove(it->path(), ignored);
  }
}

// A change cut short in a file that keeps other names is rolled back through this one before the name leads
// elsewhere: afterwards no name leads to the journals beside this one. One that cannot be rolled back keeps
// the name as it is.
void RollBackBeforeReplacing(const UnicodeString& file, int64_t links) {
  TVDBDiskPageManager pages;
  bool multiUser = false, needsRepair = false, readOnly = true;
  try {
    pages.OpenDatabaseFile(file, TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    if (const UnicodeString note = pages.JournalNote(); !note.empty()) std::cerr << "kbtool: " << Utf16ToUtf8(note) << "\n";
    pages.CloseDatabaseFile();
  } catch (const EVDBException& e) {
    // What keeps a journal from being applied keeps the file from losing this name; anything else (a password
    // the open asks for after it rolled back, a file that is no database) is the replacement's to pass over.
    if (e.NativeError() == 20320 || e.NativeError() == 20322)
      throw std::runtime_error("nothing was done: " + Utf16ToUtf8(file) + " has " + std::to_string(links) +
                               " names (hard links), so the file lives on under the others, and a change cut "
                               "short in it cannot be rolled back: " + Utf16ToUtf8(e.Message()));
  }
}

} // namespace

void ReplaceDatabaseFile(const std::string& path, const TKBMakeFile& make) {
  const std::string real = Utf16ToUtf8(FileNamedBy(Utf8ToUtf16(path)));
  const UnicodeString target = Utf8ToUtf16(real);
  // No writer may have the file while its replacement is made and takes its name: the writer's next
  // changes would go to the old file, lost to the name. Held until the old file's journal is gone.
  TVDBWriterFence fence(target);
  if (!fence.Held()) throw std::runtime_error(Utf16ToUtf8(WriterPresentText(target)));
  RemoveStaleBuilds(real);
  // Made under a name of its own and renamed when complete: a failure half-way leaves any file of the
  // wanted name as it was. What the user set on the file it replaces (its permissions, and its owner and
  // group where this process may give them) the new file has from its first moment.
  const std::string building = real + ".building." + std::to_string(getpid());
  const bool replaces = FileExists(target);
  // A file with other names lives on once this one leads to the new file: a change cut short in it is rolled
  // back now, through this name's journals as any open of it would, and no journal of it goes, since its
  // other names may need one that this name does not reach. A file that goes takes with it the journals
  // that are its own (named now, while it still has its inode), and no other file's.
  const int64_t links = replaces ? FileLinkCount(target) : 0;
  if (links > 1) RollBackBeforeReplacing(target, links);
  const std::vector<UnicodeString> oldJournals =
      links == 1 ? OwnJournalsOf(Utf8ToUtf16(path)) : std::vector<UnicodeString>{};
  try {
    make(building, replaces ? real : std::string());
  } catch (...) {
    std::remove(building.c_str());
    throw;
  }
  // Flushed (a build's own flush left nothing to write), the name reaches it whole or not at all, and the
  // replacement is done once the name is on the disk. The old file's journal goes after the new file took
  // the name: a power cut between the two leaves the old file with its journal, or the new file beside a
  // journal written for another file, which no open applies or reports (each file has an identity of its
  // own).
  const THandle made = CreateFileW(Utf8ToUtf16(building), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL);
  const bool flushed = made != INVALID_HANDLE_VALUE && FlushFileBuffers(made);
  if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
  if (!flushed || !RenameFile(Utf8ToUtf16(building), target)) {
    std::remove(building.c_str());
    throw std::runtime_error("cannot write " + building + " and rename it to " + real);
  }
  for (const UnicodeString& journal : oldJournals) DeleteFileW(journal);
  if (!SyncFolderOf(target)) throw std::runtime_error("cannot sync the folder of " + real);
}

TKBBuildCounts ReplaceKnowledgeBase(const std::string& path, const TVDBPassword& password, int32_t pageSize,
                                    const std::function<bool(TKBItem&)>& next,
                                    const std::function<void(const std::string&)>& finished) {
  TKBBuildCounts counts;
  ReplaceDatabaseFile(path, [&](const std::string& building, const std::string& like) {
    TKBWriter writer(building, password, pageSize, {}, true, like);
    TKBItem item;
    while (next(item)) {
      if (item.IsAttachment) writer.AddAttachment(item.Attachment);
      else writer.AddNode(item.Node);
    }
    writer.Finish();
    counts = {writer.Nodes(), writer.Attachments()};
    if (finished) finished(building);
  });
  return counts;
}

TKBBuildCounts BuildKnowledgeBase(const std::string& descriptionPath, const std::string& path,
                                  const TVDBPassword& password, int32_t pageSize,
                                  const std::function<void(const std::string&)>& finished) {
  std::ifstream in(descriptionPath, std::ios::binary);
  if (!in) throw EKBDescriptionError("cannot read " + descriptionPath);
  TKBDescriptionReader reader(in, DescriptionDir(descriptionPath));
  return ReplaceKnowledgeBase(path, password, pageSize, [&](TKBItem& item) { return reader.Next(item); }, finished);
}

// ---- The sample ---------------------------------------------------------------------------------------------

TKnowledgeBase SampleKnowledgeBase() {
  const char* const description =
      "container 1 Sample knowledge base\n"
      "  folder+ 2 Getting started\n"
      "    note 3 Welcome = Welcome to QZR Viewer.\\n\\nThe tree on the left holds folders and notes; "
      "select a note to read it.\n"
      "    note 4 Searching = Use the search tab to find notes by their title or their text.\n"
      "    attach 1 readme.txt = This file is attached to the folder Getting started.\\n\n"
      "    note 20 Links and pictures < links.zvf\n"
      "    attach 3 report.pdf < sample.pdf\n"
      "    attach 4 picture.png < attach.png\n"
      "  folder 5 Projects\n"
      "    note 6 Plans for next year = 1. Read more.\\n2. Write more.\\n3. Keep notes.\n"
      "    folder 7 Archive\n"
      "      note 8 Old ideas = Nothing here is urgent any more.\n"
      "    attach 2 budget.csv = item,amount\\nbooks,120\\npaper,15\\n\n"
      "  note 9 Unicode titles \xE2\x80\x94 \xC3\xA4\xC3\xB6\xC3\xBC \xCE\xB1\xCE\xB2\xCE\xB3 = Titles may hold any "
      "characters.\n"
      "  folder 10 Empty folder\n";
  // The rich-text notes: the sample notes, whose files the description names.
  std::string notes = "  folder+ 11 Rich text\n";
  int32_t id = 12;
  for (const TSampleNote& n : SampleNotes)
    notes += "    note " + std::to_string(id++) + " " + n.Title + " < " + n.File + "\n";
  TKnowledgeBase kb = ParseKnowledgeBase(description + notes, SampleNotesDir);
  // Attachments as saved from files of their own: the report read-only, each with its time.
  for (TKBAttachment& a : kb.Attachments) {
    if (a.ID == 3) {
      a.Attribute = 0x21;
      a.Modified = ComposeDateTime(EncodeDate(2024, 3, 15), EncodeTime(9, 30, 0, 0));
    } else if (a.ID == 4) {
      a.Modified = ComposeDateTime(EncodeDate(2023, 12, 24), EncodeTime(18, 5, 0, 0));
    }
  }
  return kb;
}

// ---- Dumping rows -------------------------------------------------------------------------------------------

uint32_t ValueCrc32(const std::vector<uint8_t>& bytes) {
  // The standard CRC-32 is the engine's reflected one started from all ones and inverted at the end; the
  // engine's routine folds with the processor's carry-less multiply, several times faster than zlib's.
  return ~UpdateCrc32(0xFFFFFFFFu, bytes.data(), bytes.size());
}

uint32_t StandardCrc32(uint32_t engineCrc, uint64_t size) {
  // Starting from all ones adds to the engine's CRC that of the start value moved past the bytes.
  return ~CombineCrc32(0xFFFFFFFFu, engineCrc, size);
}

namespace {

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    default: out += c;
    }
  }
  return out;
}

std::string TwoDigits(int v, int width = 2) {
  std::ostringstream s;
  s << std::setw(width) << std::setfill('0') << v;
  return s.str();
}

} // namespace

namespace {

// The access layer for the call when no one started it (kbtool); the tests and the viewer start it
// themselves and keep it.
struct TAccessForCall {
  TAccessForCall() : Own(!VDBAccessInitialized()) {
    if (Own) VDBAccessInitialize();
  }
  ~TAccessForCall() {
    if (Own) VDBAccessFinalize();
  }
  TAccessForCall(const TAccessForCall&) = delete;
  TAccessForCall& operator=(const TAccessForCall&) = delete;
  bool Own;
};

// A database component of its own name on the file, as the viewer makes one per open knowledge base. A
// wrong password is an error here, never a prompt.
std::unique_ptr<TVDBDatabase> OpenKBDatabase(const std::string& path, const UnicodeString& password, bool readOnly) {
  static int serial = 0;
  auto db = std::make_unique<TVDBDatabase>();
  db->SetDatabaseName(u"kbtool" + IntToStr(++serial));
  db->SetDatabaseFileName(Utf8ToUtf16(path));
  db->Password = password;
  db->ReadOnly = readOnly;
  // A reader walks the file as one commit left it, however long another process goes on writing beside it;
  // each command closes the file when it is done.
  db->SteadyRead = readOnly;
  // A window into the file as it stands: no dialog, and no repair or conversion of a file that asks for one.
  db->SilentMode = true;
  db->OnPassword = [](TComponent&, bool& Continue) { Continue = false; };
  db->Open();
  // What the open settled of a journal beside the file is the user's to know of.
  if (!readOnly)
    if (const UnicodeString note = db->JournalNote(); !note.empty()) std::cerr << "kbtool: " << Utf16ToUtf8(note) << "\n";
  // A writer that was given the file read-only says so now, not at its first change.
  if (!readOnly && db->ReadOnly)
    throw std::runtime_error(path + (MayWriteFile(Utf8ToUtf16(path)) ? " is open in another program: read-only"
                                                                      : " may not be written: read-only"));
  return db;
}

void BindTable(TVDBTable& t, TVDBDatabase& db, const UnicodeString& table) {
  t.SetDatabaseName(db.DatabaseName());
  t.SetTableName(table);
  t.ReadOnly = db.ReadOnly;
}

std::string DateText(const TSQLTimeStamp& t) {
  return TwoDigits(t.Year, 4) + "-" + TwoDigits(t.Month) + "-" + TwoDigits(t.Day);
}

std::string TimeText(const TSQLTimeStamp& t) {
  return TwoDigits(t.Hour) + ":" + TwoDigits(t.Minute) + ":" + TwoDigits(t.Second) + "." +
         TwoDigits(int(t.Fractions), 3);
}

// blob holds a BLOB's bytes for the moment; a listing hands the same one in for every value.
std::string FieldText(TVDBTable& t, TField& f, std::vector<uint8_t>& blob) {
  if (f.IsBlob()) {
    if (f.IsNull()) return "\\N";
    // A compressed value's CRC comes from the CRCs its blocks were checked against as they were read: a
    // second pass over every byte of a listing of every note cost a fifth as much as inflating them.
    uint32_t crc = 0;
    t.ReadBlob(f, blob, crc);
    // Formatted in place, "blob:SIZE:CRC" with the CRC as eight lower-case hexadecimal digits: a stream made
    // for each value, or a formatted print, costs a listing of small notes more than the CRC.
    char text[48] = "blob:";
    char* at = std::to_chars(text + 5, text + 32, blob.size()).ptr;
    *at++ = ':';
    const uint32_t standard = StandardCrc32(crc, blob.size());
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = "0123456789abcdef"[(standard >> shift) & 15];
    return std::string(text, at);
  }
  if (f.IsNull()) return "\\N";
  switch (f.DataType) {
  case ftSmallint:
  case ftInteger:
  case ftWord:
  case ftAutoInc:
  case ftLargeint: return std::to_string(f.AsLargeInt());
  case ftBoolean: return f.AsBoolean() ? "1" : "0";
  case ftDate: return DateText(DateTimeToSQLTimeStamp(f.AsDateTime()));
  case ftTime: return TimeText(DateTimeToSQLTimeStamp(f.AsDateTime()));
  case ftDateTime:
  case ftTimeStamp: {
    const TSQLTimeStamp s = DateTimeToSQLTimeStamp(f.AsDateTime());
    return DateText(s) + " " + TimeText(s);
  }
  default: return Escape(Utf16ToUtf8(f.AsString()));
  }
}

// The listing's escapes undone: \\, \t, \n, \r.
UnicodeString UnescapeListed(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return Utf8ToUtf16(out);
}

bool IsWholeNumberField(const TField& f) {
  return f.DataType == ftSmallint || f.DataType == ftInteger || f.DataType == ftWord || f.DataType == ftAutoInc ||
         f.DataType == ftLargeint;
}

[[noreturn]] void RefuseText(const TField& f, const std::string& wanted, const std::string& text) {
  throw EKBDescriptionError("field " + Utf16ToUtf8(f.FieldName) + " takes " + wanted + ", not '" + text + "'");
}

// The whole text as a number, or a refusal naming the field.
int64_t WholeNumber(const TField& f, const std::string& text) {
  size_t used = 0;
  int64_t value = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size()) RefuseText(f, "a whole number", text);
  return value;
}

// "YYYY-MM-DD", "HH:MM:SS[.mmm]" or both, space-separated, as the listing prints them.
bool ParseDateTime(const std::string& text, TDateTime& value) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  TDateTime date = 0, time = 0;
  std::string rest = text;
  if (std::sscanf(rest.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3) {
    if (!TryEncodeDate(y, mo, d, date)) return false;
    rest = rest.substr(size_t(used));
    if (rest.empty()) {
      value = date;
      return true;
    }
    if (rest[0] != ' ') return false;
    rest = rest.substr(1);
  }
  used = 0;
  const int n = std::sscanf(rest.c_str(), "%2d:%2d:%2d%n.%3d%n", &h, &mi, &s, &used, &ms, &used);
  if (n < 3 || size_t(used) != rest.size() || !TryEncodeTime(h, mi, s, ms, time)) return false;
  value = date < 0 ? date - time : date + time;
  return true;
}

// A value typed on the command line into a field: \N clears it; numbers, Booleans (1/0) and dates must read
// whole, so that a slip is refused rather than stored as something else.
void SetFieldText(TField& f, const std::string& text) {
  TDateTime dt = 0;
  if (text == "\\N")
    f.Clear();
  else if (IsWholeNumberField(f))
    f.SetAsLargeInt(WholeNumber(f, text));
  else if (f.DataType == ftBoolean && (text == "1" || text == "0"))
    f.SetAsBoolean(text == "1");
  else if (f.DataType == ftBoolean)
    RefuseText(f, "1 or 0", text);
  else if (f.DataType != ftDate && f.DataType != ftTime && f.DataType != ftDateTime && f.DataType != ftTimeStamp)
    f.IsBlob() ? f.SetAsBytes(std::vector<uint8_t>(text.begin(), text.end())) : f.SetAsString(UnescapeListed(text));
  else if (ParseDateTime(text, dt))
    f.SetAsDateTime(dt);
  else
    RefuseText(f, "YYYY-MM-DD HH:MM:SS.mmm", text);
}

TVariant LocateValue(const TField& f, const std::string& text) {
  return IsWholeNumberField(f) ? TVariant::FromInt64(WholeNumber(f, text)) : TVariant::FromUString(UnescapeListed(text));
}

} // namespace

namespace {

// The listing's escape of one character, or nullptr for a character that stands as it is.
const char* ListedEscape(char16_t c) {
  return c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
}

// A listed row's names are wide texts mostly of a few ASCII characters in a field of hundreds: they are
// looked at eight characters a step. From unit n on, n goes past the plain ASCII units before the first zero
// unit (or to the last whole step below most), noting in escapes whether the listing escapes one of them;
// false at a unit before that zero that is not ASCII. The units left are the caller's to look at one by one.
bool ScanPlainWide(const uint8_t* data, size_t most, size_t& n, bool& escapes) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), notAscii = _mm_set1_epi16(int16_t(0xFF80));
  const __m128i backslash = _mm_set1_epi16('\\'), tab = _mm_set1_epi16('\t'), lf = _mm_set1_epi16('\n'),
                cr = _mm_set1_epi16('\r');
  for (; n + 8 <= most; n += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * n));
    // Two mask bits a unit.
    const auto ends = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
    const auto other = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, notAscii), zero))) ^ 0xFFFFu;
    const auto escaped = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, backslash), _mm_cmpeq_epi16(v, tab)),
                                                                 _mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr)))));
    const unsigned before = ends ? (1u << __builtin_ctz(ends)) - 1 : 0xFFFFu;
    if (other & before) return false;
    escapes = escapes || (escaped & before) != 0;
    if (ends) {
      n += size_t(__builtin_ctz(ends)) / 2;
      return true;
    }
  }
#endif
  return true;
}

// The plain ASCII wide units from i up to end as bytes at to, eight a step while eight are left; i and the
// returned end of the bytes written show how far it went.
char* NarrowPlainWide(const uint8_t* data, size_t& i, size_t end, char* to) {
#if defined(__SSE2__)
  for (; i + 8 <= end; i += 8, to += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(v, v));
  }
#endif
  return to;
}

// FieldText of a text field whose value is plain ASCII, or of a whole number, appended to the line from the
// record's own bytes: a huge text is then printed without its wide and UTF-8 copies (what the line holds goes
// to out as it grows), and a row of short values costs no string of its own per field. False, appending
// nothing, for any other value.
bool AppendPlainFieldText(TField& f, std::string& line, std::ostream& out) {
  const bool narrow = f.DataType == ftString || f.DataType == ftFixedChar || f.DataType == ftGuid;
  const bool wide = f.DataType == ftWideString || f.DataType == ftFixedWideChar;
  if (!narrow && !wide) {
    if (f.DataType != ftSmallint && f.DataType != ftInteger && f.DataType != ftWord && f.DataType != ftAutoInc &&
        f.DataType != ftLargeint)
      return false;
    // A value in the record tells whether it is null by its place alone.
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (f.DataSet.PeekFieldData(f, bytes, size) ? !bytes : f.IsNull()) {
      line += "\\N";
      return true;
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, f.AsLargeInt()).ptr;
    line.append(digits, end);
    return true;
  }
  const uint8_t* data = nullptr;
  int32_t size = 0;
  if (!f.DataSet.PeekFieldData(f, data, size) || !data) return false;
  // The text ends at its first zero character; a wide one is read bytewise, unaligned and little-endian.
  const size_t step = wide ? 2 : 1, most = size_t(size) / step;
  size_t n = 0;
  bool escapes = false;
  if (wide && !ScanPlainWide(data, most, n, escapes)) return false;
  for (; n < most; ++n) {
    const uint8_t* c = data + n * step;
    if ((wide && c[1] != 0) || c[0] >= 0x80) return false;
    if (c[0] == 0) break;
    escapes = escapes || ListedEscape(char16_t(c[0])) != nullptr;
  }
  // A long text goes out in pieces as it is read, so that it is never copied whole beside its record.
  constexpr size_t kPiece = size_t(1) << 16;
  for (size_t at = 0; at < n;) {
    const size_t count = std::min(n - at, kPiece), start = line.size();
    line.resize(start + 2 * count);
    char* to = line.data() + start;
    size_t i = at;
    if (wide && !escapes) to = NarrowPlainWide(data, i, at + count, to);
    for (; i < at + count; ++i) {
      const char c = char(data[i * step]);
      if (const char* escaped = escapes ? ListedEscape(char16_t(c)) : nullptr) {
        *to++ = escaped[0];
        *to++ = escaped[1];
      } else {
        *to++ = c;
      }
    }
    line.resize(size_t(to - line.data()));
    at += count;
    if (line.size() >= kPiece) {
      out.write(line.data(), std::streamsize(line.size()));
      line.clear();
    }
  }
  return true;
}

// "#" and the field names, then a line a record, each written whole.
void PrintRows(TVDBTable& t, std::ostream& out) {
  out << "#";
  for (int32_t i = 0; i < t.FieldCount(); ++i) out << (i ? "\t" : "") << Utf16ToUtf8(t.Fields(i).FieldName);
  out << "\n";
  std::vector<uint8_t> blob;
  std::string line;
  for (t.First(); !t.Eof(); t.Next()) {
    line.clear();
    for (int32_t i = 0; i < t.FieldCount(); ++i) {
      if (i) line += '\t';
      if (AppendPlainFieldText(t.Fields(i), line, out)) continue;
      const std::string text = FieldText(t, t.Fields(i), blob);
      // A long text goes on as it is rather than being copied into the line.
      if (text.size() < (size_t(1) << 16)) {
        line += text;
        continue;
      }
      out.write(line.data(), std::streamsize(line.size()));
      line.clear();
      out.write(text.data(), std::streamsize(text.size()));
    }
    line += '\n';
    out.write(line.data(), std::streamsize(line.size()));
  }
}

// Tells on standard error each page the read of the dataset's table passed over as none of the table's
// own; false when there was one.
bool TellPassedOverPages(TVDBDataSet& t) {
  auto* cursor = dynamic_cast<TVDBLocalCursor*>(t.Cursor());
  auto* table = cursor ? dynamic_cast<TVDBDiskTableData*>(cursor->TableData) : nullptr;
  if (!table || !table->RecordManager) return true;
  const std::set<int32_t>& pages = table->DiskRecords().PassedOverPages();
  for (int32_t pageNo : pages)
    std::cerr << "kbtool: record page " << pageNo << " listed for table " << Utf16ToUtf8(table->TableName())
              << " is not one of its pages: its records were passed over\n";
  return pages.empty();
}

} // namespace

bool PrintTableRows(const std::string& path, const UnicodeString& table, const UnicodeString& password,
                    const UnicodeString& indexName, std::ostream& out) {
  TAccessForCall access;
  auto db = OpenKBDatabase(path, password, true);
  // The rows of a change cut short are listed as the file holds them, with what check says of it. A change
  // group of another process between two of its applies, its journal held, is no change cut short.
  auto* data = dynamic_cast<TVDBDiskDatabaseData*>(db->EngineSession()->ConnectedDatabaseData());
  if (data && data->DiskPageManager() && data->DiskPageManager()->GetDatabaseHeader().State == VDB_STATE_APPLYING &&
      !data->DiskPageManager()->JournalHeldByWriter())
    std::cerr << "kbtool: warning: the header's state byte says changes were being applied to the file when it "
                 "was last written, and no journal undid them: the rows may hold part of a change (kbtool repair)\n";
  bool whole;
  {
    TVDBTable t;
    BindTable(t, *db, table);
    if (!indexName.empty()) t.SetIndexName(indexName);
    t.Open();
    PrintRows(t, out);
    whole = TellPassedOverPages(t);
  }
  db->Close();
  return whole;
}

namespace {

// What the statements ask of the query that runs them.
class TKBQuery : public TVDBSQLQueryInfo {
public:
  explicit TKBQuery(const UnicodeString& database) : FDatabase(database) {}
  UnicodeString DatabaseName() const override { return FDatabase; }
  UnicodeString SessionName() const override { return {}; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return true; }

private:
  UnicodeString FDatabase;
};

// The rows of the last command of the text, or the rows affected by the whole text.
bool PrintSqlResult(TVDBDatabase& db, UnicodeString sql, std::ostream& out) {
  TKBQuery query(db.DatabaseName());
  TVDBSQLProcessor processor(&query);
  processor.FRequestLive = true;
  processor.SetSQLText(std::move(sql));
  processor.ExecuteOnce();
  auto* command = dynamic_cast<TVDBSQLCursorCommand*>(processor.Statement());
  auto* t = command ? dynamic_cast<TVDBTable*>(command->GetResultDataSet()) : nullptr;
  if (!t) {
    out << "Rows affected: " << processor.RowsAffected() << "\n";
    return true;
  }
  PrintRows(*t, out);
  return TellPassedOverPages(*t);
}

// A text's result held until the text has run whole. It is kept in blocks that never grow past the room they
// were made with: a row of a long text is copied in once, where a single growing string would copy all it
// holds each time it grows, and hold the old and the new copy at once. Past a few megabytes it goes on in an
// unnamed temporary file instead, so that a huge value is not held once more while its row is still read.
class TTextResult : public std::streambuf {
public:
  TTextResult() = default;
  TTextResult(const TTextResult&) = delete;
  TTextResult& operator=(const TTextResult&) = delete;
  ~TTextResult() override {
    if (FFile != INVALID_HANDLE_VALUE) CloseHandle(FFile);
  }

  // False when the temporary file could not take the result: what was written is then incomplete.
  bool Kept() const { return !FFailed; }
  void WriteTo(std::ostream& out) const {
    for (const std::string& block : FBlocks) out.write(block.data(), std::streamsize(block.size()));
    std::vector<char> chunk(FFile == INVALID_HANDLE_VALUE ? 0 : kChunk);
    for (int64_t at = 0; at < FFileSize;) {
      size_t done = 0;
      if (!ReadFileAt(FFile, at, chunk.data(), size_t(std::min<int64_t>(kChunk, FFileSize - at)), done) || done == 0)
        throw EKBDescriptionError("cannot read the result back from its temporary file");
      out.write(chunk.data(), std::streamsize(done));
      at += int64_t(done);
    }
    out.write(FPending.data(), std::streamsize(FPending.size()));
  }

protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0 || FFailed) return 0;
    if (FFile == INVALID_HANDLE_VALUE && FHeld + size_t(n) > kMostHeld) SpillBlocks();
    if (FFile != INVALID_HANDLE_VALUE) {
      // A result is printed a field at a time: gather the pieces so that the file takes large writes, not a
      // system call per field. A piece as large as a chunk goes straight on, never copied.
      if (FPending.size() + size_t(n) >= size_t(kChunk)) {
        if (!Append(FPending.data(), FPending.size())) return 0;
        FPending.clear();
      }
      if (size_t(n) >= size_t(kChunk)) return Append(s, size_t(n)) ? n : 0;
      FPending.append(s, size_t(n));
      return n;
    }
    if (FBlocks.empty() || FBlocks.back().capacity() - FBlocks.back().size() < size_t(n)) {
      // Most results are a line or a few: the first block is small and each next one twice the last, up to
      // 64 KB. A large block for every text made the allocator gather all its freed small pieces each time
      // one was taken and given back, which cost more than the text's own work.
      const size_t room = FBlocks.empty() ? kFirstBlock : std::min(FBlocks.back().capacity() * 2, kLargestBlock);
      FBlocks.emplace_back();
      FBlocks.back().reserve(std::max(size_t(n), room));
    }
    FBlocks.back().append(s, size_t(n));
    FHeld += size_t(n);
    return n;
  }

private:
  static constexpr size_t kMostHeld = size_t(8) << 20;
  static constexpr size_t kFirstBlock = 256, kLargestBlock = size_t(1) << 16;
  static constexpr int64_t kChunk = int64_t(1) << 20;

  void SpillBlocks() {
    try {
      FFile = CreateTempFile(u"KBT");
    } catch (const std::exception&) {
      FFailed = true;
      return;
    }
    for (const std::string& block : FBlocks)
      if (!Append(block.data(), block.size())) return;
    std::vector<std::string>().swap(FBlocks);
    FHeld = 0;
  }
  bool Append(const char* s, size_t n) {
    size_t done = 0;
    if (!WriteFileAt(FFile, FFileSize, s, n, done) || done != n) {
      FFailed = true;
      return false;
    }
    FFileSize += int64_t(n);
    return true;
  }

  std::vector<std::string> FBlocks;
  size_t FHeld = 0;                     // bytes in the blocks
  std::string FPending;                 // bytes bound for the file, not yet written
  THandle FFile = INVALID_HANDLE_VALUE; // once the blocks held too much
  int64_t FFileSize = 0;
  bool FFailed = false;
};

// The words that begin a text's commands and start or end a transaction, in order: 'S' for START, 'E' for
// COMMIT or ROLLBACK. Commands end at a ';' outside quotes, brackets and comments, as the lexer reads them;
// the text is read once and not copied.
std::string TransactionWords(const UnicodeString& text) {
  std::string words;
  const size_t n = text.size();
  bool commandStart = true;
  for (size_t i = 0; i < n;) {
    const char16_t c = text[i];
    if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
      while (i < n && text[i] != u'\n') ++i;
    } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
      i += 2;
      while (i < n && !(text[i] == u'*' && i + 1 < n && text[i + 1] == u'/')) ++i;
      i = std::min(n, i + 2);
    } else if (c == u'\'' || c == u'"' || c == u'[' || c == u'`') {
      const char16_t close = c == u'[' ? u']' : c;
      for (++i; i < n && text[i] != close; ++i) {
      }
      ++i;
      commandStart = false;
    } else if (c == u';') {
      commandStart = true;
      ++i;
    } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else if (commandStart) {
      size_t end = i;
      std::string word;
      while (end < n && end - i < 9 && ((text[end] >= u'A' && text[end] <= u'Z') || (text[end] >= u'a' && text[end] <= u'z')))
        word += char(text[end++] & ~0x20);
      if (word == "START") words += 'S';
      else if (word == "COMMIT" || word == "ROLLBACK") words += 'E';
      commandStart = false;
      i = std::max(end, i + 1);
    } else {
      ++i;
    }
  }
  return words;
}

} // namespace

bool RunSqlText(const std::string& path, const UnicodeString& sql, const UnicodeString& password, std::ostream& out) {
  TAccessForCall access;
  SQLExpressionsInstall(); // defaults and conditions are evaluated as SQL, as in the viewer
  auto db = OpenKBDatabase(path, password, false);
  const bool whole = PrintSqlResult(*db, sql, out);
  db->Close();
  return whole;
}

bool RunSqlBatch(const std::string& path, const UnicodeString& password, std::istream& in, std::ostream& out) {
  TAccessForCall access;
  SQLExpressionsInstall();
  auto db = OpenKBDatabase(path, password, false);
  bool allRan = true;
  // The UTF-16 characters the text will hold; past the engine's limit the text is no longer kept, so that an
  // absurd statement costs no more than the limit however long it runs.
  size_t characters = 0;
  // The text is turned into UTF-16 as it is read: its UTF-8 form is never held whole beside it.
  UnicodeString text;
  // A transaction that a failed text ended before the script's own COMMIT or ROLLBACK: the texts up to that
  // one are not run, since they belong to the transaction and would otherwise be committed one by one.
  bool abandoned = false;
  auto run = [&] {
    const std::string words = TransactionWords(text);
    if (abandoned) {
      allRan = false;
      abandoned = words.find('E') == std::string::npos;
      out << (abandoned ? "Not run: the transaction this text belongs to was rolled back\n"
                        : "Not run: the transaction this text ends was rolled back\n")
          << ";;\n" << std::flush;
      UnicodeString().swap(text);
      characters = 0;
      return;
    }
    // Printed only whole: a text that fails halfway through its rows shows its error alone.
    TTextResult kept;
    std::ostream result(&kept);
    try {
      CheckSQLTextSize(characters);
      PrintSqlResult(*db, std::move(text), result);
      if (!kept.Kept()) throw EKBDescriptionError("cannot keep the result: the temporary folder took no more of it");
      kept.WriteTo(out);
    } catch (const std::exception& e) {
      allRan = false;
      out << e.what() << "\n";
      // A failed statement may have left part of its changes in the transaction, which the engine cannot take
      // back alone: the transaction is rolled back. When the text itself would have ended it, the next text
      // starts where this one began; otherwise the texts up to the script's COMMIT or ROLLBACK are not run.
      if (db->InTransaction()) {
        try {
          db->Rollback();
        } catch (const std::exception& r) {
          out << r.what() << "\n";
        }
        if (words.empty() || words.back() != 'E') {
          abandoned = true;
          out << "The transaction was rolled back: the texts up to its COMMIT or ROLLBACK are not run\n";
        }
      }
    }
    out << ";;\n" << std::flush;
    UnicodeString().swap(text);
    characters = 0;
  };
  std::streambuf& source = *in.rdbuf();
  std::vector<char> block(size_t(1) << 16);
  size_t at = 0, filled = 0;
  // Bytes the stream still holds past the read position; 0 when it cannot tell.
  auto bytesLeft = [&]() -> size_t {
    const std::streamoff here = source.pubseekoff(0, std::ios::cur, std::ios::in);
    if (here < 0) return 0;
    const std::streamoff end = source.pubseekoff(0, std::ios::end, std::ios::in);
    source.pubseekoff(here, std::ios::beg, std::ios::in);
    return end > here ? size_t(end - here) + (filled - at) : filled - at;
  };
  bool any = false;      // a line was read since the last separator
  bool reserved = false; // the text was given room for the rest of the input
  // The first bytes of a line wait in head until the line is known to be no ";;" separator; then they and the
  // rest of the line go into the text, all but a UTF-8 sequence cut short by the block's end, which waits in
  // head for the next block.
  std::string head;
  bool inText = false; // the current line's bytes go into the text
  auto append = [&](std::string_view bytes) {
    if (characters > kMostSQLTextCharacters) {
      UnicodeString().swap(text);
      head.clear();
      return;
    }
    head.append(bytes);
    const size_t whole = Utf8CompletePrefix(head);
    // A text that has grown large takes room for what is left of the input at once, rather than doubling
    // through copies as large as itself.
    if (!reserved && text.size() + whole > (size_t(1) << 20)) {
      reserved = true;
      text.reserve(std::min(text.size() + whole + bytesLeft(), kMostSQLTextCharacters));
    }
    AppendUtf8AsUtf16(text, std::string_view(head).substr(0, whole));
    head.erase(0, whole);
  };
  auto startLine = [&] {
    characters += any;
    if (characters > kMostSQLTextCharacters) UnicodeString().swap(text);
    else if (any) text += u'\n';
    any = inText = true;
    std::string waiting;
    waiting.swap(head);
    append(waiting);
  };
  auto endLine = [&] {
    if (!inText && (head == ";;" || head == ";;\r")) {
      characters -= head.size();
      head.clear();
      run();
      any = false;
      return;
    }
    if (!inText) startLine();
    if (characters <= kMostSQLTextCharacters) AppendUtf8AsUtf16(text, head); // a sequence the line cut short
    head.clear();
    inText = false;
  };
  for (;;) {
    if (at == filled) {
      // Only what the input already holds, one byte at least: a program that writes a text through a pipe
      // and waits for its answer sends nothing more until it has it.
      at = filled = 0;
      if (source.sgetc() == std::char_traits<char>::eof()) break;
      const std::streamsize ready = source.in_avail();
      filled = size_t(source.sgetn(block.data(), ready > 0 ? std::min(std::streamsize(block.size()), ready) : 1));
      if (filled == 0) break;
    }
    const char* start = block.data() + at;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', filled - at));
    const size_t n = newline ? size_t(newline - start) : filled - at;
    // A UTF-8 sequence of four bytes is two UTF-16 characters; every other sequence is one.
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = uint8_t(start[i]);
      characters += (c & 0xC0) != 0x80 ? 1 + (c >= 0xF0) : 0;
    }
    if (inText) {
      append(std::string_view(start, n));
    } else {
      head.append(start, std::min<size_t>(n, 4));
      if (head.size() > 3) {
        startLine();
        if (n > 4) append(std::string_view(start + 4, n - 4));
      }
    }
    at += n + (newline != nullptr);
    if (newline) endLine();
  }
  if (inText || !head.empty()) endLine(); // a last line without its line end
  if (characters > kMostSQLTextCharacters || text.find_first_not_of(u" \t\r\n") != UnicodeString::npos) run();
  db->Close();
  return allRan;
}

void EditTableRow(const std::string& path, const UnicodeString& table, const UnicodeString& password,
                  const TKBRowEdit& edit) {
  TAccessForCall access;
  auto db = OpenKBDatabase(path, password, false);
  {
    TVDBTable t;
    BindTable(t, *db, table);
    t.Open();
    TField& key = t.FieldByName(Utf8ToUtf16(edit.LocateField));
    if (!t.Locate(key.FieldName, LocateValue(key, edit.LocateValue), 0))
      throw EKBDescriptionError("no row of " + Utf16ToUtf8(table) + " has " + edit.LocateField + "=" + edit.LocateValue);
    t.Edit();
    try {
      for (const auto& [name, text] : edit.Fields) SetFieldText(t.FieldByName(Utf8ToUtf16(name)), text);
      for (const auto& [name, bytes] : edit.Blobs) t.WriteBlob(t.FieldByName(Utf8ToUtf16(name)), bytes);
      t.Post();
    } catch (...) {
      t.Cancel();
      throw;
    }
  }
  db->Close();
}

namespace {

TVDBCheckReport CheckOpenDatabase(const std::string& path, const UnicodeString& password) {
  TAccessForCall access;
  auto db = OpenKBDatabase(path, password, true);
  TVDBCheckReport report = CheckDiskDatabase(*db->EngineSession());
  db->Close();
  return report;
}

// The table of that name in the report; null when it has none.
const TVDBCheckTable* FindTable(const TVDBCheckReport& report, const std::string& name) {
  for (const TVDBCheckTable& t : report.Tables)
    if (t.Name == name) return &t;
  return nullptr;
}

// The identity of the change that the file's header says was cut short while its pages were written; 0 when
// it says none (or there is no header to read). A change marks the header with its identity before its first
// page is written; a state byte of 1 without one is a file not closed correctly by a writer that marks no
// change, which a repair mends as a whole.
uint64_t CutChangeOf(const UnicodeString& file) {
  try {
    TVDBDatabaseFile f;
    f.OpenFile(file, vdbfaReadOnly, vdbfsShareReadWrite);
    int64_t start = 0;
    std::vector<uint8_t> head;
    if (!f.FindDatabaseStart(start, &head)) return 0;
    if (head.size() < TVDBDatabaseHeader::Size) {
      head.resize(TVDBDatabaseHeader::Size);
      if (!f.ReadBuffer(head.data(), start, static_cast<int64_t>(head.size()))) return 0;
    }
    return head[42] == VDB_STATE_APPLYING ? GetU64(head, VDB_JOURNAL_ID_OFFSET) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string ChangeText(uint64_t change) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(change));
  return text;
}

// The tables of the pages that the journal of the change recorded (a journal under a name of the file that
// names that change), as the file's table list names them; empty without such a journal, or when the file's
// table list cannot be read.
std::vector<std::string> TablesOfCutChange(const std::string& path, const UnicodeString& password, uint64_t change) {
  std::set<int32_t> owners;
  for (const UnicodeString& name : JournalNamesOf(Utf8ToUtf16(path)).Sought) {
    const THandle h = qzr::FileExists(name) ? CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)
                                            : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) continue;
    const TVDBJournalContents c = ReadJournalFile(h);
    std::array<uint8_t, VDB_PAGE_HEADER_SIZE> page{};
    size_t done = 0;
    if (c.Header.Identity == change)
      for (const TVDBJournalRecord& r : c.Records)
        if (ReadFileAt(h, r.Offset, page.data(), page.size(), done) && done == page.size())
          owners.insert(GetI32(page, PH_OWNER));
    CloseHandle(h);
  }
  std::vector<std::string> names;
  if (owners.empty()) return names;
  try {
    TAccessForCall access;
    TVDBRepairOpenScope asItStands(Utf8ToUtf16(path));
    auto db = OpenKBDatabase(path, password, true);
    auto* data = dynamic_cast<TVDBDiskDatabaseData*>(db->EngineSession()->ConnectedDatabaseData());
    if (data && data->DiskPageManager()) {
      TVDBSystemDirectory directory(*data->DiskPageManager());
      directory.Load();
      TVDBTableListFile tables(*data->DiskPageManager());
      tables.Open(directory.GetEntry(vdbokTableList));
      tables.Load();
      for (const TVDBTableListItem& t : tables.Entries())
        if (owners.count(t.TableID)) names.push_back(Utf16ToUtf8(AnsiToUnicode(t.GetName())));
    }
    db->Close();
  } catch (const std::exception&) {
  }
  return names;
}

// The rows each table's header counts, read without touching a record page, so that they can be told even
// of a file whose pages are damaged.
std::map<UnicodeString, int64_t> HeaderRowCounts(const std::string& path, const UnicodeString& password) {
  TAccessForCall access;
  auto db = OpenKBDatabase(path, password, true);
  std::map<UnicodeString, int64_t> counts = StoredRowCounts(*db);
  db->Close();
  return counts;
}

} // namespace

int CheckKnowledgeBase(const std::string& path, const UnicodeString& password, std::ostream& out) {
  const TVDBCheckReport report = CheckOpenDatabase(path, password);
  for (const std::string& n : report.Notes) out << "note: " << n << "\n";
  for (const TVDBCheckFinding& f : report.Findings) out << CheckKindName(f.Kind) << ": " << f.Text << "\n";
  int64_t records = 0, blobs = 0;
  int32_t indexes = 0;
  for (const TVDBCheckTable& t : report.Tables) {
    records += t.Records;
    blobs += t.Blobs;
    indexes += t.Indexes;
  }
  out << (report.Findings.empty() ? "Clean" : std::to_string(report.Findings.size()) + " findings") << ": "
      << report.Tables.size() << " tables, " << records << " rows, " << indexes << " indexes, " << blobs
      << " BLOBs, " << report.PagesInUse << " pages in use\n";
  return int(report.Findings.size());
}

bool RepairKnowledgeBase(const std::string& path, const UnicodeString& password, std::ostream& out) {
  if (!MayWriteFile(Utf8ToUtf16(path)))
    throw std::runtime_error("nothing was done: " + path + " may not be written (it is read-only)");
  // The rows are counted on the file the repair will read: no writer may change it from here on, and one
  // that has it now refuses the repair before anything is counted or said.
  TVDBWriterFence fence(FileNamedBy(Utf8ToUtf16(path)));
  if (!fence.Held()) throw std::runtime_error(Utf16ToUtf8(WriterPresentText(Utf8ToUtf16(path))));
  // A file of several names is refused before any open, which could change it: the repaired file would take
  // the place of this name only (the engine's repair refuses it as well). What its header says of a change
  // cut short is told, since another name may lead to the journal that rolls it back.
  if (const int64_t links = FileLinkCount(Utf8ToUtf16(path)); links > 1) {
    out << Utf16ToUtf8(SeveralNamesText(Utf8ToUtf16(path), links)) << "\n";
    if (const uint64_t cut = CutChangeOf(Utf8ToUtf16(path)); cut != 0)
      out << "Its header says that the change " << ChangeText(cut)
          << " was cut short while its pages were written, and no journal found through this name undid it: "
             "an open of the file through a name in the folder of the name it was written through finds the "
             "journal and rolls the change back.\n";
    out << "The file was not replaced: " << path << " is as it was\n";
    return false;
  }
  std::map<UnicodeString, int64_t> before;
  // The values each table held, where the file can still be walked.
  TVDBCheckReport walked;
  bool damaged = true; // until a check of the file as it stands finds nothing
  {
    // Read as the repair reads it: past a damaged journal or list of sessions.
    TVDBRepairOpenScope asItStands(Utf8ToUtf16(path));
    try {
      before = HeaderRowCounts(path, password);
    } catch (const EVDBException& e) {
      // A password that does not open the file, or a file no repair can open: the repair says why.
      if (e.NativeError() == VDB_ERR_INCORRECT_PASSWORD) throw;
    }
    try {
      walked = CheckOpenDatabase(path, password);
      damaged = !walked.Findings.empty();
    } catch (const std::exception&) {
    }
  }
  // A change cut short that the opens above did not roll back is one that the repair cannot undo.
  const uint64_t cut = CutChangeOf(Utf8ToUtf16(path));
  const std::vector<std::string> touched = cut != 0 ? TablesOfCutChange(path, password, cut) : std::vector<std::string>{};
  // Through a symbolic link the file it names is replaced (stat follows the link).
  struct stat original {};
  ::stat(path.c_str(), &original);
  TAccessForCall access;
  UnicodeString errorText;
  bool undone = false; // the cut change was one of a table's definition, and the repair put the table back whole
  {
    TVDBDatabase db;
    db.SetDatabaseName(u"kbtoolrepair");
    db.SetDatabaseFileName(Utf8ToUtf16(path));
    db.Password = password;
    db.SilentMode = true;
    db.OnPassword = [](TComponent&, bool& Continue) { Continue = false; };
    // A repair that mends anything keeps the original, even when no row was lost.
    db.RepairMendsDamage = damaged;
    db.RepairDatabase(errorText);
    undone = db.RepairUndidCutChange;
  }
  struct stat now {};
  const bool replaced = ::stat(path.c_str(), &now) == 0 && now.st_ino != original.st_ino;
  // What each table kept is told of a file that was replaced only: the file left as it was kept nothing.
  const TVDBCheckReport after = replaced ? CheckOpenDatabase(path, password) : TVDBCheckReport{};
  for (const TVDBCheckTable& t : after.Tables) {
    auto was = before.find(Utf8ToUtf16(t.Name));
    const int64_t rows = was == before.end() ? -1 : was->second;
    out << "Table " << t.Name << ": kept " << t.Records;
    if (rows >= 0) out << " of " << rows;
    out << " rows";
    if (rows >= 0) out << ", lost " << std::max<int64_t>(rows - t.Records, 0);
    out << "; " << t.Indexes << " indexes rebuilt; " << t.Blobs << " BLOBs kept";
    if (const TVDBCheckTable* w = FindTable(walked, t.Name); w && w->Blobs >= t.Blobs)
      out << " of " << w->Blobs << ", lost " << w->Blobs - t.Blobs;
    out << "\n";
  }
  for (const auto& [name, rows] : replaced ? before : std::map<UnicodeString, int64_t>{}) {
    bool kept = false;
    for (const TVDBCheckTable& t : after.Tables) kept = kept || Utf8ToUtf16(t.Name) == name;
    if (!kept) out << "Table " << Utf16ToUtf8(name) << ": lost" << (rows >= 0 ? " with " + std::to_string(rows) + " rows" : "") << "\n";
  }
  if (!errorText.empty()) {
    out << "The repair reported:\n";
    std::istringstream lines(Utf16ToUtf8(errorText));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out << "  " << line << "\n";
    }
  }
  if (!replaced) out << "The file was not replaced: " << path << " is as it was\n";
  // A change of a table's definition goes through tables of its own names, which the repair told apart: the
  // table is back whole under its own name and nothing of the change is kept.
  if (replaced && cut != 0 && undone) {
    out << "The change " << ChangeText(cut)
        << " was cut short while its pages were written: it changed a table's definition, and the repair put "
           "the table back as the lines above say.\n";
    return true;
  }
  // The repair copies what the file holds: half of a change it could not undo stays in the repaired file,
  // which is no sound result to report as one.
  if (replaced && cut != 0) {
    out << "The change " << ChangeText(cut)
        << " was cut short while its pages were written, and no journal undid it: the repaired file keeps "
           "what of it reached the file, the rest of it lost. ";
    if (touched.empty())
      out << "The tables it touched cannot be told without its journal.\n";
    else {
      out << "It touched the table" << (touched.size() > 1 ? "s " : " ");
      for (size_t i = 0; i < touched.size(); ++i) out << (i ? ", " : "") << touched[i];
      out << ".\n";
    }
    return false;
  }
  return replaced;
}

} // namespace qzr
