#pragma once
// What the expander remembers of its work: the last ten expansion attempts
// with their context (for problem reports), the timing trace of the output
// steps, the rules expanded most recently (for quick search and the rule
// list), the texts that triggered them (for scripts, in memory only), and
// the expansion log.
//
// Typed text never reaches a log or a report: the key history holds key
// codes and character classes, history entries name rules, not what was
// typed. The expansion log's "EXP" line with the buffer and the expansion
// text is written only while the user turned on the debug option
// `logExpansionText` and the expansion log folder exists, and then only to
// that log's file, which only the user can read; otherwise the general log
// gets the same line with lengths and the rule's identity instead.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "platform/Clock.h"

class Abbreviation;
class LWLogFile;

namespace keystroke {

class AbbreviationMatcher;
struct FrontApplicationFacts;

class ExpansionHistory {
  public:
    static constexpr qsizetype kHistoryEntries = 10;
    static constexpr qsizetype kRecentRules = 100;
    static constexpr qsizetype kNotFound = std::numeric_limits<qsizetype>::max();
    static constexpr const char* kExpansionTextOption = "logExpansionText";

    ExpansionHistory(const AbbreviationMatcher& matcher, const platform::Clock& clock);
    ~ExpansionHistory();

    // --- History ------------------------------------------------------------
    // An attempt, newest first; with a rule the entry carries the rule, its
    // set, the key history, the special context and the options.
    void recordExpansionHistory(const QString& text, const Abbreviation* rule,
                                const QVariantMap& context = {}, const QVariantMap& options = {});
    void recordBlockedExpansion(const QString& text, const QString& reason,
                                const QString& applicationName);
    void addToLastExpansionHistoryItem(const QString& text);
    QString expansionHistoryString() const;
    const QStringList& entries() const { return history_; }

    // --- Attempts, as a problem report tells them ------------------------------
    // The last ten attempts, newest first. The matched text stays in memory:
    // a report shows only its character classes and length.
    struct Attempt {
        QDateTime when;
        QString outcome;  // "expanded", "expansion cancelled (...)"
        QString ruleId;   // the rule's UUID
        QString matched;
        qsizetype expandedLength = -1;  // -1: nothing was expanded
    };
    void recordAttempt(Attempt attempt);
    const QList<Attempt>& attempts() const { return attempts_; }

    // --- Trace ----------------------------------------------------------------
    // Ends the running step and starts the next; "done" ends the trace and
    // adds it to the newest history entry.
    void traceExpansion(const QString& step);

    // --- Recent rules ------------------------------------------------------------
    void addToRecentAbbreviations(const std::shared_ptr<Abbreviation>& rule);
    // The same with the text the rule matched when it was decided: an
    // expansion that cancels ({X}) or pauses ({X>}) empties the typing buffer,
    // from which the rule would read it, before it is recorded.
    void addToRecentAbbreviations(const std::shared_ptr<Abbreviation>& rule, const QString& matched);
    qsizetype indexOfAbbreviationInMostRecent(const Abbreviation* rule, qsizetype n) const;
    const QList<std::shared_ptr<Abbreviation>>& recentAbbreviations() const { return recent_; }
    QString recentAbbreviationsAsHistoryString() const;

    // --- Logs ----------------------------------------------------------------------
    // The expansion log (a file of its own; disabled while its folder is missing).
    void setLogFile(std::unique_ptr<LWLogFile> file);
    // The log of the folder "Quillmate Expansions" in the state folder,
    // which is never created for the user: no folder, no log.
    void openExpansionLog();
    LWLogFile* logFile() const { return logFile_.get(); }
    // Writes the header lines of a new expansion log.
    void writeLogHeader(double keystrokesPerMinute, qsizetype ruleCount, qsizetype setCount);
    // One line per expansion.
    void logExpansion(const Abbreviation& rule, const QString& buffer,
                      const FrontApplicationFacts& front);
    void logKeyHistory();
    // The held modifiers (event flags), written to the expansion log.
    void logPressedModifiers(std::uint64_t flags);
    // "%uF%.3f/%.3f": cached patterns, estimated milliseconds of one pass
    // over all, the longest search; empty before the first search.
    QString regexStatString() const;

  private:
    QString now() const;

    const AbbreviationMatcher& matcher_;
    const platform::Clock& clock_;
    QStringList history_;
    QList<Attempt> attempts_;
    QList<std::shared_ptr<Abbreviation>> recent_;
    QStringList recentInputs_;
    std::optional<QString> trace_;
    std::optional<QString> currentAction_;
    platform::Clock::Monotonic currentStart_{};
    std::optional<platform::Clock::Monotonic> modifierStart_;
    std::unique_ptr<LWLogFile> logFile_;
    QString lastLoggedApplication_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace keystroke
