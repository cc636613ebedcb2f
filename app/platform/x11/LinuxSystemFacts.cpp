#include "platform/x11/LinuxSystemFacts.h"

#include <sys/utsname.h>

#include <QFile>

namespace platform::x11 {

namespace {

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(64 * 1024));
}

}  // namespace

QString LinuxSystemFacts::osReleaseText() {
    // /etc/os-release is the place to read; /usr/lib/os-release is its
    // fallback when the former is missing.
    QString text = readText(QStringLiteral("/etc/os-release"));
    if (text.isEmpty()) {
        text = readText(QStringLiteral("/usr/lib/os-release"));
    }
    return text;
}

QString LinuxSystemFacts::machine() {
    utsname names{};
    if (uname(&names) != 0) {
        return {};
    }
    return QString::fromUtf8(names.machine);
}

QString LinuxSystemFacts::hardwareModel() {
    return readText(QStringLiteral("/sys/class/dmi/id/product_name")).trimmed();
}

QString LinuxSystemFacts::machineId() {
    QString id = readText(QStringLiteral("/etc/machine-id")).trimmed();
    if (id.isEmpty()) {
        id = readText(QStringLiteral("/var/lib/dbus/machine-id")).trimmed();
    }
    return id;
}

bool LinuxSystemFacts::beingTraced() {
    const QString status = readText(QStringLiteral("/proc/self/status"));
    for (const QStringView line : QStringView(status).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("TracerPid:"))) {
            return line.mid(10).trimmed().toInt() != 0;
        }
    }
    return false;
}

}  // namespace platform::x11
