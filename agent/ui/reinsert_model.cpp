/*
 * Turns the page's tag text into a countdown and advances it one reader poll at a time. Waiting
 * counts the polls that found no card; the first successful connect after such a poll moves on to
 * CardBack, where OK follows the card's presence on each tick. Both stages use up the same
 * secondsLeft_, so putting the card back does not restart the time. Once the seconds fall below
 * zero the stage is Finished and further ticks change nothing.
 */
#include "ui/reinsert_model.h"

#include <climits>

#include "platform/pcsc_api.h"

namespace zk::ui {
namespace {

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

size_t FindNoCase(std::u16string_view text, std::u16string_view word, size_t from) {
  if (word.size() > text.size()) return std::u16string_view::npos;
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < word.size() && LowerAscii(text[i + j]) == LowerAscii(word[j])) ++j;
    if (j == word.size()) return i;
  }
  return std::u16string_view::npos;
}

// An empty text passes too, which is why the constructor deals with an empty value first.
bool AllDigits(std::u16string_view text) {
  for (char16_t c : text) {
    const unsigned low = c & 0xFF;  // the low 8 bits of each character are tested
    if (low < '0' || low > '9') return false;
  }
  return true;
}

int NumberOf(std::u16string_view digits) {
  long long value = 0;
  for (char16_t c : digits) {
    value = value * 10 + ((c & 0xFF) - '0');
    // Checked after each digit, so value stays far below the long long limit however many digits
    // the page sends.
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

std::u16string Decimal(int value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

std::u16string TagValue(std::u16string_view text, std::u16string_view name) {
  const std::u16string open = u"<" + std::u16string(name) + u">";
  const std::u16string close = u"</" + std::u16string(name) + u">";
  size_t start = FindNoCase(text, open, 0);
  if (start == std::u16string_view::npos) return {};
  start += open.size();
  size_t end = FindNoCase(text, close, start);
  if (end == std::u16string_view::npos) return {};
  return std::u16string(text.substr(start, std::min(end - start, kMaxTagValueUnits)));
}

std::u16string CountdownText(std::u16string_view seconds) {
  return u"請於 " + std::u16string(seconds) + u" 秒內完成拔插卡片";
}

bool CardAbsent(int32_t connectResult) {
  return connectResult == platform::pcsc::kNoSmartcard || connectResult == platform::pcsc::kRemovedCard ||
         connectResult == platform::pcsc::kServiceStopped;
}

ReinsertModel::ReinsertModel(std::u16string_view tagText)
    : caption_(TagValue(tagText, u"Tag1")), secondsText_(TagValue(tagText, u"Tag2")) {
  // An empty Tag2 counts from 0: the fifth tick shows 0 and times out, one second after the start.
  if (secondsText_.empty())
    secondsLeft_ = 0;
  else if (AllDigits(secondsText_) && NumberOf(secondsText_) > kMaxReinsertSeconds) {
    secondsLeft_ = kMaxReinsertSeconds;  // and the line shows the seconds it counts
    secondsText_ = Decimal(kMaxReinsertSeconds);
  } else if (AllDigits(secondsText_))
    secondsLeft_ = NumberOf(secondsText_);
  else
    secondsText_ = u"30";  // and the count starts from 29
  line_ = CountdownText(secondsText_);
}

std::u16string ReinsertModel::timeOutMessage() const {
  return timedOutIn_ == Stage::CardBack ? u"超過允許交易時間，取消交易。" : u"超過允許交易時間,取消交易";
}

// With Tag2 "10" and no stage change, tick 5 shows 10 and leaves 9, and tick 55 shows 0, leaves -1
// and times out, 11 seconds after the start.
ReinsertModel::Outcome ReinsertModel::CountDown(int ticks, Stage running) {
  // The number shown lags one second behind: show, then count.
  if (ticks % kTicksPerSecond == 0) {
    line_ = CountdownText(Decimal(secondsLeft_));
    --secondsLeft_;
  }
  if (secondsLeft_ < 0) {
    timedOutIn_ = running;
    stage_ = Stage::Finished;
    return Outcome::TimedOut;
  }
  return Outcome::None;
}

ReinsertModel::Outcome ReinsertModel::Tick(int32_t connectResult) {
  switch (stage_) {
    case Stage::Waiting: {
      const int ticks = ++waitingTicks_;
      if (CardAbsent(connectResult)) ++absences_;
      if (connectResult == 0 && absences_ > 0) {
        // Out and back in: OK may be used, and the second stage polls.
        line_ = CountdownText(Decimal(secondsLeft_));
        okEnabled_ = true;
        stage_ = Stage::CardBack;
        // The new stage counts its own five ticks, so the part of a second already spent in
        // Waiting is not charged.
        backTicks_ = 0;
      }
      // Still counted as Waiting: if the time runs out on the very tick the card returns, Finished
      // replaces CardBack and the Waiting message is used.
      return CountDown(ticks, Stage::Waiting);
    }
    case Stage::CardBack: {
      const int ticks = ++backTicks_;
      okEnabled_ = !CardAbsent(connectResult);
      return CountDown(ticks, Stage::CardBack);
    }
    case Stage::Finished:
      break;
  }
  return Outcome::None;
}

}  // namespace zk::ui
