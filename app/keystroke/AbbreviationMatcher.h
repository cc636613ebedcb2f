#pragma once
// The matcher: for the application in front, a cache of the rules of the
// sets active there, and the searches that find the rule whose abbreviation
// the typed text ends with (literal rules by suffix hash first, then
// regular-expression rules in set order).
//
// The candidates are collected on the main thread (overlap statuses and set
// flags are main-thread state), and the index over them is built on a worker
// thread as soon as the sets change, so that it is usually ready before the
// next keystroke needs it. A search never depends on that work, though: when
// no finished index answers for the current sets, the search builds one on
// its own thread first. (Answering nothing until a background build was
// adopted let a large base go without expansions for good whenever the sets
// changed again before each build was taken up.) A few recently used indexes
// are kept, so switching back and forth between applications finds its
// index at once.
//
// The key history lives here too. It reaches logs and problem reports, so it
// holds key codes, character classes and reasons, never a typed character.
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "keystroke/ExpansionDecision.h"
#include "model/Abbreviation.h"

class RuleMatchIndex;

namespace keystroke {

class ActiveRuleSource;

class AbbreviationMatcher {
  public:
    static constexpr qsizetype kKeyHistoryLimit = 500;
    static constexpr qsizetype kKeyHistoryKept = 490;
    static constexpr std::size_t kKeptIndexes = 4;

    explicit AbbreviationMatcher(ActiveRuleSource& source);
    ~AbbreviationMatcher();
    AbbreviationMatcher(const AbbreviationMatcher&) = delete;
    AbbreviationMatcher& operator=(const AbbreviationMatcher&) = delete;

    // --- Cache -----------------------------------------------------------------
    // Makes the cache valid for the application in front (`own`: this
    // application's own windows, where nothing expands). Cheap when nothing
    // changed; otherwise it collects the candidates and starts the build.
    void checkAbbreviations(const FrontApplicationFacts& front, bool own = false);
    // Forgets every cached index: the next check collects again.
    void flushAbbreviations();
    // The sets the cache was collected from (empty for our own windows).
    QList<AbbreviationSet*> activeSets() const { return cachedActiveSets_; }
    // Whether the index for the current application is in place.
    bool isReady();
    // Waits for a build under way (tests, benchmarks, the by-name command).
    void waitUntilReady();
    // Builds run on the calling thread when false (tests of the order).
    void setBuildsInBackground(bool background) { background_ = background; }
    // Runs on a background build's thread before it starts (tests hold
    // background builds with it); null: none.
    void setBackgroundBuildGate(std::function<void()> gate) { backgroundGate_ = std::move(gate); }
    qsizetype literalCount() const;
    qsizetype regexCount() const;
    std::uint64_t buildCount() const { return buildCount_; }
    // How many indexes were built, on any thread (a build taken over by a
    // search counts once).
    std::uint64_t indexBuildCount() const { return indexBuilds_->load(); }

    // --- Searches ----------------------------------------------------------------
    // The literal rule whose abbreviation ends the text.
    AbbreviationPtr findAbbreviationInActiveSets(const QString& text);
    // The first regular-expression rule matching the text (no statistics, no chaining).
    AbbreviationPtr findRegexAbbreviationMatchingString(const QString& text);
    // The rule matching the end of the typing buffer's text: a literal rule,
    // else a regular-expression rule over the text since the last Tab, Enter
    // or Return (and since the last expansion unless it chains with it).
    // Removes the expansion mark from the buffer when a chaining rule matched
    // (the flag is set; the caller removes it).
    AbbreviationPtr matchingAbbreviationInBuffer(const QString& buffer,
                                                 bool* removeExpansionMarker = nullptr);

    // --- Modifier buffer strings -------------------------------------------------
    // "clear" or "char" (the default) for "control", "option", "shift",
    // "command", "space", read from the settings "<name>Magic".
    static QString modifierBehavior(const QString& name);
    static char16_t modifierCharacter(const QString& name);
    static QString modifierBufferString(const QString& name);
    static QStringList activeModifierBufferStrings();
    static QString removeModifierStringsFromString(const QString& text);

    // --- Key history ---------------------------------------------------------------
    const QString& keyHistory() const { return keyHistory_; }
    void setKeyHistory(const QString& history) { keyHistory_ = history; }
    void appendKeyHistory(const QString& entry);
    void appendKeyHistory(QLatin1StringView entry);
    // "+" or "-", the modifier prefix and the key code, without temporaries
    // (every key event writes one).
    void appendKeyEvent(bool down, QLatin1StringView modifierPrefix, int keyCode);
    void trimKeyHistory();
    void truncateKeyHistory();
    // The history as reports show it: at most kKeyHistoryLimit characters.
    QString keyHistoryForReport() const {
        return keyHistory_.size() > kKeyHistoryLimit
                   ? QStringLiteral("..") + keyHistory_.right(kKeyHistoryKept)
                   : keyHistory_;
    }

    // --- Regular-expression statistics ----------------------------------------------
    std::uint64_t regexStatFinalCount() const { return regexStatFinalCount_; }
    std::uint64_t regexStatMatchCount() const { return regexStatMatchCount_; }
    double regexStatTotalTime() const { return regexStatTotalTime_; }
    double regexStatMaxTime() const { return regexStatMaxTime_; }

  private:
    struct Built {
        struct SetSnapshot {
            AbbreviationSet* set = nullptr;
            bool included = false;  // active here and enabled
            bool regex = false;
            QList<AbbreviationPtr> rules;
        };
        struct Conditional {
            AbbreviationPtr rule;
            QList<AbbreviationSet*> collectedBefore;
        };
        QList<AbbreviationSet*> sets;
        std::shared_ptr<const RuleMatchIndex> index;
        QList<AbbreviationPtr> regexRules;    // in set order
        QList<AbbreviationPtr> literalRules;  // emptied once the index is adopted
        QList<SetSnapshot> snapshots;         // emptied by the collection
        QList<Conditional> conditional;
        qsizetype ruleCountHint = 0;
        // Taken by whichever thread does the build's work first: its own
        // worker, or a search that needs the index before the worker began.
        std::atomic<bool> claimed = false;
        bool collectFirst = true;
    };
    // The sets as they are now (main thread): cheap, whatever their size.
    std::shared_ptr<Built> snapshot(const QList<AbbreviationSet*>& activeSets);
    // The candidates of the snapshot (any thread).
    static void collect(Built& built);
    void startBuild(const std::shared_ptr<Built>& built, bool collectFirst);
    void takeFinishedBuild();
    // Adds the conditional rules that stay candidates (main thread); true
    // when any did.
    static bool keepConditionalRules(Built& built);
    void adopt(const std::shared_ptr<Built>& built);
    // The index for the cached sets, built on this thread.
    void buildNow();
    // Makes the build under way for the cached sets answer: waits for it when
    // its worker is at it, does its work here when the worker has not begun.
    void finishPendingBuild();
    static void buildIndex(Built& built, std::atomic<std::uint64_t>& counter);
    const Built* current();

    ActiveRuleSource& source_;
    bool background_ = true;
    std::function<void()> backgroundGate_;
    std::uint64_t generation_ = 0;
    std::uint64_t buildCount_ = 0;
    // The application the cache answers for.
    std::optional<FrontApplicationFacts> cachedProcess_;
    bool cachedOwn_ = false;
    QList<AbbreviationSet*> cachedActiveSets_;
    std::shared_ptr<Built> cached_;
    std::deque<std::shared_ptr<Built>> kept_;  // most recent first
    // The build under way, for the sets in pendingSets_.
    std::future<std::shared_ptr<Built>> pending_;
    std::shared_ptr<Built> pendingBuilt_;
    std::shared_ptr<std::atomic<std::uint64_t>> indexBuilds_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    QList<AbbreviationSet*> pendingSets_;
    std::uint64_t pendingGeneration_ = 0;

    QString keyHistory_;
    std::uint64_t regexStatFinalCount_ = 0;
    std::uint64_t regexStatMatchCount_ = 0;
    double regexStatTotalTime_ = 0;
    double regexStatMaxTime_ = 0;
};

}  // namespace keystroke
