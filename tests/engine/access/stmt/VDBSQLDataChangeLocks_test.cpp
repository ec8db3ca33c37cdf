// Data-changing statements on a multi-user file while another process edits the table inside a transaction:
// that lock lets the statement open and read the table but never write it, so each statement gives up with
// its own code after the tries the settings allow, leaves the rows as they were, and runs once the other
// process has gone.
#include "tests/engine/access/stmt/SQLRunSupport.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"

using namespace qzr;
using namespace qzrtest;

namespace {

class DataChangeLocks : public SQLRun {
protected:
  void SetUp() override {
    SQLRun::SetUp();
    MakeTable(u"T", {{u"A"}});
    Run(u"INSERT INTO T (A) VALUES (1), (2), (3)");
    Db->Close();
    Db->MultiUser = true;
    Db->Open();
  }

  // Another process opens T and takes the lock of a transaction's edits.
  std::unique_ptr<TOtherProcess> EditElsewhere() {
    const std::string path = Utf16ToUtf8(Path);
    auto other = std::make_unique<TOtherProcess>([path] { return LockTableInChild(path, u"T", 3); });
    EXPECT_EQ(other->Answer(), 'L');
    return other;
  }
};

TEST_F(DataChangeLocks, EachStatementGivesUpWithItsCodeAfterTheTriesAllowed) {
  struct Case {
    const char16_t* Sql;
    int32_t Code;
    bool ExactPauses; // UPDATE and DELETE pause the full delay between tries; INSERT a random part of it
  } cases[] = {
      {u"INSERT INTO T (A) SELECT A + 10 FROM T", 20224, false},
      {u"UPDATE T SET A = A + 1", 20223, true},
      {u"DELETE FROM T WHERE A > 1", 20223, true},
  };
  const std::vector<std::string> before = Rows(u"T");
  auto other = EditElsewhere();
  TRetrySettings settings = FastRetrySettings();
  settings.StatementLockAttempts = 4;
  settings.StatementLockDelayMs = 80;
  settings.UpdateAttempts = 15;
  settings.PausePercent = 100;
  settings.SimulatedPauses = true;
  TRetrySettingsScope scope(settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    const uint64_t paused = SimulatedPauseTotalMs();
    EXPECT_EQ(RunCode(c.Sql), c.Code);
    const uint64_t waited = SimulatedPauseTotalMs() - paused;
    if (c.ExactPauses) {
      // One run of the tries: UPDATE's further runs are for rows it could not change, not for the lock.
      EXPECT_EQ(waited, 4u * 80u);
    } else {
      EXPECT_GE(waited, 4u * 40u);
      EXPECT_LE(waited, 4u * 80u);
    }
    EXPECT_EQ(Rows(u"T"), before);
  }
  other->Stop();
  EXPECT_EQ(Run(u"UPDATE T SET A = A + 1"), 3);
  EXPECT_EQ(Run(u"INSERT INTO T (A) SELECT A + 10 FROM T"), 3);
  EXPECT_EQ(Run(u"DELETE FROM T WHERE A > 10"), 3);
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"2", "3", "4"}));
}

} // namespace
