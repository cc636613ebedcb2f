#include "windows/editor/editing/MarkerMenu.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QTimeZone>

#include "expansion/ExpansionProcessor.h"
#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/LanguageDate.h"

namespace editor::editing {

namespace {

QString tr(const QString& text) {
    return QCoreApplication::translate("Markers", text.toUtf8().constData());
}

QDateTime sampleDate(int day) {
    return QDateTime(QDate(2005, 9, day), QTime(12, 0), QTimeZone::utc());
}

QString dayName(int day, const QString& language) {
    return LanguageDate::dateElementForDateInLanguage(QStringLiteral("EEE"), sampleDate(day), language);
}

MarkerMenuEntry separatorEntry() {
    MarkerMenuEntry entry;
    entry.separator = true;
    return entry;
}

// The localised marker of a quoted key ("{{", "{/", "{delay:", "{\"").
bool isLocalisedMarker(const QString& content) {
    return content.startsWith(QLatin1String("{{")) || content.startsWith(QLatin1String("{/")) ||
           content.startsWith(QLatin1String("{delay:")) || content.startsWith(QLatin1String("{\""));
}

void addAssetItems(QMenu& menu, const QList<AssetItem>& items, const MarkerMenuActions& actions) {
    for (const AssetItem& item : items) {
        if (item.folder) {
            QMenu* sub = menu.addMenu(item.title);
            addAssetItems(*sub, item.children, actions);
            continue;
        }
        QAction* action = menu.addAction(item.title);
        action->setData(item.relativePath);
        QObject::connect(action, &QAction::triggered, action, [insert = actions.insertFile, path = item.relativePath] {
            if (insert) {
                insert(path);
            }
        });
    }
}

}  // namespace

QVariantList loadMarkersResource(const QString& path) {
    const LWPropertyList::ReadResult read = LWPropertyList::readFile(path);
    if (!read.value || read.value->typeId() != QMetaType::QVariantList) {
        Logger::logWithLevel(Logger::Info, "markers resource not read: %@", read.error);
        return {};
    }
    return read.value->toList();
}

QString hoursDecimalOffset(double hours) {
    return QString::asprintf("%c%1.4g", hours < 0 ? '-' : '+', std::abs(hours));
}

QString markerMenuTitle(const QString& title, const QString& language) {
    const auto element = [&](const char* pattern) {
        return LanguageDate::dateElementForDateInLanguage(QLatin1String(pattern), sampleDate(2), language);
    };
    if (title == QLatin1String("Fr")) {
        return element("EEE");
    }
    if (title == QLatin1String("Friday")) {
        return element("EEEE");
    }
    if (title == QLatin1String("Sep")) {
        return element("MMM");
    }
    if (title == QLatin1String("September")) {
        return element("MMMM");
    }
    const QString saturday = dayName(3, language);
    const QString sunday = dayName(4, language);
    const QString monday = dayName(5, language);
    if (title == QLatin1String("1-7 (Mon-Sun)")) {
        return QStringLiteral("1-7 (%1-%2)").arg(monday, sunday);
    }
    if (title == QLatin1String("0-6 (Mon-Sun)")) {
        return QStringLiteral("0-6 (%1-%2)").arg(monday, sunday);
    }
    if (title == QLatin1String("1-7 (Sun-Sat)")) {
        return QStringLiteral("1-7 (%1-%2)").arg(sunday, saturday);
    }
    if (title == QLatin1String("0-6 (Sun-Sat)")) {
        return QStringLiteral("0-6 (%1-%2)").arg(sunday, saturday);
    }
    QString localised = tr(title);
    if (title == QLatin1String("Time Zone Name (%@)")) {
        return localised.replace(QStringLiteral("%@"), QMUtilities::timeZoneName());
    }
    if (title == QLatin1String("Offset from UTC (%@)")) {
        return localised.replace(QStringLiteral("%@"), QMUtilities::timeZoneUTCOffsetAsString());
    }
    if (title == QLatin1String("Offset from UTC (+hh:mm)")) {
        return localised.replace(QStringLiteral("+hh:mm"), QMUtilities::timeZoneUTCOffsetAsHoursAndMinutes());
    }
    if (title == QLatin1String("Offset from UTC (hours decimal: %@)")) {
        return localised.replace(QStringLiteral("%@"),
                                 hoursDecimalOffset(QMUtilities::timeZoneUTCOffsetAsFloat()));
    }
    return localised;
}

int shortcutModifierMask(const QString& symbols) {
    int mask = 0;
    for (QChar c : symbols) {
        switch (c.unicode()) {
        case u'⌥':
            mask |= 0x80000;
            break;
        case u'⇧':
            mask |= 0x20000;
            break;
        case u'⌘':
            mask |= 0x100000;
            break;
        case u'⌃':
            mask |= 0x40000;
            break;
        case u'#':
            mask |= 0x200000;
            break;
        default:
            break;
        }
    }
    return mask;
}

QList<MarkerMenuEntry> generalMarkerEntries(const QVariantList& elements, const QString& language) {
    QList<MarkerMenuEntry> top;
    // The submenu items go into the last top-level entry that has none of
    // its own content (the current submenu).
    qsizetype currentSubmenu = -1;
    for (const QVariant& value : elements) {
        const QVariantMap element = value.toMap();
        const QString menuTitle = element.value(QStringLiteral("Menu")).toString();
        const QString itemTitle = element.value(QStringLiteral("Item")).toString();
        if (menuTitle == QLatin1String("-")) {
            top.append(separatorEntry());
            continue;
        }
        if (itemTitle == QLatin1String("-")) {
            if (currentSubmenu >= 0) {
                top[currentSubmenu].children.append(separatorEntry());
            }
            continue;
        }
        MarkerMenuEntry entry;
        const QString content = element.value(QStringLiteral("Content")).toString();
        entry.symbol = element.value(QStringLiteral("Symbol")).toString();
        entry.shortcut = element.value(QStringLiteral("Shortcut")).toString();
        if (element.contains(QStringLiteral("ShortcutModifiers"))) {
            entry.modifierMask =
                shortcutModifierMask(element.value(QStringLiteral("ShortcutModifiers")).toString());
        }
        if (!content.isEmpty()) {
            if (isLocalisedMarker(content)) {
                entry.marker = tr(content);
            } else {
                ExpansionProcessor::defineExpansionMarker(content);
                entry.marker = content;
            }
        }
        if (!menuTitle.isEmpty()) {
            entry.title = tr(menuTitle);
            top.append(entry);
            if (content.isEmpty()) {
                currentSubmenu = top.size() - 1;
            }
            continue;
        }
        entry.title = markerMenuTitle(itemTitle, language);
        if (currentSubmenu >= 0) {
            top[currentSubmenu].children.append(entry);
        } else {
            top.append(entry);
        }
    }
    return top;
}

QIcon symbolImage(const QString& text) {
    QPixmap pixmap(18, 13);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QFontMetrics metrics(QApplication::font());
    const int width = metrics.horizontalAdvance(text);
    painter.setFont(QApplication::font());
    painter.setPen(QApplication::palette().color(QPalette::Text));
    painter.drawText((18 - width) / 2 + 1, (13 + metrics.ascent() - metrics.descent()) / 2, text);
    painter.end();
    return QIcon(pixmap);
}

AssetsScan fillMarkerMenu(QMenu& menu, const QString& language, const QString& assetsFolder,
                          const MarkerMenuActions& actions, const QString& resourcePath) {
    menu.clear();
    const QList<MarkerMenuEntry> entries = generalMarkerEntries(loadMarkersResource(resourcePath), language);
    const auto addEntry = [&actions](QMenu& into, const MarkerMenuEntry& entry) {
        if (entry.separator) {
            into.addSeparator();
            return;
        }
        QAction* action = nullptr;
        if (entry.marker.isEmpty() && !entry.children.isEmpty()) {
            action = into.addMenu(entry.title)->menuAction();
        } else {
            action = into.addAction(entry.title);
        }
        if (!entry.symbol.isEmpty()) {
            action->setIcon(symbolImage(entry.symbol));
        }
        if (!entry.shortcut.isEmpty()) {
            int keys = 0;
            const int mask = entry.modifierMask.value_or(0x100000);
            keys |= (mask & 0x80000) ? int(Qt::AltModifier) : 0;
            keys |= (mask & 0x20000) ? int(Qt::ShiftModifier) : 0;
            keys |= (mask & 0x100000) ? int(Qt::ControlModifier) : 0;
            keys |= (mask & 0x40000) ? int(Qt::MetaModifier) : 0;
            keys |= (mask & 0x200000) ? int(Qt::KeypadModifier) : 0;
            action->setShortcut(QKeySequence(keys | QKeySequence(entry.shortcut)[0].key()));
        }
        if (!entry.marker.isEmpty()) {
            action->setData(entry.marker);
            QObject::connect(action, &QAction::triggered, action, [insert = actions.insertMarker, marker = entry.marker] {
                if (insert) {
                    insert(marker);
                }
            });
        }
    };
    for (const MarkerMenuEntry& entry : entries) {
        addEntry(menu, entry);
        if (!entry.children.isEmpty() && entry.marker.isEmpty()) {
            QMenu* sub = menu.actions().back()->menu();
            for (const MarkerMenuEntry& child : entry.children) {
                addEntry(*sub, child);
            }
        }
    }
    // The assets submenu, also when the folder does not exist.
    AssetsScan scan = scanAssetsFolder(assetsFolder);
    auto* assets = new QMenu(tr(QStringLiteral("Assets")), &menu);
    assets->setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    if (QFileInfo(assetsFolder).isDir()) {
        addAssetItems(*assets, scan.items, actions);
        assets->addSeparator();
        QAction* open = assets->addAction(tr(QStringLiteral("Open Assets Folder")));
        open->setData(assetsFolder);
        QObject::connect(open, &QAction::triggered, open, [openFolder = actions.openFolder, assetsFolder] {
            if (openFolder) {
                openFolder(assetsFolder);
            }
        });
    }
    menu.addSeparator();
    menu.addMenu(assets);
    return scan;
}

}  // namespace editor::editing
