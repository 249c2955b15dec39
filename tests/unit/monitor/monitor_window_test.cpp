// The widgets under the offscreen platform, where there is no tray: the
// status window with the same commands.
#include "monitor_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fake_system.h"
#include "monitor_icons.h"
#include "monitor_texts.h"
#include "platform/processes.h"

namespace zk::monitor {
namespace {

namespace fs = std::filesystem;

QString Q(const char16_t* s) { return QString::fromStdU16String(s); }

// Starts with one agent, pid 10, in the scripted list and an empty install folder. That is enough
// here, because ending the agent goes through the fake and no test starts a program.
class MonitorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests of one process run one after another, so the pid alone keeps the folder apart from
    // other runs.
    dir_ = fs::temp_directory_path() / ("zk-monitor-window-" + std::to_string(platform::CurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "install");
    system_.processes->push_back({10, "ZynKolvarAgent", system_.user});
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteAgentState(const std::string& text) {
    fs::create_directories(dir_ / "ZYN");
    std::ofstream(dir_ / "ZYN" / "agent-state.new", std::ios::binary) << text;
    fs::rename(dir_ / "ZYN" / "agent-state.new", dir_ / "ZYN" / "agent-state.ini");
  }
  fs::path dir_;
  testing::FakeSystem system_;
  testing::RecordingBoxes boxes_;
};

TEST_F(MonitorWindowTest, TrayMenuHoldsTheFourCommandsInOrder) {
  RunStateFile file(dir_);
  AgentControl agent(system_, dir_ / "install");
  AgentStateFile agentState(dir_);
  MonitorController controller(agent, file, agentState, system_, boxes_);
  // Zero seconds means no waiting for a tray. The window is declared last in each test and so is
  // destroyed before the controller it uses.
  MonitorWindow window(controller, std::chrono::seconds(0));
  QStringList texts;
  for (QAction* a : window.trayMenu()->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{Q(kMenuAbout), Q(kMenuRestart), Q(kMenuStop), Q(kMenuExit)}));
}

TEST_F(MonitorWindowTest, WithoutATrayTheStatusWindowShowsTheStateAndRunsTheCommands) {
  // The rest relies on there being no tray. On a platform with one the status window might not be
  // made at all, so the test stops here.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  RunStateFile file(dir_);
  AgentControl agent(system_, dir_ / "install");
  AgentStateFile agentState(dir_);
  MonitorController controller(agent, file, agentState, system_, boxes_);
  // Startup comes before the window is made, so the window opens with the state already known: 0,
  // as pid 10 runs.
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
  // Separators are actions too and would add empty texts to the list.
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
  // Must be queued before the trigger below, which blocks while the modal dialog is open. The
  // timer then fires inside the dialog's own event loop and closes it from there.
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      sawAbout = dialog->windowTitle() == Q(kAboutTitle);
      dialog->reject();
    }
  });
  // A backstop: if the first timer finds no dialog, this one closes whatever is modal after five
  // seconds, so the test fails instead of hanging. It captures nothing, so it may fire after this
  // test has returned.
  QTimer::singleShot(5000, [] {
    if (auto* w = QApplication::activeModalWidget()) w->close();
  });
  window.trayMenu()->actions()[0]->trigger();
  EXPECT_TRUE(sawAbout);
}

// With two seconds allowed for a tray to appear, Start must return without a status window.
TEST_F(MonitorWindowTest, LooksForATrayBeforeFallingBack) {
  RunStateFile file(dir_);
  AgentControl agent(system_, dir_ / "install");
  AgentStateFile agentState(dir_);
  MonitorController controller(agent, file, agentState, system_, boxes_);
  MonitorWindow window(controller, std::chrono::seconds(2));
  window.Start();
  EXPECT_EQ(window.statusWindow(), nullptr);
  QEventLoop loop;
  // Waits 3.5 s, which leaves 1.5 s beyond the two allowed for the fallback to happen. The search
  // needs a running event loop to go on.
  QTimer::singleShot(3500, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_NE(window.statusWindow(), nullptr);
  EXPECT_TRUE(window.statusWindow()->isVisible());
}

// Runs the event loop until done() or the time is up.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) {
    // File watching and timers report through the event loop, so a plain sleep would keep done()
    // from ever becoming true. The 50 ms limit brings the loop back to test it often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // Asks once more, so a change that arrived in the last round still counts.
  return done();
}

constexpr TrayState kAllStates[] = {TrayState::Running, TrayState::Stopped, TrayState::NotConfigured,
                                    TrayState::IdentityRenewed, TrayState::NoPort};

// Guards against icons that differ by colour alone, which would be hard to tell apart for some
// users and on grey panels.
TEST(MonitorIcons, EachStateHasItsTipAndAnIconThatDiffersAlsoWithoutColour) {
  QSystemTrayIcon tray;
  std::vector<QImage> grey;
  for (TrayState state : kAllStates) {
    ApplyState(tray, state);
    EXPECT_EQ(tray.toolTip().toStdU16String(), TipFor(state));
    QImage image = tray.icon().pixmap(22, 22).toImage();
    ASSERT_FALSE(image.isNull());
    // Converted after drawing at tray size, so the comparison sees the same few pixels as the
    // user.
    grey.push_back(image.convertToFormat(QImage::Format_Grayscale8));
  }
  // At the tray's size, in grey, each pair differs in a good part of the badge.
  for (size_t a = 0; a < grey.size(); ++a) {
    // Starting at a + 1 compares each pair once: five states give ten pairs. A pixel counts when
    // its grey values are more than 40 of 255 apart, and at least 13 pixels must count.
    for (size_t b = a + 1; b < grey.size(); ++b) {
      int differing = 0;
      for (int y = 0; y < grey[a].height(); ++y)
        for (int x = 0; x < grey[a].width(); ++x)
          if (std::abs(qGray(grey[a].pixel(x, y)) - qGray(grey[b].pixel(x, y))) > 40) ++differing;
      EXPECT_GT(differing, 12) << "states " << a << " and " << b << " look alike in grey";
    }
  }
}

TEST_F(MonitorWindowTest, TheStatusWindowFollowsTheAgentsStateFileAndClearsASeenRenewal) {
  RunStateFile file(dir_);
  AgentStateFile agentState(dir_);
  AgentControl agent(system_, dir_ / "install");
  MonitorController controller(agent, file, agentState, system_, boxes_);
  // Takes out the agent added by SetUp, so that Startup finds none and the window opens as
  // stopped.
  system_.processes->clear();
  controller.Startup();
  MonitorWindow window(controller, std::chrono::seconds(0));
  window.Start();
  StatusWindow* status = window.statusWindow();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->windowTitle(), Q(kTitleStopped));
  EXPECT_EQ(status->adviceLabel()->text(), Q(kAdviceStopped));
  EXPECT_FALSE(status->seenButton()->isVisible());

  // Written while it runs, the folder made only now: the watch sees it.
  WriteAgentState("[Agent]\nState=no-port\nPid=77\nIdentityRenewed=no\n");
  EXPECT_TRUE(WaitUntil([&] { return status->windowTitle() == Q(kTitleNoPort); }))
      << status->windowTitle().toStdString();
  EXPECT_EQ(status->adviceLabel()->text(), Q(kAdviceNoPort));
  EXPECT_EQ(status->englishLabel()->text(), Q(kEnglishNoPort));
  // Once its folder is there, the rest of the application-data folder is
  // no longer watched.
  QStringList watched = window.watcher().directories();
  EXPECT_TRUE(watched.contains(QString::fromStdString((dir_ / "ZYN").string()))) << watched.join(",").toStdString();
  EXPECT_FALSE(watched.contains(QString::fromStdString(dir_.string())));

  // The process is added before the file is written, because the write is what makes the monitor
  // look, and pid 78 must then be in the list for the renewal to count.
  system_.processes->push_back({78, "ZynKolvarAgent", system_.user});
  WriteAgentState("[Agent]\nState=running\nPid=78\nIdentityRenewed=yes\n");
  ASSERT_TRUE(WaitUntil([&] { return status->windowTitle() == Q(kTitleIdentityRenewed); }));
  EXPECT_EQ(status->englishLabel()->text(), Q(kEnglishIdentityRenewed));
  EXPECT_TRUE(status->seenButton()->isVisible());

  status->seenButton()->click();
  // The click takes effect at once, so no waiting is needed here, unlike for the changes that come
  // through the file.
  EXPECT_EQ(status->windowTitle(), Q(kTitleRunning));
  EXPECT_EQ(status->adviceLabel()->text(), Q(kAdviceRunning));
  EXPECT_FALSE(status->seenButton()->isVisible());
  // The acknowledgement was also saved in the run state file, where a later monitor can find it.
  EXPECT_FALSE(file.ReadRenewalSeen().empty());
}

}  // namespace
}  // namespace zk::monitor

// The tests need a main of their own because widgets can't be made before a QApplication exists;
// app lives here until the last test is done.
int main(int argc, char** argv) {
  // Has to come before app is constructed, which is when Qt picks its platform plugin. Offscreen
  // lets the tests run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
