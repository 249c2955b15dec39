/*
 * Puts the controller's state on the desktop, as a tray icon where there is a tray and as a status
 * window once the wait for one has run out. Commands flow from menu entries through shared actions
 * to the controller; states come back through ShowState, which draws whichever of the two exists.
 * The file watches and a slow timer end in the same check of the agent's state file, so a missed
 * watch only delays a change. Nothing is shown or watched until Start is called.
 */
#include "monitor_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "about_dialog.h"
#include "monitor_icons.h"
#include "monitor_texts.h"

namespace zk::monitor {
namespace {

QString Text(const char16_t* text) { return QString::fromStdU16String(text); }
QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

constexpr std::chrono::milliseconds kTrayLookInterval{1000};
constexpr int kMessageMilliseconds = 20000;
constexpr int kSentenceWidth = 360;

}  // namespace

void ApplyState(QSystemTrayIcon& tray, TrayState state) {
  tray.setIcon(StateQIcon(state));
  tray.setToolTip(Text(TipFor(state)));
}

StatusWindow::StatusWindow(const MonitorCommands& commands)
    : picture_(new QLabel), text_(new QLabel), advice_(new QLabel), english_(new QLabel), seen_(new QPushButton) {
  setWindowIcon(SmallQIcon());
  auto* bar = new QMenuBar;
  QMenu* file = bar->addMenu(Text(kMenuFile));
  auto* about = file->addAction(Text(kMenuAboutEllipsis));
  // This entry has a text of its own, so it forwards to the shared action; Restart and Stop below
  // are the shared actions themselves.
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
  seen_->setText(Text(kSeenButton));
  connect(seen_, &QPushButton::clicked, commands.seen, &QAction::trigger);

  QFont bold = text_->font();
  bold.setBold(true);
  text_->setFont(bold);
  // A set width, so that the wrapped sentences' height is known and the
  // window grows with the longest of them.
  for (QLabel* line : {advice_, english_}) {
    line->setWordWrap(true);
    line->setFixedWidth(kSentenceWidth);
  }
  auto* lines = new QVBoxLayout;
  lines->addWidget(text_);
  lines->addWidget(advice_);
  lines->addWidget(english_);
  lines->addWidget(seen_, 0, Qt::AlignRight);
  auto* row = new QHBoxLayout;
  row->addWidget(picture_, 0, Qt::AlignTop);
  row->addLayout(lines, 1);
  // The widgets above were made without a parent; setting this layout on the window makes the
  // window their owner, the menu bar included.
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(bar);
  layout->addLayout(row);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
}

void StatusWindow::ShowState(TrayState state) {
  setWindowTitle(Text(TitleFor(state)));
  picture_->setPixmap(StateQIcon(state).pixmap(48, 48));
  text_->setText(Text(TitleFor(state)));
  advice_->setText(Text(AdviceFor(state)));
  english_->setText(Text(EnglishAdviceFor(state)));
  seen_->setVisible(state == TrayState::IdentityRenewed);
}

MonitorWindow::MonitorWindow(MonitorController& controller, std::chrono::seconds trayWait)
    : controller_(controller), trayWait_(trayWait) {
  commands_.about = menu_.addAction(Text(kMenuAbout));
  commands_.restart = menu_.addAction(Text(kMenuRestart));
  commands_.stop = menu_.addAction(Text(kMenuStop));
  commands_.exit = menu_.addAction(Text(kMenuExit));
  commands_.seen = new QAction(this);
  connect(commands_.about, &QAction::triggered, this, [this] { ShowAbout(); });
  connect(commands_.restart, &QAction::triggered, this, [this] { controller_.Restart(); });
  connect(commands_.stop, &QAction::triggered, this, [this] { controller_.Stop(); });
  connect(commands_.exit, &QAction::triggered, this, [this] {
    // Hidden first so that no dead icon stays behind in the tray; with the status window there is
    // no tray icon to hide.
    if (tray_) tray_->hide();
    QApplication::quit();
  });
  connect(commands_.seen, &QAction::triggered, this, [this] { controller_.AcknowledgeRenewal(); });
  trayLook_.setInterval(kTrayLookInterval);
  connect(&trayLook_, &QTimer::timeout, this, [this] { LookForTray(); });
  stateCheck_.setInterval(kStateFileCheckInterval);
  connect(&stateCheck_, &QTimer::timeout, this, [this] { StateFileMayHaveChanged(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { StateFileMayHaveChanged(); });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { StateFileMayHaveChanged(); });
  // The controller keeps a plain pointer to this object, which the destructor takes back; the
  // controller must therefore outlive the window.
  controller_.SetView(this);
}

MonitorWindow::~MonitorWindow() { controller_.SetView(nullptr); }

void MonitorWindow::Start() {
  lookingSince_ = std::chrono::steady_clock::now();
  LookForTray();
  // The first look may already have settled it: a tray was there, or the wait is zero and the
  // status window is up. The timer runs only when neither happened.
  if (!tray_ && !status_) trayLook_.start();
  Watch();
  stateCheck_.start();
  // A change made before the watch began.
  controller_.CheckAgentStateFile();
}

// Called again on each check, because Qt stops watching a file that was removed or replaced, and
// because folders may have appeared since. Paths already watched are skipped, so repeating it
// costs little.
void MonitorWindow::Watch() {
  auto file = controller_.agentStateFile().path();
  if (!file) return;
  // The agent replaces the file (written beside, renamed over): the folder's
  // change tells of that, the file's own watch of a change in place. Until
  // the folder exists, the application-data folder tells of its making.
  const QStringList watched = watcher_.files() + watcher_.directories();
  const std::filesystem::path folder = file->parent_path();
  const QString appData = QString::fromStdString(folder.parent_path().string());
  std::error_code ec;
  bool folderExists = std::filesystem::is_directory(folder, ec);
  for (const auto& path : {*file, folder, folder.parent_path()}) {
    QString name = QString::fromStdString(path.string());
    // Only existing paths can be watched. While the agent's folder is missing, just the
    // application-data folder is added; once it exists, the folder and the file in it are added
    // and the application-data folder is left out.
    if (!watched.contains(name) && std::filesystem::exists(path, ec) && !(folderExists && name == appData))
      watcher_.addPath(name);
  }
  // With the nearer folder watched, the outer one would only wake the monitor for other programs'
  // changes.
  if (folderExists && watched.contains(appData)) watcher_.removePath(appData);
}

void MonitorWindow::StateFileMayHaveChanged() {
  // The watch is renewed before the file is read, so a change that comes after the read is still
  // reported.
  Watch();
  controller_.CheckAgentStateFile();
}

void MonitorWindow::LookForTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayLook_.stop();
    tray_ = std::make_unique<QSystemTrayIcon>();
    // The icon does not own the menu. menu_ is declared before tray_ and so is destroyed after it.
    tray_->setContextMenu(&menu_);
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { Clicked(reason); });
    connect(tray_.get(), &QSystemTrayIcon::messageClicked, this, [this] { controller_.AcknowledgeRenewal(); });
    ShowState(controller_.trayState());
    return;
  }
  // With a wait of 60 seconds and a look each second, the status window comes at about the
  // sixtieth look. The timer is then stopped, so a tray that appears later is not taken up.
  if (std::chrono::steady_clock::now() - lookingSince_ < trayWait_) return;
  trayLook_.stop();
  status_ = std::make_unique<StatusWindow>(commands_);
  ShowState(controller_.trayState());
  status_->show();
}

void MonitorWindow::ShowState(TrayState state) {
  // shown_ is empty at first, so the first state counts as new. Showing the same state again
  // redraws the icon but does not repeat its message.
  bool appeared = shown_ != state;
  shown_ = state;
  if (tray_) {
    tray_->hide();
    ApplyState(*tray_, state);
    tray_->show();
    if (appeared && NeedsAttention(state)) ShowMessageFor(state);
  }
  if (status_) status_->ShowState(state);
}

void MonitorWindow::ShowMessageFor(TrayState state) {
  if (!tray_ || !tray_->supportsMessages()) return;
  tray_->showMessage(Text(TitleFor(state)), Text(AdviceFor(state) + u"\n" + EnglishAdviceFor(state)), StateQIcon(state),
                     kMessageMilliseconds);
}

void MonitorWindow::Clicked(QSystemTrayIcon::ActivationReason reason) {
  // A right click is left out, since the icon opens its context menu by itself.
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
  // The click shows what the state asks, once more; a renewal is then seen.
  TrayState clicked = controller_.trayState();
  // The state is taken before this call, which can end the renewal state; read afterwards, the
  // message would be for the state that follows. The message comes last because a change of state
  // hides the icon and shows it again.
  controller_.AcknowledgeRenewal();
  ShowMessageFor(clicked);
}

void MonitorWindow::ShowAbout() {
  // Without a status window the parent is null and the dialog stands alone.
  AboutDialog about(status_.get());
  about.exec();
}

}  // namespace zk::monitor
