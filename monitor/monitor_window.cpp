#include "monitor_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "about_dialog.h"
#include "monitor_icons.h"
#include "monitor_texts.h"

namespace zk::monitor {
namespace {

QString Text(const char16_t* text) { return QString::fromStdU16String(text); }

constexpr std::chrono::milliseconds kTrayLookInterval{1000};

}  // namespace

StatusWindow::StatusWindow(const MonitorCommands& commands) : picture_(new QLabel), text_(new QLabel) {
  setWindowIcon(SmallQIcon());
  auto* bar = new QMenuBar;
  QMenu* file = bar->addMenu(Text(kMenuFile));
  auto* about = file->addAction(Text(kMenuAboutEllipsis));
  connect(about, &QAction::triggered, commands.about, &QAction::trigger);
  file->addSeparator();
  file->addAction(commands.restart);
  file->addAction(commands.stop);
  file->addSeparator();
  auto* exit = file->addAction(Text(kMenuExitAccel));
  connect(exit, &QAction::triggered, commands.exit, &QAction::trigger);
  QMenu* help = bar->addMenu(Text(kMenuHelp));
  help->addAction(about);
  for (const char* keys : {"Alt+?", "Alt+/"}) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
    connect(shortcut, &QShortcut::activated, commands.about, &QAction::trigger);
  }

  auto* row = new QHBoxLayout;
  row->addWidget(picture_);
  row->addWidget(text_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(bar);
  layout->addLayout(row);
}

void StatusWindow::ShowRunState(int runState) {
  setWindowTitle(QString::fromStdU16String(TitleFor(runState)));
  picture_->setPixmap(StateQIcon(IconFor(runState)).pixmap(48, 48));
  text_->setText(QString::fromStdU16String(TipFor(runState)));
}

MonitorWindow::MonitorWindow(MonitorController& controller, std::chrono::seconds trayWait)
    : controller_(controller), trayWait_(trayWait) {
  commands_.about = menu_.addAction(Text(kMenuAbout));
  commands_.restart = menu_.addAction(Text(kMenuRestart));
  commands_.stop = menu_.addAction(Text(kMenuStop));
  commands_.exit = menu_.addAction(Text(kMenuExit));
  connect(commands_.about, &QAction::triggered, this, [this] { ShowAbout(); });
  connect(commands_.restart, &QAction::triggered, this, [this] { controller_.Restart(); });
  connect(commands_.stop, &QAction::triggered, this, [this] { controller_.Stop(); });
  connect(commands_.exit, &QAction::triggered, this, [this] {
    if (tray_) tray_->hide();
    QApplication::quit();
  });
  trayLook_.setInterval(kTrayLookInterval);
  connect(&trayLook_, &QTimer::timeout, this, [this] { LookForTray(); });
  controller_.SetView(this);
}

MonitorWindow::~MonitorWindow() { controller_.SetView(nullptr); }

void MonitorWindow::Start() {
  lookingSince_ = std::chrono::steady_clock::now();
  LookForTray();
  if (!tray_ && !status_) trayLook_.start();
}

void MonitorWindow::LookForTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayLook_.stop();
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(&menu_);
    ShowRunState(controller_.runState());
    return;
  }
  if (std::chrono::steady_clock::now() - lookingSince_ < trayWait_) return;
  trayLook_.stop();
  status_ = std::make_unique<StatusWindow>(commands_);
  ShowRunState(controller_.runState());
  status_->show();
}

void MonitorWindow::ShowRunState(int runState) {
  if (tray_) {
    tray_->hide();
    tray_->setIcon(StateQIcon(IconFor(runState)));
    tray_->setToolTip(QString::fromStdU16String(TipFor(runState)));
    tray_->show();
  }
  if (status_) status_->ShowRunState(runState);
}

void MonitorWindow::ShowAbout() {
  AboutDialog about(status_.get());
  about.exec();
}

}  // namespace zk::monitor
