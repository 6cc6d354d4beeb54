/*
 * Tests for the message box helpers: how a request is normalized, how it is drawn as text, and how
 * a key picks a button. A request with no buttons gets OK as both its buttons and its default. A
 * default that is not exactly one of the buttons falls back to another button.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(MessageBoxTest, NoButtonsMeansOkAlone) {
  MessageBoxRequest request;
  request.text = "Hello";
  MessageBoxRequest normal = NormalizeMessageBox(request);
  EXPECT_EQ(normal.buttons, kButtonOk);
  EXPECT_EQ(normal.default_button, kButtonOk);
  // The raw request is rendered, so rendering is expected to normalize it on its own. The '*'
  // right after the bracket marks the default.
  EXPECT_EQ(RenderMessageBox(request), "Hello\n[OK]* ");
}

TEST(MessageBoxTest, DefaultMustBeOneOfTheButtons) {
  struct Case {
    unsigned buttons, wanted_default, expected_default;
  } cases[] = {
      {kButtonAbort | kButtonIgnore, kButtonAbort, kButtonAbort},
      {kButtonAbort | kButtonIgnore, kButtonIgnore, kButtonIgnore},
      {kButtonAbort | kButtonIgnore, kButtonOk, kButtonAbort},
      {kButtonAbort | kButtonIgnore, kButtonAbort | kButtonIgnore,
       kButtonAbort},
      {kButtonYes | kButtonNo, 0, kButtonYes},
  };
  // In these cases the fallback is Abort or Yes, whether the asked default is a missing button,
  // two buttons at once, or 0.
  for (const Case& c : cases) {
    MessageBoxRequest request;
    request.buttons = c.buttons;
    request.default_button = c.wanted_default;
    EXPECT_EQ(NormalizeMessageBox(request).default_button, c.expected_default)
        << c.buttons << " " << c.wanted_default;
  }
}

TEST(MessageBoxTest, RendersCaptionIconTextAndMarkedDefault) {
  MessageBoxRequest request;
  request.text = "\nYou pressed a key!\n";
  request.caption = "Stop";
  request.icon = MessageIcon::kError;
  request.buttons = kButtonAbort | kButtonIgnore;
  request.default_button = kButtonAbort;
  EXPECT_EQ(RenderMessageBox(request),
            "== Stop ==\n[Error]\n\nYou pressed a key!\n[&Abort]*  [&Ignore] ");
}

// A key matches a button's accelerator without regard to case. A key with no match, and key 0,
// give 0. Plain 'o' picks OK.
TEST(MessageBoxTest, AcceleratorsChooseButtons) {
  unsigned buttons = kButtonAbort | kButtonIgnore;
  EXPECT_EQ(ButtonForKey(buttons, 'a'), kButtonAbort);
  EXPECT_EQ(ButtonForKey(buttons, 'A'), kButtonAbort);
  EXPECT_EQ(ButtonForKey(buttons, 'i'), kButtonIgnore);
  EXPECT_EQ(ButtonForKey(buttons, 'r'), 0u);
  EXPECT_EQ(ButtonForKey(kButtonOk, 'o'), kButtonOk);
  EXPECT_EQ(ButtonForKey(kButtonOk | kButtonCancel, 'c'), kButtonCancel);
  EXPECT_EQ(ButtonForKey(buttons, 0), 0u);
}

}  // namespace
}  // namespace platform
