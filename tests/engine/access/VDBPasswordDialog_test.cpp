// The database password prompt: its texts, and the password changed only by OK.
#include "engine/access/VDBPasswordDialog.h"

#include "platform/UIServices.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

// Calls ShowPasswordDialog four times over scripted answers; the password goes in and out by the
// same variable, so each call starts from what the last one left, and the recorded prompts then
// show the texts.
TEST(VDBPasswordDialog, OkStoresTheTypedTextCancelLeavesThePassword) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  // A text means OK, even an empty one; nullopt means Cancel.
  ui.PasswordAnswers = {u"n3w pässword", std::nullopt, u""};
  UnicodeString password = u"old";
  EXPECT_TRUE(ShowPasswordDialog(password, u""));
  EXPECT_EQ(password, u"n3w pässword");
  EXPECT_FALSE(ShowPasswordDialog(password, u"Notes"));
  EXPECT_EQ(password, u"n3w pässword");
  EXPECT_TRUE(ShowPasswordDialog(password, u"")) << "an empty password is still an answer";
  EXPECT_EQ(password, u"");
  EXPECT_FALSE(ShowPasswordDialog(password, u"")) << "no answer left: cancelled";
  ASSERT_EQ(ui.PasswordPrompts.size(), 4u);
  // The second prompt is the one that was given a name.
  const TPasswordPrompt& p = ui.PasswordPrompts[1];
  EXPECT_EQ(p.Caption, u"Database authentication");
  EXPECT_EQ(p.Label, u"Password:");
  EXPECT_EQ(p.OkText, u"OK");
  EXPECT_EQ(p.CancelText, u"Cancel");
  EXPECT_EQ(p.Name, u"Notes");
  EXPECT_EQ(ui.PasswordPrompts[0].Name, u"");
}

} // namespace
