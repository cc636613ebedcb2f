#pragma once
// The expansion context: one process-wide dictionary of named texts. User
// variables persist between expansions (and restarts, in the setting
// "expansionContext"); "Quillmate_" values are prepared for each expansion;
// temporary keys steer the current expansion only. Main thread only.
//
// What is stored: the context without its temporary keys, without
// "calculator_" keys (the calculator keeps its own) and without the typed
// text of the expansion ("Quillmate_matchingText",
// "Quillmate_precedingText"), which is prepared anew each time. It is written
// only when it changed, and later from the event loop rather than on the
// keystroke path (at once when there is no event loop).
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class LWDefaults;
class ExpansionCalculator;

class ExpansionContext {
  public:
    ExpansionContext() = delete;

    static const QString settingsKey;  // "expansionContext"

    // The keys removed before each expansion and before storing, in order.
    static const QStringList& temporaryKeys();
    // Keys that hold text the user typed: never stored.
    static const QStringList& typedTextKeys();
    static bool isStoredKey(const QString& key);

    // The store the context is kept in (nullptr: the user defaults).
    static void setStore(LWDefaults* store);
    static LWDefaults& store();
    // Forgets the dictionary (as a restart would), dropping a pending write.
    static void resetForTesting();

    static void loadExpansionContext();
    // No key: nothing; no value (null text): removes the key.
    static void setContextObjectForKey(const QString& value, const QString& key);
    static void removeContextObjectForKey(const QString& key);
    static QString contextObjectForKey(const QString& key);
    static bool containsKey(const QString& key);
    // Removes the key and unsets an environment variable of that name that
    // was exported to a script.
    static void removeContextItem(const QString& key);
    static void removeTemporaryContextItems();
    // Scripts note here the variables they export to the environment.
    static void noteExportedVariable(const QString& name);

    // The whole dictionary, after loading and merging the calculator's
    // variables.
    static const QMap<QString, QString>& variables(ExpansionCalculator* calculator = nullptr);
    static QMap<QString, QString>& dictionary();

    // Removes the temporary keys, hands the calculator its changed values,
    // and schedules a write when the stored part changed.
    static void saveExpansionContext(ExpansionCalculator* calculator = nullptr);
    // Writes a scheduled change now (quitting, tests).
    static void flushPendingSave();
    static bool hasPendingSave();
    // How often the context was written (for tests).
    static int writeCount();

    // Log lines show keys and lengths; values only with the hidden option
    // " log expansion".
    static QString describeForLog(const QMap<QString, QString>& values);

  private:
    static QMap<QString, QString> storedPart();
};
