#pragma once
// The figures of saved typing: one record of counters, speed and start date,
// the four sample records, the figures derived from a record and the two
// formatters that turn them into display text. Everything but
// makeLiveStats is pure.
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace statistics {

class StatisticsSource;

struct QuillmateStats {
    std::int64_t expCount = 0;
    std::int64_t corrCount = 0;
    std::int64_t expInput = 0;
    std::int64_t expOutput = 0;
    std::int64_t corrOutput = 0;
    double keystrokesPerMinute = 0;
    QDateTime statsStartDate;
};

enum class DebugPreset { low, medium, high, massive };

const QList<DebugPreset>& allDebugPresets();
QString rawValue(DebugPreset preset);
// Exactly the four raw values, case-sensitive.
std::optional<DebugPreset> debugPresetFromRawValue(const QString& text);

// The live record: counters and speed from the source, the start date the
// earliest first-expansion date of its sets (now when none has one).
QuillmateStats makeLiveStats(const StatisticsSource& source);
QuillmateStats makeSampleStats(DebugPreset preset, const QDateTime& now = QDateTime::currentDateTime());
QuillmateStats currentStats(std::optional<DebugPreset> preset, const StatisticsSource& source);

// Derived figures, computed on every call.
double expSaved(const QuillmateStats& stats);
double keystrokesAvoided(const QuillmateStats& stats);
double avgKeystrokesSaved(const QuillmateStats& stats);
double minutesSaved(const QuillmateStats& stats);
double multiplier(const QuillmateStats& stats);
double effectiveSpeed(const QuillmateStats& stats);
std::int64_t coffeeBreaks(const QuillmateStats& stats);
std::int64_t shortWalks(const QuillmateStats& stats);

// A saved time as number and unit key ("stats.time.sec" ... "stats.time.days",
// with ".long" appended in the long form). The number uses a point.
struct TimeSavedText {
    QString number;
    QString unitKey;
};
TimeSavedText formattedTimeSavedKeys(double minutes, bool longForm);
// The same with the unit's text.
std::pair<QString, QString> formattedTimeSaved(const QuillmateStats& stats, bool longForm);

// 9,999 (the locale's grouping), 10.0K, 100K, 1.0M, 10M.
QString compactNumber(std::int64_t n);

}  // namespace statistics
