#pragma once
// The settings logic of the preferences sheet, apart from its widgets. The
// sheet's settings fall into three groups: written on OK (sounds, start
// options, quick expansion, palette prefix, update interval, beta channel,
// login item); copied when the sheet opens and put back on Cancel (the
// status-item switch, the beta channel, all six hot keys and the palette
// prefix), since other controls change them while the sheet is open; and
// changed at once for good (sharing with the developers, the sync folder).
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class LWDefaults;

namespace editor::sheets::preferences {

// The keys copied at opening and put back on Cancel, besides the status-item
// switch and the beta channel: the six hot keys and the palette prefix.
const QStringList& restoredOnCancelKeys();

struct Snapshot {
    QMap<QString, QVariant> values;  // a key without a value is absent
};
Snapshot takeSnapshot(LWDefaults& defaults);
// Puts the copied values back; a key that had no value is removed.
void restoreSnapshot(LWDefaults& defaults, const Snapshot& snapshot);

// Which item of a sound pop-up shows a stored sound (item 0 means none). A
// stored name that no longer exists selects the fallback sound (item 0 when
// that is not installed either), which OK then stores; an empty name selects
// item 0 and stores nothing.
struct SoundChoice {
    int index = 0;
    bool storeFallback = false;
};
SoundChoice chooseSound(const QStringList& items, const QString& stored, const QString& fallback);
// The stored value of a pop-up's selection: "" for item 0.
QString soundForIndex(const QStringList& items, int index);

// The example sentence under the palette prefix; empty (hidden) without a
// prefix. A prefix that ends in a letter or digit is followed by a blank.
QString paletteExample(const QString& prefix);

}  // namespace editor::sheets::preferences
