// The re-insert and file-open dialogs as widgets under the offscreen
// platform: what they show, the OK rule driven by a scripted reader, the
// time-out message, and the end a browser watcher imposes.
#include "ui/reinsert_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/message_box.h"
#include "platform/pcsc_api.h"
#include "ui/file_transfer_dialog.h"

namespace zk::ui {
namespace {

namespace pcsc = platform::pcsc;

class RecordingBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override { shown.push_back(text); }
  std::vector<std::u16string> shown;
};

class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "transactions_ui_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  DialogTest() { SetMessageBoxes(&boxes); }
  ~DialogTest() override { SetMessageBoxes(nullptr); }

  // Runs the dialog modally; step runs once per tick while it is open, and a
  // watchdog rejects it after 20 s so that a hang fails instead of stalling.
  int Run(QDialog& dialog, std::function<void()> step) {
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] { step(); });
    driver.start(kReinsertTickMs);
    QTimer::singleShot(20000, &dialog, [&] { dialog.done(-99); });
    return dialog.exec();
  }

  RecordingBoxes boxes;
  CDataProcess log;
  std::deque<int32_t> reader;  // what the next polls find (the last one repeats)
  PresenceProbe probe = [this] {
    int32_t r = reader.front();
    if (reader.size() > 1) reader.pop_front();
    return r;
  };
};

TEST_F(DialogTest, ShowsThePageTextsAndEnablesOkOnceTheCardIsBack) {
  reader = {0, 0, pcsc::kNoSmartcard, pcsc::kNoSmartcard, 0};
  ReinsertDialog dialog(u"<Tag1>轉帳確認</Tag1><Tag2>45</Tag2>", probe, log);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("轉帳確認"));
  EXPECT_EQ(dialog.line()->text(), QStringLiteral("請於 45 秒內完成拔插卡片"));
  EXPECT_EQ(dialog.okButton()->text(), QStringLiteral("確定"));
  EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("取消"));
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  bool sawDisabledWhileOut = false;
  int result = Run(dialog, [&] {
    if (dialog.model().stage() == ReinsertModel::Stage::Waiting) {
      sawDisabledWhileOut |= !dialog.okButton()->isEnabled();
      return;
    }
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    dialog.okButton()->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_TRUE(sawDisabledWhileOut);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(DialogTest, TimeOutShowsItsMessageAndCancels) {
  reader = {0};
  ReinsertDialog dialog(u"<Tag2>1</Tag2>", probe, log);
  EXPECT_EQ(Run(dialog, [] {}), QDialog::Rejected);
  EXPECT_EQ(boxes.shown, std::vector<std::u16string>{u"超過允許交易時間,取消交易"});

  reader = {pcsc::kRemovedCard, 0};  // back at once: the second stage's message
  ReinsertDialog back(u"<Tag2>1</Tag2>", probe, log);
  EXPECT_EQ(Run(back, [] {}), QDialog::Rejected);
  EXPECT_EQ(boxes.shown.back(), u"超過允許交易時間，取消交易。");
}

TEST_F(DialogTest, WatcherEndsItFromAnotherThread) {
  reader = {0};
  ReinsertDialog dialog(u"<Tag2>30</Tag2>", probe, log);
  std::thread watcher;
  int result = Run(dialog, [&] {
    if (!watcher.joinable()) watcher = std::thread([&] { dialog.EndFromWatcher(); });
  });
  watcher.join();
  EXPECT_EQ(result, ReinsertDialog::kEndedByWatcher);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(DialogTest, FileDialogIsQtsOwnAndReturnsTheChosenPath) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "zk-file-dialog-test.txt";
  std::ofstream(file) << "x";
  {
    FileTransferDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("FileTransferDlg"));
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    QTimer::singleShot(0, &dialog, [&] {
      // Type the path into the dialog's own name field, as a customer would.
      auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(file.string()));
      static_cast<QDialog&>(dialog).accept();
    });
    QTimer::singleShot(20000, &dialog, [&] { static_cast<QDialog&>(dialog).done(-99); });
    EXPECT_EQ(dialog.Run(), std::optional<std::u16string>(QString::fromStdString(file.string()).toStdU16String()));
  }
  {
    FileTransferDialog dialog;
    std::thread watcher;
    QTimer::singleShot(50, &dialog, [&] { watcher = std::thread([&] { dialog.EndFromWatcher(); }); });
    QTimer::singleShot(20000, &dialog, [&] { static_cast<QDialog&>(dialog).done(-99); });
    EXPECT_EQ(dialog.Run(), std::nullopt);
    watcher.join();
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace zk::ui
