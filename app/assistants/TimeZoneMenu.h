#pragma once
// The time-zone assistant's menu and marker: the system's zone names grouped
// by region ("Europe" → "Berlin", "Paris", …), one submenu per region, and
// the marker "{{timeZone=<zone>}}" whose zone is a city name as the menu
// shows it (blanks where the zone name has "_") or "GMT".
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace TimeZoneMenu {

struct Group {
    QString name;        // the region: the part before the first "/"
    QStringList cities;  // last parts, "_" shown as blanks, ordered without regard to case
    bool operator==(const Group&) const = default;
};

// The zone names of the system's time-zone database, in its order.
QStringList systemTimeZoneNames();

// The groups of the menu, in the order the names first meet them. Names
// without "/" are left out; a city met before (in any group) is left out
// again, so a city that two regions list appears in the first one only.
QList<Group> groupsForZoneNames(const QStringList& zoneNames);

// The zone a marker names: the text between "{{timeZone=" and "}}" as it
// stands, "GMT" for any other text. The seed "{{timeZone=}}" gives "".
QString zoneOfMarker(const QString& marker);
// The zone shown above "GMT" at the top of the menu; nothing for an empty
// zone or GMT (in any case), which the "GMT" item itself stands for.
std::optional<QString> zoneShownAboveGMT(const QString& zone);
// "{{timeZone=%1}}".
QString timeZoneMarker(const QString& zone);

}  // namespace TimeZoneMenu
