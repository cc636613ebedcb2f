#include "windows/statistics/StatisticsFigures.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

#include "windows/statistics/StatisticsSource.h"
#include "windows/statistics/StatisticsTexts.h"

namespace statistics {

namespace {

struct SampleRow {
    int daysAgo;
    std::int64_t expCount, corrCount, expInput, expOutput, corrOutput;
    double keystrokesPerMinute;
};

SampleRow sampleRow(DebugPreset preset) {
    switch (preset) {
        case DebugPreset::low:
            return {14, 12, 5, 36, 180, 25, 280.0};
        case DebugPreset::medium:
            return {365, 1480, 620, 4440, 31080, 3100, 380.0};
        case DebugPreset::high:
            return {1825, 48320, 12870, 144960, 1014720, 64350, 420.0};
        case DebugPreset::massive:
            break;
    }
    return {5475, 892450, 234780, 2677350, 18741450, 1173900, 450.0};
}

QString printfNumber(const char* format, double value) {
    // A plain printf-style text with a point, whatever the locale says.
    return QString::asprintf(format, value);
}

std::int64_t wholeBreaks(double minutes, double length) {
    const double breaks = std::trunc(minutes / length);
    return breaks < 1 ? 0 : static_cast<std::int64_t>(breaks);
}

}  // namespace

const QList<DebugPreset>& allDebugPresets() {
    static const QList<DebugPreset> presets = {DebugPreset::low, DebugPreset::medium,
                                               DebugPreset::high, DebugPreset::massive};
    return presets;
}

QString rawValue(DebugPreset preset) {
    switch (preset) {
        case DebugPreset::low:
            return QStringLiteral("Low");
        case DebugPreset::medium:
            return QStringLiteral("Medium");
        case DebugPreset::high:
            return QStringLiteral("High");
        case DebugPreset::massive:
            break;
    }
    return QStringLiteral("Massive");
}

std::optional<DebugPreset> debugPresetFromRawValue(const QString& text) {
    for (DebugPreset preset : allDebugPresets()) {
        if (rawValue(preset) == text) {
            return preset;
        }
    }
    return std::nullopt;
}

QuillmateStats makeLiveStats(const StatisticsSource& source) {
    QuillmateStats stats;
    std::optional<QDateTime> earliest;
    for (AbbreviationSet* set : source.setsWithoutHeaders()) {
        if (set == nullptr) {
            continue;
        }
        const std::optional<QDateTime> date = source.firstExpansionDate(*set);
        if (date && date->isValid() && (!earliest || *date < *earliest)) {
            earliest = date;
        }
    }
    stats.statsStartDate = earliest ? *earliest : QDateTime::currentDateTime();
    const UsageCounters counters = source.usageCounters();
    stats.expCount = counters.expansionCount;
    stats.corrCount = counters.correctionCount;
    stats.expInput = counters.expansionInput;
    stats.expOutput = counters.expansionOutput;
    stats.corrOutput = counters.correctionOutput;
    stats.keystrokesPerMinute = source.keystrokesPerMinute();
    return stats;
}

QuillmateStats makeSampleStats(DebugPreset preset, const QDateTime& now) {
    const SampleRow row = sampleRow(preset);
    QuillmateStats stats;
    stats.expCount = row.expCount;
    stats.corrCount = row.corrCount;
    stats.expInput = row.expInput;
    stats.expOutput = row.expOutput;
    stats.corrOutput = row.corrOutput;
    stats.keystrokesPerMinute = row.keystrokesPerMinute;
    const QDateTime start = now.addDays(-row.daysAgo);
    stats.statsStartDate = start.isValid() ? start : now;
    return stats;
}

QuillmateStats currentStats(std::optional<DebugPreset> preset, const StatisticsSource& source) {
    return preset ? makeSampleStats(*preset) : makeLiveStats(source);
}

double expSaved(const QuillmateStats& stats) {
    const double difference = double(stats.expOutput - stats.expInput);
    return std::max(difference, 0.1 * double(stats.expInput));
}

double keystrokesAvoided(const QuillmateStats& stats) {
    return double(stats.corrOutput) + expSaved(stats);
}

double avgKeystrokesSaved(const QuillmateStats& stats) {
    std::int64_t firings = stats.expCount + stats.corrCount;
    if (firings < 2) {
        firings = 1;
    }
    return keystrokesAvoided(stats) / double(firings);
}

double minutesSaved(const QuillmateStats& stats) {
    const double kpm = std::max(1.0, stats.keystrokesPerMinute);
    return (expSaved(stats) / kpm) * 3 + (double(stats.corrOutput) / kpm) * 5;
}

double multiplier(const QuillmateStats& stats) {
    const std::int64_t input = stats.expInput < 2 ? 1 : stats.expInput;
    return std::max(1.1, double(stats.expOutput) / double(input));
}

double effectiveSpeed(const QuillmateStats& stats) {
    return multiplier(stats) * stats.keystrokesPerMinute;
}

std::int64_t coffeeBreaks(const QuillmateStats& stats) {
    return wholeBreaks(minutesSaved(stats), 10);
}

std::int64_t shortWalks(const QuillmateStats& stats) {
    return wholeBreaks(minutesSaved(stats), 15);
}

TimeSavedText formattedTimeSavedKeys(double minutes, bool longForm) {
    TimeSavedText text;
    if (minutes < 1) {
        text.number = printfNumber("%.0f", minutes * 60);
        text.unitKey = QStringLiteral("stats.time.sec");
    } else if (minutes < 60) {
        text.number = printfNumber("%.1f", minutes);
        text.unitKey = QStringLiteral("stats.time.min");
    } else if (const double hours = minutes / 60; hours < 100) {
        text.number = printfNumber("%.1f", hours);
        text.unitKey = QStringLiteral("stats.time.hr");
    } else {
        const double days = hours / 24;
        text.number = printfNumber(days < 100 ? "%.1f" : "%.0f", days);
        text.unitKey = QStringLiteral("stats.time.days");
    }
    if (longForm) {
        text.unitKey += QStringLiteral(".long");
    }
    return text;
}

std::pair<QString, QString> formattedTimeSaved(const QuillmateStats& stats, bool longForm) {
    const TimeSavedText text = formattedTimeSavedKeys(minutesSaved(stats), longForm);
    return {text.number, localized(text.unitKey)};
}

QString compactNumber(std::int64_t n) {
    if (n <= 9999) {
        return QLocale().toString(qlonglong(n));
    }
    if (n <= 99999) {
        return QString::asprintf("%.1fK", double(n) / 1000.0);
    }
    if (n <= 999999) {
        return QString::number(n / 1000) + u'K';
    }
    if (n <= 9999999) {
        return QString::asprintf("%.1fM", double(n) / 1000000.0);
    }
    return QString::number(n / 1000000) + u'M';
}

}  // namespace statistics
