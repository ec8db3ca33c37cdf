// An engine session with no connection work, for tests of what the base session and the database data do.
#pragma once

#include "engine/storage/data/VDBBaseSession.h"

namespace qzrtest {

class TTestSession : public qzr::TVDBBaseSession {
public:
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
  bool GetRepairMode() override { return false; }
  void SetRepairMode(bool) override {}
  void CreateDatabase() override {}
  void Reserved6() override {}
  void Reserved7(const UnicodeString&) override {}
  void GetTableNames(qzr::TVDBStringList&) override {}
  bool TableExists(const UnicodeString&) override { return false; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}
  void FlushBuffers() override {}
};

} // namespace qzrtest
