// A stand-in for a NetworkManager VPN plugin (the pptp or l2tp one), for tests of the success
// paths that real PPP cannot reach on a test machine:
//   fake_nm_vpn_plugin <record file> <service> <user> <password> <tunnel address>
//                      [--hold <password>] [--bus-name <name>]
// NetworkManager starts it as the plugin's program. It takes the bus name NetworkManager gives
// it, or else the plugin's service name, and serves org.freedesktop.NetworkManager.VPN.Plugin. A
// Connect with exactly the user name and password given brings up a tun device and reports it
// with the tunnel address; a Connect with the --hold password (when not empty) is taken, the
// plugin starts and then never gets further, as one whose server never answers; any other login
// is refused as a login failure. Each call becomes one
// line in the record file ("Connect gateway=... user=... password=...", "NeedSecrets",
// "Disconnect").

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

using Settings = QMap<QString, QVariantMap>;
using StringMap = QMap<QString, QString>;

const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager/VPN/Plugin");
const QString kInterface = QStringLiteral("org.freedesktop.NetworkManager.VPN.Plugin");
const QString kTunName = QStringLiteral("quelintun0");

// NMVpnServiceState and NMVpnPluginFailure.
constexpr uint kStarting = 3;
constexpr uint kStarted = 4;
constexpr uint kStopping = 5;
constexpr uint kStopped = 6;
constexpr uint kLoginFailed = 0;

StringMap VpnMap(const Settings& settings, const QString& key) {
  const QVariant value = settings.value(QStringLiteral("vpn")).value(key);
  return qdbus_cast<StringMap>(value.value<QDBusArgument>());
}

uint NetworkOrder(const QString& address) {
  in_addr parsed{};
  inet_pton(AF_INET, address.toLatin1().constData(), &parsed);
  return parsed.s_addr;
}

class FakePlugin : public QDBusVirtualObject {
 public:
  FakePlugin(QString record, QString user, QString password, QString address, QString hold)
      : record_(std::move(record)),
        user_(std::move(user)),
        password_(std::move(password)),
        address_(std::move(address)),
        hold_(std::move(hold)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties")) {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(state_))));
      return true;
    }
    if (member == QStringLiteral("NeedSecrets")) {
      const Settings settings = qdbus_cast<Settings>(message.arguments().value(0));
      Record(QStringLiteral("NeedSecrets"));
      const bool have =
          VpnMap(settings, QStringLiteral("secrets")).contains(QStringLiteral("password"));
      connection.send(message.createReply(have ? QString() : QStringLiteral("vpn")));
      return true;
    }
    if (member == QStringLiteral("Connect") || member == QStringLiteral("ConnectInteractive")) {
      const Settings settings = qdbus_cast<Settings>(message.arguments().value(0));
      const StringMap data = VpnMap(settings, QStringLiteral("data"));
      const StringMap secrets = VpnMap(settings, QStringLiteral("secrets"));
      const QString gateway = data.value(QStringLiteral("gateway"));
      const QString user = data.value(QStringLiteral("user"));
      const QString password = secrets.value(QStringLiteral("password"));
      Record(QStringLiteral("Connect gateway=%1 user=%2 password=%3").arg(gateway, user, password));
      connection.send(message.createReply());
      if (!hold_.isEmpty() && password == hold_) {
        SetState(connection, kStarting);
        return true;
      }
      QTimer::singleShot(0, qApp, [this, connection, gateway, user, password] {
        Start(connection, gateway, user == user_ && password == password_);
      });
      return true;
    }
    if (member == QStringLiteral("Disconnect")) {
      Record(QStringLiteral("Disconnect"));
      Stop(connection);
      connection.send(message.createReply());
      return true;
    }
    // NewSecrets, SetConfig and the like: nothing to do here.
    connection.send(message.createReply());
    return true;
  }

 private:
  void Record(const QString& line) {
    QFile file(record_);
    if (file.open(QIODevice::Append))
      file.write((line + QLatin1Char('\n')).toUtf8());
  }

  void Signal(const QDBusConnection& connection, const QString& name, const QVariant& argument) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal << argument;
    connection.send(signal);
  }

  void SetState(const QDBusConnection& connection, uint state) {
    state_ = state;
    Signal(connection, QStringLiteral("StateChanged"), state);
  }

  void Start(const QDBusConnection& connection, const QString& gateway, bool accepted) {
    SetState(connection, kStarting);
    if (!accepted || !OpenTun()) {
      Signal(connection, QStringLiteral("Failure"), kLoginFailed);
      SetState(connection, kStopped);
      QTimer::singleShot(200, qApp, [] { QCoreApplication::quit(); });
      return;
    }
    QVariantMap config;
    config.insert(QStringLiteral("tundev"), kTunName);
    config.insert(QStringLiteral("gateway"), NetworkOrder(gateway));
    config.insert(QStringLiteral("has-ip4"), true);
    config.insert(QStringLiteral("has-ip6"), false);
    Signal(connection, QStringLiteral("Config"), config);
    QVariantMap ip4;
    ip4.insert(QStringLiteral("address"), NetworkOrder(address_));
    ip4.insert(QStringLiteral("prefix"), uint{32});
    ip4.insert(QStringLiteral("ptp"), NetworkOrder(gateway));
    Signal(connection, QStringLiteral("Ip4Config"), ip4);
    SetState(connection, kStarted);
  }

  void Stop(const QDBusConnection& connection) {
    SetState(connection, kStopping);
    if (tun_ >= 0)
      close(tun_);
    tun_ = -1;
    SetState(connection, kStopped);
    QTimer::singleShot(200, qApp, [] { QCoreApplication::quit(); });
  }

  bool OpenTun() {
    tun_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun_ < 0)
      return false;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, kTunName.toLatin1().constData(), IFNAMSIZ - 1);
    if (ioctl(tun_, TUNSETIFF, &request) < 0) {
      close(tun_);
      tun_ = -1;
      return false;
    }
    return true;
  }

  QString record_;
  QString user_;
  QString password_;
  QString address_;
  QString hold_;
  uint state_ = 0;
  int tun_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() < 6) {
    std::fprintf(stderr,
                 "usage: fake_nm_vpn_plugin <record> <service> <user> <password> "
                 "<address> [--hold <password>] [--bus-name <name>]\n");
    return 2;
  }
  qDBusRegisterMetaType<StringMap>();
  qDBusRegisterMetaType<Settings>();
  QString busName = arguments.at(2);
  const int named = arguments.indexOf(QStringLiteral("--bus-name"));
  if (named > 0 && named + 1 < arguments.size())
    busName = arguments.at(named + 1);
  const int hold = arguments.indexOf(QStringLiteral("--hold"));
  FakePlugin plugin(arguments.at(1), arguments.at(3), arguments.at(4), arguments.at(5),
                    hold > 0 ? arguments.value(hold + 1) : QString());
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.registerVirtualObject(kPath, &plugin) || !bus.registerService(busName)) {
    std::fprintf(stderr, "fake_nm_vpn_plugin: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  return application.exec();
}
