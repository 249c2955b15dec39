// The tray tip in a tray that holds only so many characters (Windows: 127).
#include <gtest/gtest.h>

#include "tray_state.h"

namespace zk::monitor {
namespace {

constexpr size_t kWindowsTipLimit = 127;

TEST(TrayTip, KeepsWholeLinesThatFitAndWhatToDoInTheWindowsTray) {
  for (TrayState state : {TrayState::Running, TrayState::Stopped, TrayState::NotConfigured, TrayState::IdentityRenewed,
                          TrayState::NoPort}) {
    SCOPED_TRACE(static_cast<int>(state));
    std::u16string full = TipFor(state);
    std::u16string tip = TipWithin(state, kWindowsTipLimit);
    EXPECT_LE(tip.size(), kWindowsTipLimit);
    // Whole lines from the start: the full tip goes on with a line break
    // (or ends) where the short one ends.
    ASSERT_EQ(full.compare(0, tip.size(), tip), 0);
    EXPECT_TRUE(tip.size() == full.size() || full[tip.size()] == u'\n');
    if (full.size() <= kWindowsTipLimit) {
      EXPECT_EQ(tip, full);
    }
    // The customer still reads the state and, in Chinese, what to do.
    if (NeedsAttention(state)) {
      EXPECT_EQ(tip, TitleFor(state) + u"\n" + AdviceFor(state));
    }
  }
}

TEST(TrayTip, AFirstLineLongerThanTheLimitIsCut) {
  struct Case {
    size_t limit;
    std::u16string tip;
  } cases[] = {
      {0, u""},
      {4, u"Norv"},
      {TitleFor(TrayState::NoPort).size(), TitleFor(TrayState::NoPort)},
      {TitleFor(TrayState::NoPort).size() + 1, TitleFor(TrayState::NoPort)},  // no dangling line break
  };
  for (const auto& c : cases) EXPECT_EQ(TipWithin(TrayState::NoPort, c.limit), c.tip) << c.limit;
}

}  // namespace
}  // namespace zk::monitor
