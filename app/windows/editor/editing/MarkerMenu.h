#pragma once
// The expansion editor's marker menu: the general markers described by the
// "markers" resource (an XML property list: an array of dictionaries with
// "Menu", "Item", "Content", "Symbol", "Shortcut", "ShortcutModifiers"),
// with weekday, month and time-zone titles shown in the menu's date
// language, followed by the assets submenu. A missing resource leaves only
// the assets part.
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "windows/editor/editing/AssetsScan.h"

namespace editor::editing {

inline const QString markersResourcePath = QStringLiteral(":/markers/markers.plist");

struct MarkerMenuEntry {
    bool separator = false;
    QString title;
    QString marker;  // what the item inserts; empty for a submenu
    QString symbol;
    QString shortcut;
    std::optional<int> modifierMask;  // the flags of "ShortcutModifiers"
    QList<MarkerMenuEntry> children;  // a top-level submenu's items
};

// The array of the resource; empty when it is missing or unreadable.
QVariantList loadMarkersResource(const QString& path = markersResourcePath);
// The title as the menu shows it in the language; other titles translated.
QString markerMenuTitle(const QString& title, const QString& language);
// Option 0x80000, Shift 0x20000, Command 0x100000, Control 0x40000, pad 0x200000.
int shortcutModifierMask(const QString& symbols);
// The top-level entries of the resource's elements in the language.
QList<MarkerMenuEntry> generalMarkerEntries(const QVariantList& elements, const QString& language);
// The hours of a UTC offset as "%c%1.4g": "+5.5", "-3".
QString hoursDecimalOffset(double hours);

// An 18 x 13 picture of a short text.
QIcon symbolImage(const QString& text);

// What the menu's items do.
struct MarkerMenuActions {
    std::function<void(const QString& marker)> insertMarker;
    std::function<void(const QString& relativePath)> insertFile;
    std::function<void(const QString& path)> openFolder;
};

// Rebuilds the menu: the general markers, a separator and the assets
// submenu (with "Open Assets Folder" when the folder exists). The assets
// scan is answered so that the caller can publish its includable items.
AssetsScan fillMarkerMenu(QMenu& menu, const QString& language, const QString& assetsFolder,
                          const MarkerMenuActions& actions,
                          const QString& resourcePath = markersResourcePath);

}  // namespace editor::editing
