#include "assistants/TimeZoneMenu.h"

#include "foundation/Logger.h"

#include <QSet>
#include <QTimeZone>

namespace TimeZoneMenu {

QStringList systemTimeZoneNames() {
    QStringList names;
    const QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
    names.reserve(ids.size());
    for (const QByteArray& id : ids) {
        names.append(QString::fromUtf8(id));
    }
    return names;
}

namespace {

// Inserts so that the titles stay ordered without regard to case: appended
// after a lower last title, else after the nearest title (from the
// next-to-last backwards) that does not compare higher.
void insertCityOrdered(QStringList& cities, const QString& city) {
    if (cities.isEmpty() || cities.last().compare(city, Qt::CaseInsensitive) < 0) {
        cities.append(city);
        return;
    }
    qsizetype at = cities.size() - 2;
    while (at >= 0 && cities.at(at).compare(city, Qt::CaseInsensitive) > 0) {
        --at;
    }
    cities.insert(at + 1, city);
}

}  // namespace

QList<Group> groupsForZoneNames(const QStringList& zoneNames) {
    QList<Group> groups;
    QSet<QString> citiesSeen;
    for (const QString& name : zoneNames) {
        const QStringList parts = name.split(QLatin1Char('/'));
        if (parts.size() < 2) {
            Logger::logWithLevel(Logger::Trace, "only one part: %@", name);
            continue;
        }
        const QString& group = parts.first();
        const QString city = QString(parts.last()).replace(QLatin1Char('_'), QLatin1Char(' '));
        if (groups.isEmpty() || groups.last().name != group) {
            groups.append(Group{group, {}});
        }
        if (citiesSeen.contains(city)) {
            Logger::logWithLevel(Logger::Trace, "DUPLICATE: %@/%@", group, city);
            continue;
        }
        citiesSeen.insert(city);
        insertCityOrdered(groups.last().cities, city);
    }
    return groups;
}

QString zoneOfMarker(const QString& marker) {
    static const QString prefix = QStringLiteral("{{timeZone=");
    static const QString suffix = QStringLiteral("}}");
    if (marker.size() >= prefix.size() + suffix.size() && marker.startsWith(prefix) && marker.endsWith(suffix)) {
        return marker.mid(prefix.size(), marker.size() - prefix.size() - suffix.size());
    }
    return QStringLiteral("GMT");
}

std::optional<QString> zoneShownAboveGMT(const QString& zone) {
    if (zone.isEmpty() || zone.toUpper() == QLatin1String("GMT")) {
        return std::nullopt;
    }
    return zone;
}

QString timeZoneMarker(const QString& zone) {
    return QStringLiteral("{{timeZone=") + zone + QStringLiteral("}}");
}

}  // namespace TimeZoneMenu
