// The handler boundary: whatever a handler raises ends in one error box with the message and the caption,
// and never escapes.
#include "app/ErrorBox.h"
#include "platform/Exceptions.h"
#include "platform/UIServices.h"

#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

namespace qzr {
namespace {

// Runs Guarded with handlers that throw, one that returns normally and captions that fail, and
// reads the result from the Messages that the THeadlessUIServices collects while its
// TUIServicesScope is alive. Each test has its own services object, so no message carries over
// between tests.
TEST(ErrorBox, GuardedShowsWhatAHandlerRaises) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  // The lambdas capture nothing and so convert to one plain function pointer type. The
  // runtime_error literal is split because a d right after \xA4 would be read as part of the hex
  // escape.
  const struct {
    void (*Raise)();
    const char16_t* Text;
  } cases[] = {
      {[] { throw EConvertError(u"'x' is not a valid integer value"); }, u"'x' is not a valid integer value"},
      {[] { throw EOSError(u"System Error.  Code: 2.\nNo such file or directory", 2); },
       u"System Error.  Code: 2.\nNo such file or directory"},
      {[] { throw std::runtime_error("b\xC3\xA4""d"); }, u"bäd"},
      {[] { throw std::bad_alloc(); }, u"Out of memory"},
      {[] { throw 42; }, u"Unknown error"},
  };
  for (const auto& c : cases) {
    // The rows share ui, so without clearing, the second row would find two messages.
    ui.Messages.clear();
    int captionAsked = 0;
    Guarded([&] { ++captionAsked; return UnicodeString(u"Notes"); }, c.Raise);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, c.Text);
    EXPECT_EQ(ui.Messages[0].Caption, u"Notes");
    EXPECT_EQ(ui.Messages[0].DlgType, mtError);
    EXPECT_EQ(ui.Messages[0].Buttons, mbOKOnly);
    EXPECT_EQ(captionAsked, 1);
  }
}

TEST(ErrorBox, QuietHandlerShowsNothingAndCaptionIsNotAsked) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  bool ran = false;
  Guarded([]() -> UnicodeString { throw std::logic_error("caption must not be asked"); }, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ui.Messages.empty());
}

TEST(ErrorBox, FailingCaptionStillGivesTheBox) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  // Both functions throw; the handler's text is the one kept.
  Guarded([]() -> UnicodeString { throw std::logic_error("no caption"); }, [] { throw EListError(u"boom"); });
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].Text, u"boom");
  EXPECT_EQ(ui.Messages[0].Caption, u"");
}

} // namespace
} // namespace qzr
