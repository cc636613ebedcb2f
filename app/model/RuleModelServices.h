#pragma once
// What the rule and set objects need from parts of the application that are
// built elsewhere: the core's identities and stored expansion data, the
// expansion processor, the typing buffer and quick search, the keyboard's
// Caps Lock state, and the set list. Each is one function; the application
// installs the real ones at start-up (before other threads run) and tests
// install fakes. What is not installed answers as the absent service would:
// no stored data, no preceding sets, the expansion unprocessed.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "foundation/text/AttributedString.h"

class Abbreviation;
class AbbreviationSet;

struct RuleModelServices {
    // --- The core -----------------------------------------------------------
    // This host's UUID (36 lower-case characters).
    std::function<QString()> hostUUID;
    // The name-based UUID the core derives from a key.
    std::function<QString(const QString& key)> uuidFromKey;
    // Stores expansion data; the digest (64 hexadecimal digits), or nothing
    // when the data was not stored.
    std::function<std::optional<QString>(const QByteArray& data)> saveBlob;
    // The data stored under a digest, or nothing.
    std::function<std::optional<QByteArray>(const QString& sha)> blobForSha;

    // --- Expansion processing, typing buffer, quick search -------------------
    // The rule's expansion with its markers evaluated for the typed text.
    std::function<AttributedString(const Abbreviation& rule, const QString& typed)>
        processExpansion;
    // Keeps the capture groups of the last regular-expression match for the
    // next expansion (an empty list clears them).
    std::function<void(const QStringList& groups)> setCaptureGroups;
    // The text without the typing buffer's marks for modifier keys.
    std::function<QString(const QString& text)> removeModifierStrings;
    // The typing buffer's current text.
    std::function<QString()> typingBufferText;
    // The quick search window's last search text.
    std::function<QString()> quickSearchString;

    // --- Keyboard -------------------------------------------------------------
    // Whether Caps Lock is on right now.
    std::function<bool()> capsLockOn;

    // --- The set list -----------------------------------------------------------
    // The sets before the set in the set order.
    std::function<QList<AbbreviationSet*>(const AbbreviationSet& set)> setsBeforeSet;
    // The overlaps of the sets after (respectively from) the set must be recomputed.
    std::function<void(const AbbreviationSet& set)> invalidateSetOverlapsAfterSet;
    std::function<void(const AbbreviationSet& set)> invalidateSetOverlapsFromSet;
    // A new external set ID.
    std::function<QString()> makeUniqueSetID;
    // A set is about to change what is stored (the directory watcher ignores its echo).
    std::function<void(const QString& reason)> willChange;
    // Rules removed from a set: the core keeps tombstones of them.
    std::function<void(AbbreviationSet& set, const QList<std::shared_ptr<Abbreviation>>& rules)>
        deleteRules;
    // Schedules the debounced save of a set; the rule is the changed one, if any.
    std::function<void(AbbreviationSet& set, const QString& reason, Abbreviation* rule)> saveSet;
    // A set object goes away: whatever is scheduled for it is dropped (never written).
    std::function<void(AbbreviationSet& set)> setDestroyed;
    // The data stored under many digests at once (one question to the core);
    // digests without data are left out.
    std::function<QHash<QString, QByteArray>(const QStringList& shas)> blobsForShas;
    // Whether blobsForShas may be asked on another thread while the main
    // thread goes on (readers of many texts then read beside it); false:
    // only the main thread asks.
    std::function<bool()> blobsForShasFromAnyThread;

    // --- Recent expansions (filtering by "the last n expansions") -------------
    // How many of the most recent expansions the filter text asks for (0 when
    // it asks for none).
    std::function<int(const QString& filter)> recentExpansionSearch;
    // Whether the rule is among the n most recent expansions.
    std::function<bool(const Abbreviation& rule, int n)> isAmongMostRecentExpansions;

    // The installed services, each missing one filled with its default.
    static const RuleModelServices& current();
    // Installs services (start-up, tests); missing functions get defaults.
    static void install(RuleModelServices services);
    // The defaults: the core through its C API for identities, nothing else.
    static RuleModelServices defaults();
};
