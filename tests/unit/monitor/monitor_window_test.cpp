// The widgets under the offscreen platform, where there is no tray: the
// status window with the same commands.
#include "monitor_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QTimer>
#include <filesystem>

#include "fake_system.h"
#include "monitor_texts.h"
#include "platform/processes.h"

namespace zk::monitor {
namespace {

namespace fs = std::filesystem;

QString Q(const char16_t* s) { return QString::fromStdU16String(s); }

class MonitorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zk-monitor-window-" + std::to_string(platform::CurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "install");
    system_.processes->push_back({10, "ZynKolvarAgent", system_.user});
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  testing::FakeSystem system_;
  testing::RecordingBoxes boxes_;
};

TEST_F(MonitorWindowTest, TrayMenuHoldsTheFourCommandsInOrder) {
  RunStateFile file(dir_);
  AgentControl agent(system_, dir_ / "install");
  MonitorController controller(agent, file, system_, boxes_);
  MonitorWindow window(controller, std::chrono::seconds(0));
  QStringList texts;
  for (QAction* a : window.trayMenu()->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{Q(kMenuAbout), Q(kMenuRestart), Q(kMenuStop), Q(kMenuExit)}));
}

TEST_F(MonitorWindowTest, WithoutATrayTheStatusWindowShowsTheStateAndRunsTheCommands) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  RunStateFile file(dir_);
  AgentControl agent(system_, dir_ / "install");
  MonitorController controller(agent, file, system_, boxes_);
  EXPECT_EQ(controller.Startup(), 0);
  MonitorWindow window(controller, std::chrono::seconds(0));
  window.Start();
  StatusWindow* status = window.statusWindow();
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->windowTitle(), Q(kTitleRunning));

  auto* bar = status->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QStringList menus;
  for (QAction* a : bar->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{Q(kMenuFile), Q(kMenuHelp)}));
  QMenu* fileMenu = bar->actions()[0]->menu();
  QStringList items;
  for (QAction* a : fileMenu->actions())
    if (!a->isSeparator()) items << a->text();
  EXPECT_EQ(items, (QStringList{Q(kMenuAboutEllipsis), Q(kMenuRestart), Q(kMenuStop), Q(kMenuExitAccel)}));

  // Stop from the window's menu.
  for (QAction* a : fileMenu->actions())
    if (a->text() == Q(kMenuStop)) a->trigger();
  EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kStopSucceeded});
  EXPECT_EQ(status->windowTitle(), Q(kTitleStopped));
  EXPECT_EQ(controller.runState(), 1);

  // About opens modally and closes with Escape (Cancel).
  bool sawAbout = false;
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      sawAbout = dialog->windowTitle() == Q(kAboutTitle);
      dialog->reject();
    }
  });
  QTimer::singleShot(5000, [] {
    if (auto* w = QApplication::activeModalWidget()) w->close();
  });
  window.trayMenu()->actions()[0]->trigger();
  EXPECT_TRUE(sawAbout);
}

TEST_F(MonitorWindowTest, LooksForATrayBeforeFallingBack) {
  RunStateFile file(dir_);
  AgentControl agent(system_, dir_ / "install");
  MonitorController controller(agent, file, system_, boxes_);
  MonitorWindow window(controller, std::chrono::seconds(2));
  window.Start();
  EXPECT_EQ(window.statusWindow(), nullptr);
  QEventLoop loop;
  QTimer::singleShot(3500, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_NE(window.statusWindow(), nullptr);
  EXPECT_TRUE(window.statusWindow()->isVisible());
}

}  // namespace
}  // namespace zk::monitor

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
