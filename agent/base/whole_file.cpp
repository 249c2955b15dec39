#include "base/whole_file.h"

#include <new>

#include "base/message_box.h"
#include "base/text.h"
#include "platform/files.h"

namespace zk {

int ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  out.clear();
  platform::FileStatus status = platform::StatFile(path);
  if (status.kind != platform::FileKind::Regular || status.size == 0) return 0;
  const std::u16string name = Utf8ToUtf16(path.string());
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(status.size);
  } catch (const std::bad_alloc&) {
    CurrentMessageBoxes().ShowMessage(u"Allocate Buffer Fail");
    return 1;
  } catch (const std::length_error&) {
    CurrentMessageBoxes().ShowMessage(u"Allocate Buffer Fail");
    return 1;
  }
  switch (platform::ReadRegularFile(path, bytes)) {
    case platform::ExactReadResult::Ok:
      out.swap(bytes);
      return 0;
    case platform::ExactReadResult::OpenFailed:
      CurrentMessageBoxes().ShowMessage(u"檔案" + name + u" 無法開啟");
      return 1;
    case platform::ExactReadResult::ShortRead:
      break;
  }
  CurrentMessageBoxes().ShowMessage(u"檔案" + name + u" 無法讀取");
  return 1;
}

}  // namespace zk
