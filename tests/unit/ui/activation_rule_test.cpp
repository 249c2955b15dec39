// A dialog on a Wayland desktop that is not in front: mapped anew once it
// has stayed behind for the settle time, and when that does not help, the
// notice; activation coming back withdraws the notice. Each case is what a
// compositor did, look by look (time in ms, whether the agent had the
// keyboard) and the step the rule asks for at each look.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/activation_rule.h"

namespace zk::ui {
namespace {

using S = ActivationStep;

struct Look {
  int64_t at;
  bool active;
  ActivationStep step;
};

struct Case {
  const char* name;
  std::vector<Look> looks;
};

class ActivationRuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(ActivationRuleTest, StepsAtEachLook) {
  ActivationRule rule;  // 1 s to settle, 1 s after a new mapping, three mappings
  rule.Opened(0);
  for (const Look& look : GetParam().looks)
    EXPECT_EQ(rule.Observe(look.at, look.active), look.step) << "at " << look.at << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, ActivationRuleTest,
    ::testing::Values(
        // GNOME, KDE, sway: the new window is activated at once.
        Case{"ActiveAtOnce", {{0, false, S::None}, {200, true, S::None}, {5000, true, S::None}}},
        // Activation arriving within the settle time needs nothing.
        Case{"ActiveWithinASecond", {{200, false, S::None}, {900, false, S::None}, {999, true, S::None}}},
        // Never activated: a new mapping after a second, the notice a second later.
        Case{"NeverActive",
             {{200, false, S::None},
              {1000, false, S::Remap},
              {1400, false, S::None},
              {2000, false, S::ShowNotice},
              {2200, false, S::None},
              {30000, false, S::None}}},
        // The new mapping brings it in front: no notice.
        Case{"RemapHelps", {{1000, false, S::Remap}, {1200, true, S::None}, {9000, true, S::None}}},
        // The customer clicks the browser: a second later a new mapping.
        Case{"LostToAClick",
             {{100, true, S::None},
              {4000, false, S::None},
              {4800, false, S::None},
              {5000, false, S::Remap},
              {5200, true, S::None}}},
        // A brief loss (a drop-down list, a message box of another program
        // coming and going) does nothing.
        Case{"BriefLoss", {{100, true, S::None}, {3000, false, S::None}, {3600, true, S::None}}},
        // The notice goes when the customer clicks the dialog, and a later
        // loss starts again with a new mapping.
        Case{"NoticeWithdrawnOnActivation",
             {{1000, false, S::Remap},
              {2000, false, S::ShowNotice},
              {8000, true, S::ClearNotice},
              {8200, true, S::None},
              {9000, false, S::None},
              {10000, false, S::Remap},
              {11000, false, S::ShowNotice}}},
        // A customer who keeps clicking the browser gets three new mappings,
        // then only the notice.
        Case{"ThreeMappingsAtMost",
             {{1000, false, S::Remap},
              {1100, true, S::None},
              {2000, false, S::None},
              {3000, false, S::Remap},
              {3100, true, S::None},
              {4000, false, S::None},
              {5000, false, S::Remap},
              {5100, true, S::None},
              {6000, false, S::None},
              {7000, false, S::ShowNotice},
              {9000, false, S::None},
              {9500, true, S::ClearNotice}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(ActivationRule, NothingBeforeTheDialogOpens) {
  ActivationRule rule;
  EXPECT_EQ(rule.Observe(5000, false), S::None);
}

TEST(ActivationRule, AMinimisedDialogIsLeftAloneUntilTheCustomerBringsItBack) {
  ActivationRule rule;
  rule.Opened(0);
  EXPECT_EQ(rule.Observe(100, true), S::None);
  rule.Suspend();  // the unattended dialog's minimising
  EXPECT_EQ(rule.Observe(200, false), S::None);
  EXPECT_EQ(rule.Observe(60000, false), S::None);
  EXPECT_EQ(rule.Observe(61000, true), S::None);  // restored by the customer
  EXPECT_EQ(rule.Observe(62000, false), S::None);
  EXPECT_EQ(rule.Observe(63000, false), S::Remap);  // and kept in front again
}

TEST(ActivationRule, TheNoticeStateFollowsTheSteps) {
  ActivationRule rule(ActivationTimings{.settleMs = 500, .retryMs = 300, .maxRemaps = 0});
  rule.Opened(0);
  EXPECT_EQ(rule.Observe(500, false), S::ShowNotice);  // no mapping allowed: the notice at once
  EXPECT_TRUE(rule.noticeShown());
  EXPECT_EQ(rule.remaps(), 0);
  EXPECT_EQ(rule.Observe(600, true), S::ClearNotice);
  EXPECT_FALSE(rule.noticeShown());
}

}  // namespace
}  // namespace zk::ui
