#pragma once
// The figures each view of the statistics window computes from the record
// and the rows: the savings split of the overview, the expansions,
// corrections and sets tabs, and the share card. Widget-free.
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "windows/statistics/SetRows.h"
#include "windows/statistics/StatisticsFigures.h"

namespace statistics {

// --- Split bars -------------------------------------------------------------------
// Two segments of a bar split by a share: which are drawn, how wide (as a
// fraction of the bar) and whether their inner corners are rounded.
struct SplitBar {
    std::int64_t firstPercent = 50;
    std::int64_t secondPercent = 50;
    bool firstVisible = true;
    bool secondVisible = true;
    double firstWidth = 0.5;   // fraction of the bar
    double secondWidth = 0.5;  // fraction of the bar
    bool firstRoundedTrailing = false;
    bool secondRoundedLeading = false;
};
// Percent rounded half away from zero; visibility and corners follow the
// rounded percentages, widths the exact share.
SplitBar splitBar(double firstShare);

// --- Overview ---------------------------------------------------------------------
double expansionSavingsShare(const QuillmateStats& stats);
std::int64_t expansionPercent(const QuillmateStats& stats);
struct Chip {
    QString icon;
    QString labelKey;
    std::int64_t count = 0;
};
// The coffee and walk chips that are shown (a zero count has none).
QList<Chip> heroChips(const QuillmateStats& stats);

// --- Expansions tab ----------------------------------------------------------------
QList<AbbrRowStat> sortedExpansions(const QList<AbbrRowStat>& rows, bool sortByUses);
std::int64_t barScale(const QList<AbbrRowStat>& sorted);
std::int64_t efficiencyGain(const QList<AbbrRowStat>& rows);
std::int64_t fewerPercent(const QuillmateStats& stats);
enum class RatioColor { blue, petrol, orange };
RatioColor ratioColor(double ratio);
QString ratioText(double ratio);

// --- Corrections tab ---------------------------------------------------------------
struct CorrectionFigures {
    // Corrections per day since the statistics began (at least one day).
    std::int64_t perDay = 0;
    bool hasFirings = false;
    double share = 0;           // of all firings; 0 without firings
    std::int64_t percent = 0;   // truncated
    QString badgeText;          // "9%", or "—" without firings
    double barProgress = 0;     // max(0.05, share); empty without firings
    double averageOutput = 0;
};
CorrectionFigures correctionFigures(const QuillmateStats& stats,
                                    const QDateTime& now = QDateTime::currentDateTime());
// A correction that only changes letter case shows the corrected text alone.
bool onlyCaseChanged(const AbbrRowStat& row);

// --- Sets tab ----------------------------------------------------------------------
struct SetsFigures {
    std::int64_t totalSetExpansions = 0;
    std::int64_t totalAbbreviations = 0;
    QList<SetRowStat> sortedSets;
    std::int64_t maxFirings = 1;
    QList<SetRowStat> distributionSets;
};
SetsFigures setsFigures(const QList<SetRowStat>& sets);
struct Segment {
    double x = 0;
    double width = 0;
};
// The distribution bar's segments over a bar of the given width, centred.
QList<Segment> distributionSegments(const SetsFigures& figures, double width);

// --- Share card ---------------------------------------------------------------------
struct ShareFigures {
    std::int64_t totalFirings = 0;
    double expansionFraction = 0.5;
    std::int64_t expansionPercent = 50;
    std::int64_t correctionPercent = 50;
    std::int64_t keystrokes = 0;
    std::int64_t coffee = 0;
    std::int64_t walks = 0;
};
ShareFigures shareFigures(const QuillmateStats& stats);
// The chip text of a count: the pattern filled, then its digits shown compact.
QString compactCountText(const QString& key, std::int64_t count);

}  // namespace statistics
