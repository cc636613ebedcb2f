#include "windows/editor/sheets/PreferencesSettings.h"

#include "foundation/LWDefaults.h"

namespace editor::sheets::preferences {

namespace {

const QString kStatusItem = QStringLiteral("showStatusItem");
const QString kBeta = QStringLiteral("checkForBetaVersions");

}  // namespace

const QStringList& restoredOnCancelKeys() {
    static const QStringList keys = {
        QStringLiteral("showWindowHotkey"),      QStringLiteral("pauseHotkey"),
        QStringLiteral("quickSearchHotkey"),     QStringLiteral("suggestionHotkey"),
        QStringLiteral("defineSelectionHotkey"), QStringLiteral("defineClipboardHotkey"),
        QStringLiteral("GlyphixQuickSearchPrefix"),
    };
    return keys;
}

Snapshot takeSnapshot(LWDefaults& defaults) {
    Snapshot snapshot;
    QStringList keys = restoredOnCancelKeys();
    keys << kStatusItem << kBeta;
    for (const QString& key : keys) {
        const QVariant value = defaults.objectForKey(key);
        if (value.isValid()) {
            snapshot.values.insert(key, value);
        } else {
            snapshot.values.insert(key, QVariant());
        }
    }
    return snapshot;
}

void restoreSnapshot(LWDefaults& defaults, const Snapshot& snapshot) {
    for (auto it = snapshot.values.cbegin(); it != snapshot.values.cend(); ++it) {
        if (defaults.objectForKey(it.key()) != it.value()) {
            defaults.setObjectForKey(it.value(), it.key());
        }
    }
}

SoundChoice chooseSound(const QStringList& items, const QString& stored, const QString& fallback) {
    SoundChoice choice;
    if (stored.isEmpty()) {
        return choice;
    }
    const qsizetype found = items.indexOf(stored);
    if (found > 0) {
        choice.index = int(found);
        return choice;
    }
    const qsizetype standard = items.indexOf(fallback);
    choice.index = standard > 0 ? int(standard) : 0;
    choice.storeFallback = true;
    return choice;
}

QString soundForIndex(const QStringList& items, int index) {
    if (index < 1 || index >= items.size()) {
        return QString();
    }
    return items.at(index);
}

QString paletteExample(const QString& prefix) {
    if (prefix.isEmpty()) {
        return QString();
    }
    QString shown = prefix;
    if (shown.back().isLetterOrNumber()) {
        shown += u' ';
    }
    QString sentence = QStringLiteral(
        "When Glyphix is installed, type \"gly:arrow\" or \"gly:169\" to search for characters.");
    sentence.replace(QStringLiteral("gly:"), shown);
    return sentence;
}

}  // namespace editor::sheets::preferences
