// The re-insert confirmation's rules without a display: tags, countdown and
// the OK rule over a sequence of card-presence results.
#include "ui/reinsert_model.h"

#include <gtest/gtest.h>

#include "platform/pcsc_api.h"

namespace zk::ui {
namespace {

namespace pcsc = platform::pcsc;
constexpr int32_t kPresent = 0;
constexpr int32_t kAbsent = pcsc::kNoSmartcard;

// Ticks until the model times out (or the limit).
int TicksUntilTimeOut(ReinsertModel& model, int32_t presence, int limit = 100000) {
  for (int i = 1; i <= limit; ++i)
    if (model.Tick(presence) == ReinsertModel::Outcome::TimedOut) return i;
  return -1;
}

TEST(ReinsertModelTest, TagValues) {
  EXPECT_EQ(TagValue(u"<tag1>轉帳確認</TAG1><Tag2>45</Tag2>", u"Tag1"), u"轉帳確認");
  EXPECT_EQ(TagValue(u"<Tag1>a</Tag1><Tag1>b</Tag1>", u"Tag1"), u"a");
  EXPECT_EQ(TagValue(u"<Tag1>no closing tag", u"Tag1"), u"");
  EXPECT_EQ(TagValue(u"</Tag1>x<Tag1>", u"Tag1"), u"");
  EXPECT_EQ(TagValue(u"no tags", u"Tag2"), u"");
  EXPECT_EQ(TagValue(u"<Tag1>" + std::u16string(300, u'x') + u"</Tag1>", u"Tag1").size(), kMaxTagValueUnits);
}

TEST(ReinsertModelTest, SecondsFromTag2) {
  struct Case {
    std::u16string tag;
    std::u16string shown;
    int seconds;
  };
  const Case cases[] = {
      {u"<Tag2>45</Tag2>", u"45", 45},
      {u"<Tag2>4a</Tag2>", u"30", 29},  // not a number: "30" shown, counted from 29
      {u"<Tag2></Tag2>", u"", 0},
      {u"<Tag1>no seconds</Tag1>", u"", 0},
      // The dialog holds the agent's request thread: at most ten minutes.
      {u"<Tag2>600</Tag2>", u"600", 600},
      {u"<Tag2>601</Tag2>", u"600", 600},
      {u"<Tag2>99999999999999999999</Tag2>", u"600", 600},
  };
  for (const Case& c : cases) {
    ReinsertModel model(c.tag);
    EXPECT_EQ(model.secondsText(), c.shown);
    EXPECT_EQ(model.secondsLeft(), c.seconds);
    EXPECT_EQ(model.line(), u"請於 " + c.shown + u" 秒內完成拔插卡片");
    EXPECT_FALSE(model.okEnabled());
  }
  EXPECT_TRUE(ReinsertModel(u"<Tag2>3</Tag2>").caption().empty());
}

TEST(ReinsertModelTest, CardLeftInTimesOutWithTheFirstMessage) {
  ReinsertModel model(u"<Tag2>3</Tag2>");
  for (int i = 0; i < 4; ++i) model.Tick(kPresent);
  EXPECT_EQ(model.line(), u"請於 3 秒內完成拔插卡片");
  model.Tick(kPresent);  // one second: the starting value is still shown
  EXPECT_EQ(model.line(), u"請於 3 秒內完成拔插卡片");
  EXPECT_EQ(model.secondsLeft(), 2);
  EXPECT_EQ(TicksUntilTimeOut(model, kPresent), 15);  // 3 more seconds
  EXPECT_FALSE(model.okEnabled());
  EXPECT_EQ(model.timeOutMessage(), u"超過允許交易時間,取消交易");

  // An empty Tag2 ends the dialog after about one second.
  ReinsertModel empty(u"<Tag2></Tag2>");
  EXPECT_EQ(TicksUntilTimeOut(empty, kPresent), 5);
}

TEST(ReinsertModelTest, OkFollowsTheCardOnceItWasOutAndBack) {
  ReinsertModel model(u"<Tag2>30</Tag2>");
  model.Tick(kPresent);
  model.Tick(pcsc::kSharingViolation);  // neither absent nor present while waiting
  model.Tick(pcsc::kUnknownReader);
  EXPECT_FALSE(model.okEnabled());
  model.Tick(pcsc::kRemovedCard);
  EXPECT_FALSE(model.okEnabled());
  model.Tick(kPresent);  // back: usable at once, within one polling period
  EXPECT_TRUE(model.okEnabled());
  EXPECT_EQ(model.stage(), ReinsertModel::Stage::CardBack);
  EXPECT_EQ(model.line(), u"請於 30 秒內完成拔插卡片");
  model.Tick(kAbsent);  // pulled again
  EXPECT_FALSE(model.okEnabled());
  model.Tick(pcsc::kServiceStopped);
  EXPECT_FALSE(model.okEnabled());
  model.Tick(pcsc::kSharingViolation);  // any other result leaves OK usable
  EXPECT_TRUE(model.okEnabled());
  EXPECT_GT(TicksUntilTimeOut(model, kPresent), 0);
  EXPECT_EQ(model.timeOutMessage(), u"超過允許交易時間，取消交易。");
}

}  // namespace
}  // namespace zk::ui
