#include "windows/statistics/TabFigures.h"

#include <algorithm>
#include <cmath>

#include "windows/statistics/StatisticsTexts.h"

namespace statistics {

SplitBar splitBar(double firstShare) {
    SplitBar bar;
    bar.firstPercent = std::llround(firstShare * 100);
    bar.secondPercent = 100 - bar.firstPercent;
    bar.firstVisible = bar.firstPercent >= 1;
    bar.secondVisible = bar.secondPercent >= 1;
    bar.firstWidth = std::max(0.0, firstShare);
    bar.secondWidth = std::max(0.0, 1 - firstShare);
    bar.firstRoundedTrailing = bar.secondPercent == 0;
    bar.secondRoundedLeading = bar.firstPercent == 0;
    return bar;
}

double expansionSavingsShare(const QuillmateStats& stats) {
    const double eS = std::max(0.0, expSaved(stats));
    const double cS = stats.corrOutput > 0 ? double(stats.corrOutput) : 0.0;
    return eS + cS <= 0 ? 0.5 : eS / (eS + cS);
}

std::int64_t expansionPercent(const QuillmateStats& stats) {
    return std::llround(expansionSavingsShare(stats) * 100);
}

QList<Chip> heroChips(const QuillmateStats& stats) {
    QList<Chip> chips;
    if (const std::int64_t c = coffeeBreaks(stats); c != 0) {
        chips.append({QStringLiteral("cup"),
                      c == 1 ? QStringLiteral("stats.hero.coffeeBreak") : QStringLiteral("stats.hero.coffeeBreaks"), c});
    }
    if (const std::int64_t w = shortWalks(stats); w != 0) {
        chips.append({QStringLiteral("walk"),
                      w == 1 ? QStringLiteral("stats.hero.shortWalk") : QStringLiteral("stats.hero.shortWalks"), w});
    }
    return chips;
}

QList<AbbrRowStat> sortedExpansions(const QList<AbbrRowStat>& rows, bool sortByUses) {
    QList<AbbrRowStat> sorted = rows;
    if (sortByUses) {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const AbbrRowStat& a, const AbbrRowStat& b) { return a.useCount > b.useCount; });
    } else {
        std::stable_sort(sorted.begin(), sorted.end(), [](const AbbrRowStat& a, const AbbrRowStat& b) {
            return a.lengthRatio() > b.lengthRatio();
        });
    }
    return sorted;
}

std::int64_t barScale(const QList<AbbrRowStat>& sorted) {
    return sorted.isEmpty() ? 1 : sorted.first().useCount;
}

std::int64_t efficiencyGain(const QList<AbbrRowStat>& rows) {
    if (rows.isEmpty()) {
        return 0;
    }
    double input = 0;
    double output = 0;
    for (const AbbrRowStat& row : rows) {
        input += double(row.inputLength);
        output += double(row.outputLength);
    }
    const double n = double(rows.size());
    return std::int64_t(std::trunc((1 - (input / n) / std::max(1.0, output / n)) * 100));
}

std::int64_t fewerPercent(const QuillmateStats& stats) {
    const std::int64_t output = std::max<std::int64_t>(1, stats.expOutput);
    return std::int64_t(std::trunc((1 - double(stats.expInput) / double(output)) * 100));
}

RatioColor ratioColor(double ratio) {
    if (ratio > 4) {
        return RatioColor::blue;
    }
    return ratio > 2 ? RatioColor::petrol : RatioColor::orange;
}

QString ratioText(double ratio) {
    return QString::asprintf("%.1f:1", ratio);
}

CorrectionFigures correctionFigures(const QuillmateStats& stats, const QDateTime& now) {
    CorrectionFigures figures;
    const std::int64_t seconds = stats.statsStartDate.isValid() ? stats.statsStartDate.secsTo(now) : 0;
    const std::int64_t days = std::max<std::int64_t>(1, seconds / 86400);
    figures.perDay = std::max<std::int64_t>(0, stats.corrCount) / days;
    const std::int64_t firings = stats.expCount + stats.corrCount;
    figures.hasFirings = firings > 0;
    if (figures.hasFirings) {
        figures.share = 1 - double(stats.expCount) / double(std::max<std::int64_t>(1, firings));
        figures.percent = std::int64_t(std::trunc(100 * figures.share));
        figures.badgeText = QString::number(figures.percent) + u'%';
        figures.barProgress = std::max(0.05, figures.share);
    } else {
        // Nothing fired: there is no share to show.
        figures.badgeText = QStringLiteral("\u2014");
    }
    figures.averageOutput = stats.corrCount >= 1 ? double(stats.corrOutput) / double(stats.corrCount) : 0;
    return figures;
}

bool onlyCaseChanged(const AbbrRowStat& row) {
    return row.abbreviation.toLower() == row.expansion.toLower();
}

SetsFigures setsFigures(const QList<SetRowStat>& sets) {
    SetsFigures figures;
    for (const SetRowStat& set : sets) {
        figures.totalSetExpansions += set.expansionCount;
        figures.totalAbbreviations += set.abbreviationCount;
    }
    figures.sortedSets = sets;
    std::stable_sort(figures.sortedSets.begin(), figures.sortedSets.end(),
                     [](const SetRowStat& a, const SetRowStat& b) { return a.expansionCount > b.expansionCount; });
    figures.maxFirings = figures.sortedSets.isEmpty() ? 1 : figures.sortedSets.first().expansionCount;
    for (const SetRowStat& set : figures.sortedSets) {
        if (set.expansionCount > 0 && figures.distributionSets.size() < 10) {
            figures.distributionSets.append(set);
        }
    }
    return figures;
}

QList<Segment> distributionSegments(const SetsFigures& figures, double width) {
    QList<Segment> segments;
    const double total = double(std::max<std::int64_t>(1, figures.totalSetExpansions));
    double used = 0;
    for (const SetRowStat& set : figures.distributionSets) {
        const double w = std::max(3.0, width * double(set.expansionCount) / total);
        segments.append({0, w});
        used += w;
    }
    double x = (width - used) / 2;
    for (Segment& segment : segments) {
        segment.x = x;
        x += segment.width;
    }
    return segments;
}

ShareFigures shareFigures(const QuillmateStats& stats) {
    ShareFigures figures;
    figures.totalFirings = stats.expCount + stats.corrCount;
    figures.expansionFraction =
        figures.totalFirings <= 0 ? 0.5 : double(stats.expCount) / double(figures.totalFirings);
    figures.expansionPercent = std::llround(100 * figures.expansionFraction);
    figures.correctionPercent = 100 - figures.expansionPercent;
    figures.keystrokes = std::int64_t(keystrokesAvoided(stats));
    figures.coffee = coffeeBreaks(stats);
    figures.walks = shortWalks(stats);
    return figures;
}

QString compactCountText(const QString& key, std::int64_t count) {
    QString text = localizedWithInteger(key, count);
    return text.replace(QString::number(count), compactNumber(count));
}

}  // namespace statistics
