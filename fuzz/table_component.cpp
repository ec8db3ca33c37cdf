// Fuzz target: a database file damaged by the input, read through the table component as the viewer reads
// one. A small database (two tables, indexes, rows) is made once; the input is XORed over its bytes from the
// second page on (zeros leave it whole) and may add bytes beyond. The damaged copy is opened read-only,
// and every table is opened, walked both ways under each of its indexes, located by its first field, and
// every field and BLOB of every row is read. Anything but a clean error is a finding.
// An input that starts with the database signature is a whole file instead (the seeds include files that
// kbtool build wrote, so that knowledge bases with their BLOBs are damaged too); reading must leave it
// byte for byte as it was.
#include "engine/access/VDBTable.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "platform/Exceptions.h"
#include "platform/RetrySettings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace qzr;

namespace {

constexpr size_t kPageSize = 4096;
constexpr int kMaxSteps = 200;

std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qzr_fuzz_table_" + std::to_string(getpid()) + "_" + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void MakeTable(TVDBLocalSession& session, const char16_t* name, int rows) {
  {
    TVDBLocalCursor c;
    c.Session = &session;
    c.TableName = name;
    TVDBFieldDefs f;
    for (auto [field, type, size] : {std::tuple{u"ID", aftInteger, 0}, {u"ParentID", aftLargeInt, 0},
                                     {u"Name", aftString, 30}, {u"Title", aftWideString, 12}, {u"At", aftDateTime, 0}}) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(field);
      d.SetDataType(type, size);
    }
    TVDBIndexDefs x;
    TVDBIndexDef& byId = x.AddIndexDef();
    byId.SetName(u"ByID");
    byId.Primary = byId.Unique = 1;
    byId.SetColumnCount(1);
    byId.GetIndexColumn(0).Name = u"ID";
    byId.GetIndexColumn(0).MaxIndexedSize = 20;
    TVDBIndexDef& byParent = x.AddIndexDef();
    byParent.SetName(u"ByParentID");
    byParent.SetColumnCount(2);
    byParent.GetIndexColumn(0).Name = u"ParentID";
    byParent.GetIndexColumn(1).Name = u"ID";
    byParent.GetIndexColumn(0).MaxIndexedSize = byParent.GetIndexColumn(1).MaxIndexedSize = 20;
    TVDBConstraintDefs k;
    c.CreateTable(f, x, k);
  }
  TVDBTable t;
  t.SetDatabaseName(u"fuzzseed");
  t.SetTableName(name);
  t.Open();
  for (int id = 1; id <= rows; ++id) {
    t.Append();
    t.FieldByName(u"ID").SetAsInteger(id);
    t.FieldByName(u"ParentID").SetAsLargeInt(id / 3);
    t.FieldByName(u"Name").SetAsString(u"row " + IntToStr(id));
    t.FieldByName(u"Title").SetAsString(u"t\u00e9" + IntToStr(id));
    t.FieldByName(u"At").SetAsDateTime(45000.5 + id);
    t.Post();
  }
}

const std::vector<uint8_t>& Seed() {
  static const std::vector<uint8_t> seed = [] {
    VDBAccessInitialize();
    const std::string path = TempPath("seed.qzr");
    std::remove(path.c_str());
    {
      TVDBDatabase db;
      db.SetDatabaseName(u"fuzzseed");
      db.SetDatabaseFileName(Utf8ToUtf16(path));
      db.CreateDatabase();
      db.Open();
      MakeTable(*db.EngineSession(), u"NODE", 60);
      MakeTable(*db.EngineSession(), u"INFO", 3);
      db.Close();
    }
    std::vector<uint8_t> bytes = ReadFile(path);
    std::remove(path.c_str());
    return bytes;
  }();
  return seed;
}

template <class F> void Try(F&& f) {
  try {
    f();
  } catch (const Exception&) {
  }
}

void ReadRow(TVDBTable& t) {
  for (int i = 0; i < t.FieldCount(); ++i) {
    TField& f = t.Fields(i);
    Try([&] { (void)f.AsVariant(); });
    Try([&] { (void)f.AsString(); });
    if (f.IsBlob())
      Try([&] {
        auto s = t.CreateBlobStream(f, bmRead);
        uint8_t chunk[4096];
        for (int n = 0; n < 64 && s->Read(chunk, sizeof chunk) > 0; ++n) {
        }
      });
  }
}

void Walk(TVDBTable& t) {
  Try([&] {
    t.First();
    for (int n = 0; n < kMaxSteps && !t.Eof(); ++n) {
      ReadRow(t);
      t.Next();
    }
  });
  Try([&] {
    t.Last();
    for (int n = 0; n < kMaxSteps && !t.Bof(); ++n) t.Prior();
  });
  Try([&] { (void)t.RecordCount(); });
  Try([&] { (void)t.RecNo(); });
}

} // namespace

// A damaged file must not keep a run in the engine's lock waits.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetRetrySettings(FastRetrySettings());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t signature = sizeof VDBDatabaseSignature - 1;
  const bool wholeFile = size >= signature && std::memcmp(data, VDBDatabaseSignature, signature) == 0;
  std::vector<uint8_t> bytes = wholeFile ? std::vector<uint8_t>(data, data + size) : Seed();
  if (bytes.size() < kPageSize && !wholeFile) return 0;
  for (size_t i = 0; i < size && !wholeFile; ++i) {
    const size_t at = kPageSize + i;
    if (at < bytes.size())
      bytes[at] ^= data[i];
    else
      bytes.push_back(data[i]);
  }
  const std::string path = TempPath("input.qzr");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  {
    TVDBDatabase db;
    db.SetDatabaseName(u"fuzzinput");
    db.SetDatabaseFileName(Utf8ToUtf16(path));
    db.ReadOnly = true;
    db.SilentMode = true;
    TVDBStringList names;
    Try([&] {
      db.Open();
      db.GetTableNames(names);
    });
    for (const UnicodeString& name : names) {
      TVDBTable t;
      t.SetDatabaseName(u"fuzzinput");
      t.SetTableName(name);
      t.ReadOnly = true;
      Try([&] {
        if (!t.Exists()) return;
        t.Open();
        Walk(t);
        t.IndexDefs().Update();
        for (int i = 0; i < t.IndexDefs().Count(); ++i) {
          Try([&] { t.SetIndexName(t.IndexDefs().Items(i).Name); });
          Walk(t);
        }
        Try([&] { (void)t.Locate(t.Fields(0).FieldName, TVariant::FromInteger(7), 0); });
        Try([&] { (void)t.Lookup(t.Fields(0).FieldName, TVariant::FromInteger(3), t.Fields(0).FieldName); });
      });
      Try([&] { t.Close(); });
    }
    Try([&] { db.Close(); });
  }
  if (ReadFile(path) != bytes) std::abort(); // a read-only open never writes
  std::remove(path.c_str());
  return 0;
}
