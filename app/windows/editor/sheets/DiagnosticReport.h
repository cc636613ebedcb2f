#pragma once
// The diagnostic report for support: plain text beginning "DiagFormat: 2",
// built by a pure function from facts that the running application gathers
// (collectDiagnosticFacts) and tests make up. The report never carries what
// the user typed or what expanded: key history lines keep character classes,
// counts and rule ids; recent expansions keep rule ids and lengths. The
// machine is named by an application-specific hash of its machine id, never
// by a serial number, and no browser file is looked at.
//
// The problem-report form calls buildDiagnosticReport and shows the whole
// text before anything is sent; nothing here sends anything.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace editor::sheets::diagnostics {

// One expansion attempt as the keystroke side recorded it. The text is what
// was typed for it; the report shows only its character classes and length.
struct KeyHistoryEntry {
    QDateTime when;
    QString typed;
    QString action;  // "expand", "clear", "hot key", ...
    QString ruleId;  // the rule that expanded, if any
};

struct ExpansionRecord {
    QString ruleId;
    int typedLength = 0;
    int expandedLength = 0;
};

struct Facts {
    QDateTime now;
    QString version;
    int updateInterval = 0;
    bool beta = false;
    QString language;      // "en"
    QString qtVersion;
    QString osRelease;     // PRETTY_NAME of os-release
    bool darkAppearance = false;
    QString machine;       // uname machine ("x86_64")
    QString hardwareModel; // DMI vendor and product
    int rules = 0;
    int sets = 0;
    int expansionCount = 0;
    int correctionCount = 0;
    int keysPerMinute = 0;
    QString keyboardLayout;
    QString applicationPath;
    bool relaunched = false;
    QDateTime launchDate;
    bool startAtLogin = false;
    QStringList crashRecords;  // our own crash records' names, in listing order
    QStringList relaunchDates; // "yyyy-MM-dd HH:mm:ss Z" or ISO dates
    QString machineIdHash;
    QString statisticsLine;
    QString includesFolder;
    QMap<QString, QStringList> assignments;  // application → set names
    QString processResolution;
    QString nonStandardSettings;
    QString appSettingsOverrides;
    QString tapStatus;
    QStringList statusChanges;
    QString disabledSummary;
    QStringList keyboardChanges;
    QStringList scriptPaths;
    QMap<QString, QString> languagePaths;  // perl, php, python, ... → path
    std::optional<QStringList> secureInputProcesses;  // nothing: detection failed
    QString secureInputSummary;
    QStringList relatedProcesses;
    QString processList;
    QList<KeyHistoryEntry> keyHistory;  // the recent attempts, newest first
    // The keystroke side's own history text (character classes and key
    // codes); key codes name the keys typed, so the report keeps only the
    // classes and the shape of the events.
    QString rawKeyHistory;
    QList<ExpansionRecord> expansions;  // the recent expansions, newest first
    QString coreInfo;
    QString deletedObjects;
};

// Executable names of related keyboard, text, clipboard, password, sync and
// input tools whose running copies the report names.
const QStringList& relatedToolNames();

// "L3 D2 S1 P1": runs of letters, digits, blanks, punctuation and other
// characters with their lengths; never the characters themselves.
QString characterClasses(const QString& text);
// The keystroke side's key history with every key code replaced by "#"
// ("+S38" becomes "+S#"); classes and marks stay.
QString sanitizedKeyHistory(const QString& history);
// "6.00h" below a day, "2.5d" from a day on.
QString durationText(double seconds);
// The relaunch line from the stored dates.
QString relaunchLine(const QStringList& dates);
// The application-specific identifier of a machine id: a keyed hash, so the
// same machine gives the same id to this application only.
QString machineIdHash(const QByteArray& machineId);

QString techInfoLine(const Facts& facts);
QString buildDiagnosticReport(const Facts& facts);

// The facts of this machine and this running application, from Linux
// sources (os-release, DMI, uname, our own crash records, PATH) and the
// application's state; what the caller hands in fills the rest.
Facts collectDiagnosticFacts(Facts base);

// The report of the running application: its facts gathered now (sets,
// assignments, settings, histories, processes, the core's state, and what
// the live facts below add). For the problem-report form and the about sheet.
QString currentDiagnosticReport();

// What only the running program's keystroke side knows (the usage
// statistics line, the capture's status, the summaries of disabled and
// secure-input periods, the recent key events and expansion attempts),
// filled in when a report is made; the program sets
// it once it is composed. Empty: those lines stay empty.
void setLiveFacts(std::function<void(Facts&)> fill);

// Records the current keyboard layout now and after every change into the
// shared histories (once per process).
void watchKeyboardLayouts();

// The status and keyboard-layout histories the report shows: the 50 and 20
// newest lines, newest first.
class Histories {
  public:
    // The application's own histories.
    static Histories& shared();
    void recordStatusChange(const QDateTime& when, const QString& text);
    void recordKeyboard(const QDateTime& when, const QString& layoutName);
    const QStringList& statusChanges() const { return statusChanges_; }
    const QStringList& keyboardChanges() const { return keyboardChanges_; }

  private:
    QStringList statusChanges_;
    QStringList keyboardChanges_;
    QString previousKeyboard_;
    bool keyboardRecorded_ = false;
};

}  // namespace editor::sheets::diagnostics
