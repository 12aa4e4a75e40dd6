#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>

#include <iostream>

namespace {

// Takes every call and never replies, like a keyring waiting on an unlock prompt nobody answers.
class SilentObject : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    SilentObject object;
    if (!bus.registerVirtualObject(QStringLiteral("/"), &object, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::cerr << "cannot own org.freedesktop.secrets\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    return application.exec();
}
