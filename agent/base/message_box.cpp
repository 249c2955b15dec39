/*
 * Keeps the process-wide message sink in an atomic pointer, without owning it: an installed sink
 * must outlive its use.
 */
#include "base/message_box.h"

#include <atomic>
#include <cstdio>

#include "base/text.h"

namespace zk {
namespace {

class StderrMessageBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override {
    std::fprintf(stderr, "[%s] %s\n", Utf16ToUtf8(kMessageBoxCaption).c_str(), Utf16ToUtf8(text).c_str());
  }
};

StderrMessageBoxes defaultBoxes;
std::atomic<MessageBoxes*> current{nullptr};

}  // namespace

MessageBoxes& CurrentMessageBoxes() {
  // Loaded once, so the null test and the result concern the same pointer.
  MessageBoxes* boxes = current.load();
  return boxes ? *boxes : defaultBoxes;
}

void SetMessageBoxes(MessageBoxes* boxes) { current.store(boxes); }

}  // namespace zk
