#include "windows/editor/editing/MarkerInfoTitles.h"

#include <QCoreApplication>
#include <QHash>

namespace editor::editing {

QString markerInfoTitle(const QString& key) {
    const QByteArray utf8 = key.toUtf8();
    const QString translated = QCoreApplication::translate("MarkerInfo", utf8.constData());
    if (translated != key) {
        return translated;
    }
    // The English names of every key the marker classification gives.
    static const QHash<QString, QString> titles = {
        {"COMMENT", "Comment"},
        {"INPUT", "Input Field"},
        {"CALC", "Calculation"},
        {"VAR", "Variable"},
        {"LANGUAGE", "Date Language"},
        {"TIME ZONE", "Time Zone"},
        {"VAR=...", "Variables"},
        {"VAR=INPUT", "Variable from Input Field"},
        {"VAR=CALC", "Variable from Calculation"},
        {"VAR=VALUE", "Variable Assignment"},
        {"DAY", "Day"},
        {"WEEKDAY", "Weekday"},
        {"DAYYEAR", "Day of Year"},
        {"DAYWEEK", "Day of Week"},
        {"MONTH", "Month"},
        {"YEAR", "Year"},
        {"WEEK", "Week Number"},
        {"HOUR", "Hour"},
        {"AMPM", "AM/PM"},
        {"MINUTE", "Minute"},
        {"SECOND", "Second"},
        {"KEY", "Key"},
        {"CURSOR", "Cursor Position"},
        {"CLIPBOARD", "Clipboard"},
        {"DELAY", "Delay"},
        {"ABBR", "Nested Abbreviation"},
        {"SUPPRESS", "Suppress Expansion"},
        {"FUNCTION", "Function"},
        {"SCRIPT", "Script"},
        {"INCLUDE", "Included File"},
    };
    return titles.value(key, key);
}

}  // namespace editor::editing
