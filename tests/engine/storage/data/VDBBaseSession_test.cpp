// The session's named objects.
#include "engine/storage/data/VDBBaseSession.h"

#include "platform/CodePages.h"

#include "tests/engine/storage/engine/TestSession.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

using qzrtest::TTestSession;

// Returns an owning pointer because SetNamedObject takes over the object; the session frees it
// when it is replaced or deleted.
std::unique_ptr<TVDBSessionNamedObjectSequenceValue> Sequence(int32_t id, const char16_t* name, int64_t value) {
  auto o = std::make_unique<TVDBSessionNamedObjectSequenceValue>(id);
  o->SetObjectName(name);
  o->Value = value;
  return o;
}

TEST(VDBBaseSession, NewSession) {
  TTestSession s;
  EXPECT_EQ(s.SessionID, -1);
  EXPECT_FALSE(s.InTransaction);
  EXPECT_EQ(s.FindNamedObjectByID(5), nullptr);
  EXPECT_EQ(s.FindNamedObject(u"x"), nullptr);
}

TEST(VDBBaseSession, NamedObjects) {
  TTestSession s;
  s.SetNamedObject(Sequence(5, u"Seq", 1));
  s.SetNamedObject(Sequence(6, u"Other", 2));
  s.SetNamedObject(Sequence(5, u"Renamed", 3)); // same ID: replaces
  ASSERT_EQ(s.NamedObjectCount(), 2);
  auto* five = static_cast<TVDBSessionNamedObjectSequenceValue*>(s.FindNamedObjectByID(5));
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->Value, 3);
  // The object named Seq was replaced through its ID, and its old name went with it.
  EXPECT_EQ(s.FindNamedObject(u"seq"), nullptr);
  s.SetNamedObject(Sequence(-1, u"OTHER", 4)); // ID -1: replaces by name, ignoring case
  ASSERT_EQ(s.NamedObjectCount(), 2);
  // The replacement came in under ID -1, so the old ID 6 no longer finds anything, while the count
  // stays at 2.
  EXPECT_EQ(s.FindNamedObjectByID(6), nullptr);
  EXPECT_EQ(static_cast<TVDBSessionNamedObjectSequenceValue*>(s.FindNamedObject(u"other"))->Value, 4);
  // Giving back a stored object leaves everything as it was.
  TVDBSessionNamedObject* stored = s.FindNamedObjectByID(5);
  // The session already owns this object. SetNamedObject must notice that it is given the same
  // pointer, because freeing the old entry first would leave the list with a dangling one.
  s.SetNamedObject(std::unique_ptr<TVDBSessionNamedObject>(stored));
  ASSERT_EQ(s.NamedObjectCount(), 2);
  EXPECT_EQ(s.FindNamedObjectByID(5), stored);
  EXPECT_EQ(static_cast<TVDBSessionNamedObjectSequenceValue*>(stored)->Value, 3);
  s.DeleteNamedObject(5);
  // Deleting an unknown ID does nothing.
  s.DeleteNamedObject(77);
  EXPECT_EQ(s.NamedObjectCount(), 1);
  EXPECT_EQ(s.FindNamedObjectByID(5), nullptr);
}

} // namespace
