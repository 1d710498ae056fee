// A stand-in for systemd-resolved on a private bus, for tests of the client's calls:
//   fake_resolved <record file> [<method to refuse>]
// It connects to the bus named by DBUS_SYSTEM_BUS_ADDRESS, takes the name
// org.freedesktop.resolve1 and answers every call to /org/freedesktop/resolve1 on the Manager
// interface. Each call becomes one line in the record file: the method, its D-Bus signature and
// its arguments ("SetLinkDNS ia(iay) 1 2:10.214.0.1", "SetLinkDomains ia(sb) 1 rig.test:0 ~.:1",
// "SetLinkDefaultRoute ib 1 true"). The method to refuse is answered with an error. It prints
// "ready" once it holds the name.

#include <arpa/inet.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <cstdio>

namespace {

QString Address(int family, const QByteArray& bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes.constData(), text, sizeof text);
  return QString::number(family) + QLatin1Char(':') + QString::fromLatin1(text);
}

// The array arguments of the Manager's methods, written as "a:b c:d".
QString ArrayText(const QDBusArgument& argument, const QString& signature) {
  QStringList items;
  argument.beginArray();
  while (!argument.atEnd()) {
    argument.beginStructure();
    if (signature == QStringLiteral("a(iay)")) {
      int family = 0;
      QByteArray bytes;
      argument >> family >> bytes;
      items << Address(family, bytes);
    } else {
      QString name;
      bool routingOnly = false;
      argument >> name >> routingOnly;
      items << name + QLatin1Char(':') + QString::number(routingOnly ? 1 : 0);
    }
    argument.endStructure();
  }
  argument.endArray();
  return items.join(QLatin1Char(' '));
}

class FakeManager : public QDBusVirtualObject {
 public:
  FakeManager(QString recordPath, QString refused)
      : recordPath_(std::move(recordPath)), refused_(std::move(refused)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QStringLiteral("org.freedesktop.resolve1.Manager"))
      return false;
    QStringList line{message.member(), message.signature()};
    for (const QVariant& argument : message.arguments()) {
      if (argument.canConvert<QDBusArgument>()) {
        const QDBusArgument array = argument.value<QDBusArgument>();
        line << ArrayText(array, array.currentSignature());
      } else {
        line << argument.toString();
      }
    }
    QFile record(recordPath_);
    if (record.open(QIODevice::Append))
      record.write((line.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8());
    record.close();
    if (message.member() == refused_) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                               QStringLiteral("refused by the test")));
    } else {
      connection.send(message.createReply());
    }
    return true;
  }

 private:
  QString recordPath_;
  QString refused_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_resolved <record file> [<method to refuse>]\n");
    return 2;
  }
  FakeManager manager(QString::fromLocal8Bit(argv[1]),
                      argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/resolve1"), &manager) ||
      !bus.registerService(QStringLiteral("org.freedesktop.resolve1"))) {
    std::fprintf(stderr, "fake_resolved: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return application.exec();
}
