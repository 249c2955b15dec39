// A stand-in desktop notification server for the Wayland desktop tests
// (plain sway and mutter bring none): owns org.freedesktop.Notifications on
// the session bus and answers Notify with a fresh id and CloseNotification
// with nothing, as GNOME Shell, Plasma or mako do. It shows nothing; the
// tests watch the calls on the bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <cstdio>

namespace {

class Notifications final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    QDBusMessage reply = message.createReply();
    if (member == QLatin1String("Notify"))
      reply << ++last_;
    else if (member == QLatin1String("GetCapabilities"))
      reply << QStringList{QStringLiteral("body")};
    else if (member == QLatin1String("GetServerInformation"))
      reply << QStringLiteral("zk") << QStringLiteral("zk") << QStringLiteral("1") << QStringLiteral("1.2");
    else if (member != QLatin1String("CloseNotification"))
      return false;
    return connection.send(reply);
  }

 private:
  uint last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Notifications notifications;
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "zk_notification_server: the bus name is taken or the bus cannot be reached\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
