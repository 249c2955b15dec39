// The card re-insert confirmation without a display: the page's tag text,
// the two polling stages and their countdown, the OK rule and the texts the
// dialog shows. The dialog (reinsert_dialog.h) feeds it one card-presence
// result per 200 ms tick.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zk::ui {

inline constexpr int kReinsertTickMs = 200;
inline constexpr int kTicksPerSecond = 5;
inline constexpr size_t kMaxTagValueUnits = 279;
inline constexpr int kDefaultSeconds = 29;
// The longest countdown a page may ask for: the dialog holds the agent's one
// request thread for as long as it is open.
inline constexpr int kMaxReinsertSeconds = 600;

// The value between "<Name>" (first occurrence, ASCII letters in any case)
// and the first "</Name>" after it; empty when either is missing. At most
// 279 units.
std::u16string TagValue(std::u16string_view text, std::u16string_view name);

// "請於 %s 秒內完成拔插卡片".
std::u16string CountdownText(std::u16string_view seconds);

class ReinsertModel {
 public:
  enum class Stage { Waiting, CardBack, Finished };
  enum class Outcome { None, TimedOut };

  explicit ReinsertModel(std::u16string_view tagText);

  const std::u16string& caption() const { return caption_; }          // Tag1
  const std::u16string& secondsText() const { return secondsText_; }  // Tag2, "30" when not a number, at most "600"
  const std::u16string& line() const { return line_; }                // the instruction and countdown line
  int secondsLeft() const { return secondsLeft_; }
  bool okEnabled() const { return okEnabled_; }
  Stage stage() const { return stage_; }
  // The message of the stage whose countdown ran out (the two differ in
  // their punctuation).
  std::u16string timeOutMessage() const;

  // One tick of the running stage with the result of Pcsc_Connect for the
  // reader. TimedOut: show timeOutMessage() and cancel the dialog.
  Outcome Tick(int32_t connectResult);

 private:
  Outcome CountDown(int ticks, Stage running);

  std::u16string caption_;
  std::u16string secondsText_;
  std::u16string line_;
  int secondsLeft_ = kDefaultSeconds;
  int absences_ = 0;
  int waitingTicks_ = 0;
  int backTicks_ = 0;
  bool okEnabled_ = false;
  Stage stage_ = Stage::Waiting;
  Stage timedOutIn_ = Stage::Waiting;
};

// Card absent as the polling sees it.
bool CardAbsent(int32_t connectResult);

}  // namespace zk::ui
