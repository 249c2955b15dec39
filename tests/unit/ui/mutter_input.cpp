// Input for tests on a mutter desktop: a remote-desktop session of
// org.gnome.Mutter.RemoteDesktop on the session bus (the way GNOME's own
// remote desktop types and points), driven by lines on standard input, one
// answer line each ("ok" or an error):
//   ready              creates and starts the session
//   type TEXT          types the printable ASCII characters of TEXT
//   key NAME           one key: Escape, Return, BackSpace, Tab, F11
//   click X Y          the pointer to screen position (X, Y), left button pressed and released
//   screencast         starts a screen cast of the monitor (org.gnome.Mutter.ScreenCast), whose
//                      PipeWire stream a screenshot can read
// The session lives as long as this program (mutter ends it when its
// creator leaves the bus).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QThread>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

namespace {

constexpr char kService[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr int kLeftButton = 0x110;  // BTN_LEFT

QString sessionPath;

QString Call(const char* method, const QVariantList& args = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, sessionPath, kSession, method);
  call.setArguments(args);
  QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
}

QString Keysym(uint keysym) {
  for (bool pressed : {true, false}) {
    QString error = Call("NotifyKeyboardKeysym", {keysym, pressed});
    if (!error.isEmpty()) return error;
    QThread::msleep(15);
  }
  return {};
}

QString Ready() {
  QDBusMessage create = QDBusMessage::createMethodCall(kService, "/org/gnome/Mutter/RemoteDesktop",
                                                       "org.gnome.Mutter.RemoteDesktop", "CreateSession");
  QDBusReply<QDBusObjectPath> path = QDBusConnection::sessionBus().call(create);
  if (!path.isValid()) return path.error().message();
  sessionPath = path.value().path();
  if (QString error = Call("Start"); !error.isEmpty()) return error;
  // The first key of a new virtual keyboard gets lost: a Shift press that
  // types nothing goes first.
  QThread::msleep(100);
  if (QString error = Call("NotifyPointerMotionRelative", {1.0, 1.0}); !error.isEmpty()) return error;
  return Keysym(0xffe1);
}

QString ScreenCast() {
  static QString castPath;
  if (!castPath.isEmpty()) return {};
  QDBusMessage create = QDBusMessage::createMethodCall("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                                                       "org.gnome.Mutter.ScreenCast", "CreateSession");
  create << QVariantMap();
  QDBusReply<QDBusObjectPath> session = QDBusConnection::sessionBus().call(create);
  if (!session.isValid()) return session.error().message();
  QDBusMessage record = QDBusMessage::createMethodCall("org.gnome.Mutter.ScreenCast", session.value().path(),
                                                       "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor");
  record << QString() << QVariantMap();
  QDBusReply<QDBusObjectPath> stream = QDBusConnection::sessionBus().call(record);
  if (!stream.isValid()) return stream.error().message();
  QDBusMessage start = QDBusMessage::createMethodCall("org.gnome.Mutter.ScreenCast", session.value().path(),
                                                      "org.gnome.Mutter.ScreenCast.Session", "Start");
  QDBusMessage started = QDBusConnection::sessionBus().call(start);
  if (started.type() == QDBusMessage::ErrorMessage) return started.errorMessage();
  castPath = session.value().path();
  return {};
}

QString Answer(const std::string& line) {
  static const std::map<std::string, uint> keys = {
      {"Escape", 0xff1b}, {"Return", 0xff0d}, {"BackSpace", 0xff08}, {"Tab", 0xff09}, {"F11", 0xffc8}};
  if (line == "ready") return Ready();
  if (line == "screencast") return ScreenCast();
  if (line.rfind("type ", 0) == 0) {
    for (char c : line.substr(5)) {
      if (c < 0x20 || c > 0x7e) return "not printable ASCII";
      if (QString error = Keysym(static_cast<uint>(c)); !error.isEmpty()) return error;
    }
    return {};
  }
  if (line.rfind("key ", 0) == 0) {
    auto found = keys.find(line.substr(4));
    return found == keys.end() ? QString("unknown key") : Keysym(found->second);
  }
  int x = 0, y = 0;
  if (std::sscanf(line.c_str(), "click %d %d", &x, &y) == 2) {
    // Relative motion: first into the top left corner (the pointer stops
    // at the screen's edge), then to the place.
    if (QString error = Call("NotifyPointerMotionRelative", {-20000.0, -20000.0}); !error.isEmpty()) return error;
    QThread::msleep(20);
    if (QString error = Call("NotifyPointerMotionRelative", {double(x), double(y)}); !error.isEmpty()) return error;
    QThread::msleep(40);
    for (bool pressed : {true, false}) {
      if (QString error = Call("NotifyPointerButton", {kLeftButton, pressed}); !error.isEmpty()) return error;
      QThread::msleep(30);
    }
    return {};
  }
  return "unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string line;
  while (std::getline(std::cin, line)) {
    const QString error = Answer(line);
    std::cout << (error.isEmpty() ? std::string("ok") : error.toStdString()) << std::endl;
  }
  return 0;
}
