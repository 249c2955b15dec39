// A stand-in for the customer's browser on a Wayland desktop: one native
// top-level window with a text field that has the keyboard focus, as a
// bank's page has. Whatever reaches the field is written to the file named
// by --typed (rewritten on every change), so a test can tell where the keys
// went. --fullscreen shows the window full-screen, as a browser in kiosk or
// F11 mode. The window's activation (1 or 0) goes to the file named
// --typed with ".active" appended, at every change.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace {

// The window, which also notes where the pointer pressed it (window
// coordinates) in the file named --typed with ".clicks" appended.
class PageWindow final : public QWidget {
 public:
  QString clicks;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    QWidget::mousePressEvent(event);
    if (clicks.isEmpty()) return;
    QFile file(clicks);
    if (!file.open(QIODevice::Append)) return;
    const QPoint at = event->position().toPoint();
    file.write(QString("%1 %2\n").arg(at.x()).arg(at.y()).toUtf8());
  }
};

}  // namespace

int main(int argc, char** argv) {
  QString typed;
  bool fullscreen = false;
  QSize size(900, 700);
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--typed") && i + 1 < argc) typed = QString::fromLocal8Bit(argv[++i]);
    if (arg == QLatin1String("--fullscreen")) fullscreen = true;
    if (arg == QLatin1String("--size") && i + 1 < argc) {
      const QStringList wh = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('x'));
      if (wh.size() == 2) size = QSize(wh[0].toInt(), wh[1].toInt());
    }
  }
  QGuiApplication::setDesktopFileName(QStringLiteral("zk-page-window"));
  QApplication app(argc, argv);
  PageWindow window;
  if (!typed.isEmpty()) window.clicks = typed + QStringLiteral(".clicks");
  window.setWindowTitle(QStringLiteral("Norvale Bank - page"));
  auto* field = new QLineEdit(&window);
  field->setObjectName(QStringLiteral("page-field"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(field);
  layout->addStretch();
  QObject::connect(field, &QLineEdit::textChanged, [&typed](const QString& text) {
    if (typed.isEmpty()) return;
    QFile file(typed + QStringLiteral(".tmp"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(text.toUtf8());
    file.close();
    QFile::remove(typed);
    file.rename(typed);
  });
  QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&typed](QWindow* focused) {
    if (typed.isEmpty()) return;
    QFile file(typed + QStringLiteral(".active.tmp"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(focused ? "1" : "0");
    file.close();
    QFile::remove(typed + QStringLiteral(".active"));
    file.rename(typed + QStringLiteral(".active"));
  });
  window.resize(size);
  if (fullscreen)
    window.showFullScreen();
  else
    window.show();
  field->setFocus();
  return app.exec();
}
