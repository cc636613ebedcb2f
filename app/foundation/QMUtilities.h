#pragma once
// Application-specific utilities, class operations only: the identifier of
// this installation, word characters, the visible space of abbreviations, the
// text between quotation marks, text views without undo, time-zone names and
// UTC offsets for date markers, the sound cache after a wake, the class of
// the current keyboard input source, the class of the application that holds
// secure keyboard input, and the support switches (settings report,
// exception traces).
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include <unicode/uniset.h>

class LWDefaults;
class LWProcess;
class QTextEdit;
class QUndoStack;
class QTextDocument;

class QMUtilities {
  public:
    QMUtilities() = delete;

    // --- Identity ---------------------------------------------------------
    // The settings key of the installation id.
    static const QString installationIDKey;  // "installationID"
    // A random identifier made once for this installation and kept in the
    // settings. Set identifiers are built from it, and sets travel to other
    // people: so it carries no login name, host name or hardware serial.
    static QString computerUserID();
    // The same against a given store, without the process-wide cache.
    static QString computerUserIDFrom(LWDefaults& defaults);

    // --- Characters -------------------------------------------------------
    // Letters and digits plus the characters of the setting "wordCharacters"
    // (read once per process).
    static const icu::UnicodeSet& wordCharacterSet();
    static icu::UnicodeSet wordCharacterSetWith(const QString& extraCharacters);

    static constexpr char16_t visibleSpaceCharacter = 0x02FD;  // ˽
    static QString visibleSpace();
    static QString stringWithVisibleSpaces(const QString& text);
    static QString stringWithoutVisibleSpaces(const QString& text);

    // The text between a leading and a trailing quotation mark (any of " « »
    // “ ” „, not necessarily a pair), one no-break space inside guillemets
    // removed; nothing when the text is not quoted or the content is empty.
    static std::optional<QString> stringInsideQuotes(const QString& text);

    // --- Text views -------------------------------------------------------
    // Removes the object replacement characters of embedded objects (images)
    // from an editable view's text.
    static void removeAttachments(QTextEdit* view);
    // Runs the operation with undo recording of the document switched off;
    // the document's history is kept. Without a document the operation just
    // runs.
    static void performWithoutUndoRegistration(QTextDocument* document,
                                               const std::function<void()>& operation);
    // Empties the view and resets its typing format, without an undo step.
    static void clearTextView(QTextEdit* view);

    // --- Time zones -------------------------------------------------------
    // Once per process: logs for every zone name the library knows whether
    // the zone folder holds a file for it. Diagnostics only.
    static void checkTimeZones();
    // The zone's abbreviation valid at that date ("CET", "CEST", "IST",
    // "+0530"), from the system's zone files, read in-process. A date without
    // a zone of its own uses the local zone. Repeated questions for the same
    // zone within 15 minutes answer the last name without looking again.
    static QString timeZoneNameForDate(const QDateTime& date);
    static QString timeZoneName();
    // The abbreviation without any cache; empty when the zone is unknown.
    static QString timeZoneAbbreviation(const QTimeZone& zone, const QDateTime& date);
    // How many times the zone files were asked (for tests of the cache).
    static std::uint64_t timeZoneLookupCount();

    // The zone's offset from UTC at the date: "+5h30m" / "-3h" / "+0h",
    // "+05:30" / "-03:00" / "+00:00", 5.5 / -3 / 0.
    static QString timeZoneUTCOffsetForDateAsString(const QDateTime& date);
    static QString timeZoneUTCOffsetForDateAsHoursAndMinutes(const QDateTime& date);
    static double timeZoneUTCOffsetForDateAsFloat(const QDateTime& date);
    static QString timeZoneUTCOffsetAsString();
    static QString timeZoneUTCOffsetAsHoursAndMinutes();
    static double timeZoneUTCOffsetAsFloat();
    // The same from an offset in seconds.
    static QString utcOffsetAsString(int seconds);
    static QString utcOffsetAsHoursAndMinutes(int seconds);
    static double utcOffsetAsFloat(int seconds);

    // --- Wake from sleep --------------------------------------------------
    // Once per process: empties the sound cache whenever the machine wakes
    // (the login manager's PrepareForSleep(false) on the system bus).
    static void registerWakeNotification();
    static void wakeUpFromSleep();

    // --- Keyboard input sources ---------------------------------------------
    struct KeyboardSource {
        QString name;              // the input source's name
        bool isInputMode = false;  // a mode of an input method, not a layout
    };
    // Where the current keyboard input source comes from. The keyboard
    // layout model of the keystroke side installs it when it starts (the XKB
    // group's name, and whether an input method such as IBus or Fcitx is
    // composing). Until then no source is known: keyboardIsInList answers
    // false and keyboardInputMode 0, so the input source never holds
    // expansion back and nothing is claimed about a source it has not seen.
    static void setKeyboardSourceHook(std::function<std::optional<KeyboardSource>()> hook);
    // Whether a list entry matches a source name: equal, "*X*" contains X,
    // "*X" ends with X, "X*" begins with X.
    static bool sourceNameMatchesEntry(const QString& name, const QString& entry);
    // Whether the current source is in the per-application settings list of
    // that key ("safeInputSources", "unsafeInputSources").
    static bool keyboardIsInList(const QString& key);
    // 0: a layout not listed as unsafe; 1: an input method listed as safe;
    // 2: any other input method, or a layout listed as unsafe.
    static int keyboardInputMode();
    static bool allowAllInputModes();

    // --- Secure keyboard input ----------------------------------------------
    enum SecureInputCategory : int {
        SecureInputGeneric = 0,
        SecureInputBrowser = 1,
        SecureInputLoginWindow = 2,
        SecureInputTerminal = 3,
        SecureInputPasswordManager = 4,
        SecureInputSystemAuthentication = 5,
        SecureInputExited = 6,
    };
    // Window class (compared without regard to case) to category.
    static const std::map<QString, int>& secureInputCategoryTable();
    // The category of the process that holds secure input; its name goes to
    // displayName (when given) first. A null process is generic.
    static int secureInputCategoryForProcess(LWProcess* process, QString* displayName);
    // The same from the process's facts.
    static int secureInputCategoryFor(const QString& windowClass, const QString& name,
                                      bool stillRunning, QString* displayName);
    // The localisation key of the text that tells where a terminal turns its
    // secure keyboard off; nothing for other applications.
    static std::optional<QString> secureInputTerminalMenuKeyForProcess(LWProcess* process);
    static std::optional<QString> secureInputTerminalMenuKeyForClass(const QString& windowClass);
    static QString secureInputCategoryTag(int category);

    // --- Support ------------------------------------------------------------
    // One line "  key: value\n" per setting of the report table whose value
    // differs from its standard.
    static QString nonStandardSettings();
    static QString nonStandardSettingsFrom(LWDefaults& defaults);
    // The standard values ("-NONE-": no value at all is standard).
    static const std::map<QString, QString>& standardSettingValues();
    // Whether exception handlers log the call stack: the setting "excTrace".
    static bool logExceptionTrace();
};
