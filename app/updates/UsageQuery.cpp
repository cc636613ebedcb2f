#include "updates/UsageQuery.h"

#include <QDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/LWDefaults.h"
#include "foundation/QMPaths.h"
#include "model/setlist/RuleUsage.h"
#include "updates/UpdateSettings.h"

namespace updates {

namespace {

struct Figures {
    std::int64_t ns = 0, rs = 0, na = 0, ra = 0, ss = 0, ps = 0, sa = 0, pa = 0;
    std::int64_t pe = 0, re = 0, ie = 0, he = 0;
    std::int64_t tc = 0, te = 0, as = 0, st = 0, le = 0;
    std::int64_t fc = 0, mc = 0, ls = 0, es = 0, ds = 0, xc = 0;
};

Figures collect(UsageSource& source, LWDefaults& defaults) {
    Figures f;
    for (const SetFigures& set : source.sets()) {
        (set.regexSet ? f.rs : f.ns) += 1;
        if (!set.subscribed) {
            (set.regexSet ? f.ra : f.na) += set.ruleCount;
        } else {
            f.ss += 1;
            f.sa += set.ruleCount;
        }
        if (set.published) {
            f.ps += 1;
            f.pa += set.ruleCount;
        }
        (set.enabled ? f.es : f.ds) += 1;
        f.xc += set.containsCorrections ? 1 : 0;
        f.ls = std::max(f.ls, set.ruleCount);
        for (const RuleFigures& rule : set.rules) {
            if (rule.expansionType == 0) {
                (rule.isHTML ? f.he : f.pe) += 1;
            } else if (rule.expansionType == 2) {
                f.re += 1;
            } else if (rule.expansionType == 1) {
                f.ie += 1;
            }
            if (rule.expansionString.contains(QLatin1String("{{?"))) {
                f.fc += 1;
            }
            if (rule.expansionString.contains(QLatin1String("{{"))) {
                f.mc += 1;
            }
            if (rule.lastExpansionSeconds) {
                f.le = std::max(f.le, *rule.lastExpansionSeconds);
            }
        }
    }
    // The counters are 64-bit and kept as text; RuleUsage reads them (also
    // the wrapped 32-bit values of older versions).
    const auto counter = [&defaults](const QString& key) {
        return std::int64_t(std::min<std::uint64_t>(RuleUsage::counterValue(defaults, key),
                                                     std::uint64_t(std::numeric_limits<std::int64_t>::max() / 4)));
    };
    f.tc = counter(keys::correctionCount);
    f.te = counter(keys::expansionCount);
    const std::int64_t saved =
        counter(keys::expansionOutput) - counter(keys::expansionInput) + counter(keys::correctionOutput);
    f.as = (f.te + f.tc) != 0 ? saved / (f.te + f.tc) : 0;
    const double kpm = source.keystrokesPerMinute();
    f.st = kpm > 0 ? std::int64_t(std::trunc(double(saved) / kpm * 60.0)) : 0;
    return f;
}

QString osReleaseValue(const QString& text, const QString& key) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(key + QLatin1Char('='))) {
            continue;
        }
        QString value = trimmed.mid(key.size() + 1);
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace

QString operatingSystemName(const QString& osReleaseText) {
    const QString pretty = osReleaseValue(osReleaseText, QStringLiteral("PRETTY_NAME"));
    if (!pretty.isEmpty()) {
        return pretty;
    }
    return (osReleaseValue(osReleaseText, QStringLiteral("NAME")) + QLatin1Char(' ') +
            osReleaseValue(osReleaseText, QStringLiteral("VERSION_ID")))
        .trimmed();
}

QString statisticsURLParameter(UsageSource& source, LWDefaults& defaults,
                               const UsageFacts& facts) {
    const Figures f = collect(source, defaults);
    const auto [aa, da] = source.assignmentCounts();
    const QString pr = defaults.boolForKey(keys::disableFocusedProcess) ? QStringLiteral("front")
                       : source.setAssignmentsInUse()                  ? QStringLiteral("focused")
                                                                       : QStringLiteral("front");
    const auto number = [](std::int64_t value) { return QString::number(value); };
    const std::vector<std::pair<const char*, QString>> items = {
        {"ns", number(f.ns)},
        {"rs", number(f.rs)},
        {"na", number(f.na)},
        {"ra", number(f.ra)},
        {"ss", number(f.ss)},
        {"ps", number(f.ps)},
        {"sa", number(f.sa)},
        {"pa", number(f.pa)},
        {"pe", number(f.pe)},
        {"re", number(f.re)},
        {"ie", number(f.ie)},
        {"he", number(f.he)},
        {"tc", number(f.tc)},
        {"te", number(f.te)},
        {"as", number(f.as)},
        {"st", number(f.st)},
        {"le", number(f.le)},
        {"cr", number(facts.crashes)},
        {"cu", number(defaults.integerForKey(keys::updateInterval))},
        {"cb", number(defaults.boolForKey(keys::checkForBetaVersions) ? 1 : 0)},
        {"os", operatingSystemName(facts.osRelease)},
        {"ic", number(source.iCloudSyncEnabled() ? 1 : 0)},
        {"cp", number(source.customSyncedPathSet() ? 1 : 0)},
        {"sl", facts.language},
        {"uq", QString()},
        {"fc", number(f.fc)},
        {"mc", number(f.mc)},
        {"aa", number(aa)},
        {"da", number(da)},
        {"kpm", number(std::int64_t(std::trunc(std::max(0.0, source.keystrokesPerMinute()))))},
        {"ls", number(f.ls)},
        {"up", number(source.hoursSinceLaunch())},
        {"age", number(source.daysSinceSupportFolderCreated())},
        {"qs", number(defaults.integerForKey(keys::quickSearchCount))},
        {"es", number(f.es)},
        {"ds", number(f.ds)},
        {"xc", number(f.xc)},
        {"pr", pr},
    };
    QStringList parts;
    parts.reserve(qsizetype(items.size()));
    for (const auto& [name, value] : items) {
        parts.append(QLatin1String(name) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    return parts.join(QLatin1Char('&'));
}

QString crashReportFolder() {
    return QMPaths::stateDirectory() + QStringLiteral("/crashes");
}

std::int64_t numberOfCrashes(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists()) {
        return 0;
    }
    return dir.entryList({QStringLiteral("Quillmate_*")},
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

void addStatisticsToCrashReportTransaction(PerformanceTransaction& transaction,
                                           UsageSource& source, LWDefaults& defaults,
                                           bool includesFolderInCloudStorage) {
    const Figures f = collect(source, defaults);
    transaction.measurements.insert(transaction.measurements.end(),
                                    {{QStringLiteral("normalSetsCount"), f.ns},
                                     {QStringLiteral("regexSetsCount"), f.rs},
                                     {QStringLiteral("normalSetsAbbreviationCount"), f.na},
                                     {QStringLiteral("regexSetsAbbreviationCount"), f.ra},
                                     {QStringLiteral("subscribedSetsAbbreviationCount"), f.sa},
                                     {QStringLiteral("publishedSetsAbbreviationCount"), f.pa},
                                     {QStringLiteral("allCorrections"), f.tc},
                                     {QStringLiteral("allExpansions"), f.te},
                                     {QStringLiteral("averageSaving"), f.as},
                                     {QStringLiteral("savedTimeInSeconds"), f.st}});
    transaction.tags.emplace_back(QStringLiteral("usingCloudStorage"),
                                  includesFolderInCloudStorage ? QStringLiteral("true")
                                                               : QStringLiteral("false"));
    transaction.tags.emplace_back(
        QStringLiteral("expansionDistribution"),
        QStringLiteral("plain: %1, rich: %2, image: %3, html: %4")
            .arg(f.pe)
            .arg(f.re)
            .arg(f.ie)
            .arg(f.he));
}

}  // namespace updates
