#include "keystroke/ExpansionHistory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QTimer>


#include <chrono>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/LWLogFile.h"
#include "foundation/LWLogRedaction.h"
#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ExpansionDecision.h"
#include "keystroke/KeystrokeLog.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace keystroke {

namespace {

QString describe(const QVariantMap& map) {
    if (map.isEmpty())
        return QStringLiteral("{}");
    // Values may come from settings: keep secret-looking ones out.
    QStringList lines;
    for (auto it = map.begin(); it != map.end(); ++it)
        lines.append(QStringLiteral("  %1 = %2").arg(it.key(), LWLogRedaction::redactedSettingValue(it.key(), it.value())));
    return QStringLiteral("{\n%1\n}").arg(lines.join(QLatin1Char('\n')));
}

}  // namespace

ExpansionHistory::ExpansionHistory(const AbbreviationMatcher& matcher, const platform::Clock& clock)
    : matcher_(matcher), clock_(clock) {}

ExpansionHistory::~ExpansionHistory() {
    *alive_ = false;
}

QString ExpansionHistory::now() const {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        clock_.wallNow().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since.count()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void ExpansionHistory::recordExpansionHistory(const QString& text, const Abbreviation* rule,
                                              const QVariantMap& context,
                                              const QVariantMap& options) {
    QString entry;
    if (rule) {
        const AbbreviationSet* set = rule->containingSet();
        QVariantMap settings;
        if (const std::shared_ptr<LWAppSettings> app = LWAppSettings::settingsForFrontApplication())
            settings = app->settings();
        entry = QStringLiteral("%1 \"%2\" [%3] in \"%4\", %5\nkeys:%6\ncontext: %7\n%8\noptions:%9\n")
                    .arg(text, rule->abbreviation(), rule->attributesDescription(),
                         set ? set->visibleName() : QString(), now(), matcher_.keyHistoryForReport(),
                         describe(context), describe(settings), describe(options));
    } else {
        entry = QStringLiteral("%1 -- %2\nkeys:%3\n").arg(text, now(), matcher_.keyHistoryForReport());
    }
    history_.prepend(entry);
    while (history_.size() > kHistoryEntries)
        history_.removeAt(kHistoryEntries);
}

void ExpansionHistory::recordAttempt(Attempt attempt) {
    attempts_.prepend(std::move(attempt));
    while (attempts_.size() > kHistoryEntries)
        attempts_.removeLast();
}

void ExpansionHistory::recordBlockedExpansion(const QString& text, const QString& reason,
                                              const QString& applicationName) {
    recordExpansionHistory(QStringLiteral("BLOCKED \"%1\" in \"%2\", %3 \u2014 reason: %4")
                               .arg(text, applicationName, now(), reason),
                           nullptr);
}

void ExpansionHistory::addToLastExpansionHistoryItem(const QString& text) {
    if (history_.isEmpty())
        return;
    QString& entry = history_.first();
    const QString added = text + QLatin1Char('\n');
    const qsizetype at = entry.indexOf(QStringLiteral("\ncontext:"));
    if (at >= 0) {
        entry.insert(at + 1, added);
    } else {
        entry.append(added);
    }
}

QString ExpansionHistory::expansionHistoryString() const {
    if (history_.isEmpty())
        return QStringLiteral("no expansions\n");
    const QString heading = history_.size() == 1
                                ? QStringLiteral("recent expansion")
                                : QStringLiteral("%1 recent expansions in reverse order").arg(history_.size());
    return QStringLiteral("%1:\n\n%2").arg(heading, history_.join(QLatin1Char('\n')));
}

void ExpansionHistory::traceExpansion(const QString& step) {
    log(-1, QStringLiteral("-* expansion trace: %1").arg(step));
    const platform::Clock::Monotonic at = clock_.now();
    if (currentAction_) {
        const double elapsed = std::chrono::duration<double>(at - currentStart_).count();
        if (trace_) {
            trace_->append(QStringLiteral(", "));
        } else {
            trace_ = QStringLiteral("timing[ms]: ");
        }
        trace_->append(QStringLiteral("%1: %2").arg(*currentAction_).arg(elapsed * 1000.0, 0, 'f', 1));
    }
    currentAction_.reset();
    if (step == QLatin1String("done")) {
        const QString trace = trace_.value_or(QString());
        addToLastExpansionHistoryItem(trace);
        log(-1, QStringLiteral("FINISHED: %1").arg(trace));
        trace_.reset();
    } else {
        currentAction_ = step;
        currentStart_ = at;
    }
}

void ExpansionHistory::addToRecentAbbreviations(const std::shared_ptr<Abbreviation>& rule) {
    if (rule)
        addToRecentAbbreviations(rule, rule->matchedPattern());
}

void ExpansionHistory::addToRecentAbbreviations(const std::shared_ptr<Abbreviation>& rule,
                                                const QString& matched) {
    if (!rule)
        return;
    if (!matched.isEmpty()) {
        // Kept in memory for scripts; never written anywhere.
        recentInputs_.append(matched);
        while (recentInputs_.size() > kRecentRules)
            recentInputs_.removeFirst();
    }
    log(-1, QStringLiteral("recent -- matching input of %1 units").arg(matched.size()));
    const qsizetype index = indexOfAbbreviationInMostRecent(rule.get(), kRecentRules);
    if (index == 0)
        return;
    if (index == kNotFound) {
        recent_.prepend(rule);
        while (recent_.size() > kRecentRules)
            recent_.removeLast();
        return;
    }
    recent_.prepend(rule);
    recent_.removeAt(index + 1);
}

qsizetype ExpansionHistory::indexOfAbbreviationInMostRecent(const Abbreviation* rule, qsizetype n) const {
    const qsizetype limit = std::min(n, recent_.size());
    for (qsizetype i = 0; i < limit; ++i) {
        if (recent_[i].get() == rule)
            return i;
    }
    return kNotFound;
}

QString ExpansionHistory::recentAbbreviationsAsHistoryString() const {
    return recentInputs_.join(QLatin1Char('\n'));
}

void ExpansionHistory::setLogFile(std::unique_ptr<LWLogFile> file) {
    logFile_ = std::move(file);
}

void ExpansionHistory::openExpansionLog() {
    setLogFile(LWLogFile::logFileWithLogFolderCreateFolder(QStringLiteral("Quillmate Expansions"), false));
}

void ExpansionHistory::writeLogHeader(double keystrokesPerMinute, qsizetype ruleCount,
                                      qsizetype setCount) {
    if (!logFile_ || !logFile_->isEnabled())
        return;
    logFile_->logString(QStringLiteral("Linux %1 (%2)").arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion()));
    logFile_->logString(QStringLiteral("user: %1").arg(qEnvironmentVariable("USER")));
    logFile_->logString(QStringLiteral("Quillmate %1").arg(QCoreApplication::applicationVersion()));
    logFile_->logString(LWDefaults::userDefaults().boolForKeyDefaultValue(QStringLiteral("QuickExpansion"), true)
                            ? QStringLiteral("Quick expansion enabled")
                            : QStringLiteral("Quick expansion disabled"));
    logFile_->logString(QStringLiteral("typing speed %1 keystrokes/min, %2 rules in %3 sets")
                            .arg(keystrokesPerMinute, 0, 'f', 1)
                            .arg(ruleCount)
                            .arg(setCount));
    logFile_->logString(QStringLiteral("\n%1").arg(describe(LWAppSettings::appSettingsDictionary())));
}

void ExpansionHistory::logExpansion(const Abbreviation& rule, const QString& buffer,
                                    const FrontApplicationFacts& front) {
    const qsizetype m = qsizetype(rule.lengthOfMatch());
    const QString matched = rule.matchedPattern();
    const QString caseMeaning = rule.caseMeaningString();
    const QString caseLetter = caseMeaning.isEmpty() ? QString() : caseMeaning.left(1).toUpper();
    const QString whole = rule.wholeWord() ? QStringLiteral("W") : QString();
    const QString expansion = rule.expansionString();
    const bool fileOpen = logFile_ && logFile_->isEnabled();
    if (fileOpen && front.applicationName() != lastLoggedApplication_) {
        lastLoggedApplication_ = front.applicationName();
        logFile_->logString(QStringLiteral("\nAPP %1 (pid %2, '%3')")
                                .arg(front.applicationName())
                                .arg(front.pid)
                                .arg(front.instanceName));
    }
    const bool withText =
        fileOpen && LWDefaults::userDefaults().boolForKey(QString::fromLatin1(kExpansionTextOption));
    if (withText) {
        const QString tail = buffer.size() > m + 5 ? buffer.right(m + 5) : buffer;
        logFile_->logString(QStringLiteral("\nEXP \"...%1\"(%2/m%3): \"%4\"(%5-%6%7) => \"%8\"(%9)")
                                .arg(tail)
                                .arg(matched.size())
                                .arg(m)
                                .arg(rule.abbreviation())
                                .arg(rule.abbreviation().size())
                                .arg(caseLetter, whole, expansion)
                                .arg(expansion.size()));
    } else {
        const QString line = QStringLiteral("EXP (%1/m%2): rule %3 (%4-%5%6) => (%7)")
                                 .arg(matched.size())
                                 .arg(m)
                                 .arg(rule.uuid())
                                 .arg(rule.abbreviation().size())
                                 .arg(caseLetter, whole)
                                 .arg(expansion.size());
        if (fileOpen) {
            logFile_->logString(QLatin1Char('\n') + line);
        } else {
            log(-1, line);
        }
    }
    // The key history follows a moment later; the history may be gone by then.
    QTimer::singleShot(100, [this, alive = alive_] {
        if (*alive) {
            logKeyHistory();
        }
    });
}

void ExpansionHistory::logKeyHistory() {
    const QString keys = matcher_.keyHistoryForReport();
    if (keys.isEmpty())
        return;
    if (logFile_ && logFile_->isEnabled()) {
        logFile_->logString(QStringLiteral("KEYS: %1").arg(keys));
    } else {
        log(-1, QStringLiteral("KEYS: %1").arg(keys));
    }
}

void ExpansionHistory::logPressedModifiers(std::uint64_t flags) {
    if (!logFile_ || !logFile_->isEnabled())
        return;
    const platform::Clock::Monotonic at = clock_.now();
    if (!modifierStart_)
        modifierStart_ = at;
    const double elapsed = std::chrono::duration<double>(at - *modifierStart_).count();
    QString names;
    if ((flags & 0x9F0000) == 0)
        names = QStringLiteral(" NONE");
    const std::pair<std::uint64_t, const char*> known[] = {
        {0x10000, " alpha"}, {0x20000, " shift"}, {0x40000, " ctrl"},
        {0x80000, " alt"},   {0x100000, " cmd"},  {0x800000, " fn"}};
    for (const auto& [flag, name] : known) {
        if (flags & flag)
            names += QLatin1String(name);
    }
    logFile_->logString(QStringLiteral("MOD(%1):%2").arg(elapsed, 0, 'f', 1).arg(names));
    if ((flags & 0x9F0000) == 0 || elapsed > 10.0)
        modifierStart_.reset();
}

QString ExpansionHistory::regexStatString() const {
    if (matcher_.regexStatMatchCount() == 0)
        return {};
    const double perRule = matcher_.regexStatTotalTime() / double(matcher_.regexStatMatchCount());
    return QStringLiteral("%1F%2/%3")
        .arg(matcher_.regexStatFinalCount())
        .arg(double(matcher_.regexStatFinalCount()) * perRule * 1000.0, 0, 'f', 3)
        .arg(matcher_.regexStatMaxTime() * 1000.0, 0, 'f', 3);
}

}  // namespace keystroke
