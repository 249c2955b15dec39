/*
 * Sends, replaces and withdraws one desktop notification through asynchronous D-Bus calls, so no
 * caller waits for the server. Show sends Notify, and its reply stores the server's id, which a
 * later Show passes back and Close uses for the withdrawal. The state is held jointly with the
 * reply handler, so an answer that comes after the object's end still finds its id and flags.
 */
#include "ui/desktop_notice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace zk::ui {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kDesktopEntry[] = "zynkolvar-agent";

}  // namespace

// Shared with the pending calls, which may answer after the notice is gone.
struct DesktopNotice::State {
  uint id = 0;                // the server's id of the shown notification
  bool pending = false;       // a Notify call awaits its answer
  bool closeOnReply = false;  // withdrawn before the server answered
};

namespace {

void SendClose(uint id) {
  QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
  close << id;
  QDBusConnection::sessionBus().send(close);  // no answer awaited
}

}  // namespace

DesktopNotice::DesktopNotice() : state_(std::make_shared<State>()) {}

DesktopNotice::~DesktopNotice() { Close(); }

void DesktopNotice::Show(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));  // critical: stays until withdrawn
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
  // An id of 0 asks for a new notification, another id for the replacement of that one. The last
  // argument, 0, is the expiry time and means that it does not expire.
  notify << QStringLiteral("ZynKolvar") << state_->id << QStringLiteral("dialog-password") << summary << body
         << QStringList() << hints << 0;
  state_->closeOnReply = false;
  state_->pending = true;
  // The application is the watcher's parent, not this object, so the handler can still run after
  // the notice is destroyed.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [state = state_](QDBusPendingCallWatcher* call) {
                     QDBusPendingReply<uint> reply = *call;
                     state->pending = false;
                     if (reply.isValid()) state->id = reply.value();
                     if (state->closeOnReply && state->id != 0) {
                       SendClose(state->id);
                       state->id = 0;
                     }
                     call->deleteLater();
                   });
}

void DesktopNotice::Close() {
  // Until the reply comes, the id of a first notification is unknown, so the flag leaves its
  // withdrawal to the reply handler.
  if (state_->pending) state_->closeOnReply = true;
  if (state_->id == 0) return;
  SendClose(state_->id);
  state_->id = 0;
}

}  // namespace zk::ui
