#include "windows/statistics/StatisticsTexts.h"

#include <QHash>
#include <QRegularExpression>

namespace statistics {

namespace {

const QHash<QString, QString>& table() {
    static const QHash<QString, QString> texts = {
        {QStringLiteral("stats.time.sec"), QStringLiteral("sec")},
        {QStringLiteral("stats.time.min"), QStringLiteral("min")},
        {QStringLiteral("stats.time.hr"), QStringLiteral("hrs")},
        {QStringLiteral("stats.time.days"), QStringLiteral("days")},
        {QStringLiteral("stats.time.sec.long"), QStringLiteral("seconds")},
        {QStringLiteral("stats.time.min.long"), QStringLiteral("minutes")},
        {QStringLiteral("stats.time.hr.long"), QStringLiteral("hours")},
        {QStringLiteral("stats.time.days.long"), QStringLiteral("days")},
        {QStringLiteral("stats.hero.saved"), QStringLiteral("You saved ")},
        {QStringLiteral("stats.hero.typing"), QStringLiteral(" of typing")},
        {QStringLiteral("stats.hero.coffeeBreak"), QStringLiteral("%lld coffee break")},
        {QStringLiteral("stats.hero.coffeeBreaks"), QStringLiteral("%lld coffee breaks")},
        {QStringLiteral("stats.hero.shortWalk"), QStringLiteral("%lld short walk")},
        {QStringLiteral("stats.hero.shortWalks"), QStringLiteral("%lld short walks")},
        {QStringLiteral("stats.card.keystrokesAvoided"), QStringLiteral("Keystrokes avoided")},
        {QStringLiteral("stats.card.totalFirings"), QStringLiteral("Total firings")},
        {QStringLiteral("stats.card.expansions"), QStringLiteral("Expansions")},
        {QStringLiteral("stats.card.corrections"), QStringLiteral("Corrections")},
        {QStringLiteral("stats.section.typingSpeed"), QStringLiteral("Typing speed")},
        {QStringLiteral("stats.youType"), QStringLiteral("You type")},
        {QStringLiteral("stats.char"), QStringLiteral("char")},
        {QStringLiteral("stats.quillmateExpandedTo"), QStringLiteral("Quillmate expands to")},
        {QStringLiteral("stats.output"), QStringLiteral("Output")},
        {QStringLiteral("stats.yourCurrentSpeed"), QStringLiteral("Your speed")},
        {QStringLiteral("stats.kpm"), QStringLiteral("kpm")},
        {QStringLiteral("stats.quillmateBoostsTo"), QStringLiteral("Quillmate boosts to")},
        {QStringLiteral("stats.effectiveSpeed"), QStringLiteral("Effective speed")},
        {QStringLiteral("stats.section.avgKeystrokesSaved"), QStringLiteral("Average keystrokes saved")},
        {QStringLiteral("stats.perExpansion"), QStringLiteral("per expansion")},
        {QStringLiteral("stats.section.savingsBreakdown"), QStringLiteral("Savings breakdown")},
        {QStringLiteral("stats.chars"), QStringLiteral("chars")},
        {QStringLiteral("stats.youTyped"), QStringLiteral("You typed ")},
        {QStringLiteral("stats.charsArrow"), QStringLiteral(" chars → ")},
        {QStringLiteral("stats.correctionsSilentlyFixed"), QStringLiteral("%lld typos silently fixed")},
        {QStringLiteral("stats.yourStatistics"), QStringLiteral("Your Statistics")},
        {QStringLiteral("stats.tab.overview"), QStringLiteral("Overview")},
        {QStringLiteral("stats.tab.sets"), QStringLiteral("Sets")},
        {QStringLiteral("stats.tab.expansions"), QStringLiteral("Expansions")},
        {QStringLiteral("stats.tab.corrections"), QStringLiteral("Corrections")},
        {QStringLiteral("stats.toggle.statisticsMode"), QStringLiteral("Statistics columns")},
        {QStringLiteral("stats.button.share"), QStringLiteral("Share")},
        {QStringLiteral("stats.button.done"), QStringLiteral("Done")},
        {QStringLiteral("stats.share.quillmate"), QStringLiteral("Quillmate")},
        {QStringLiteral("stats.share.heroSub"), QStringLiteral("of typing saved")},
        {QStringLiteral("stats.share.keystrokesAvoided"), QStringLiteral("%@ keystrokes avoided")},
        {QStringLiteral("stats.share.usage"), QStringLiteral("Usage")},
        {QStringLiteral("stats.share.cta"), QStringLiteral("Type less, say more")},
        {QStringLiteral("stats.share.url"), QStringLiteral("quillmate.app")},
        {QStringLiteral("stats.totalFired"), QStringLiteral("Total fired")},
        {QStringLiteral("stats.expansionEvents"), QStringLiteral("expansion events")},
        {QStringLiteral("stats.efficiencyGain"), QStringLiteral("Efficiency gain")},
        {QStringLiteral("stats.lessTypingOnAvg"), QStringLiteral("less typing on average")},
        {QStringLiteral("stats.topAbbreviations"), QStringLiteral("Top abbreviations")},
        {QStringLiteral("stats.typingEffort"), QStringLiteral("Typing effort")},
        {QStringLiteral("stats.youTypeLabel"), QStringLiteral("You type")},
        {QStringLiteral("stats.thankToExpansions"), QStringLiteral("thanks to expansions")},
        {QStringLiteral("stats.noExpansionData"), QStringLiteral("No expansions yet")},
        {QStringLiteral("stats.fireAbbrevsHint"), QStringLiteral("Type an abbreviation to see it here.")},
        {QStringLiteral("stats.mostCorrectedTypos"), QStringLiteral("Most corrected typos")},
        {QStringLiteral("stats.noCorrectionData"), QStringLiteral("No corrections yet")},
        {QStringLiteral("stats.addCorrectionsHint"), QStringLiteral("Add a set of corrections to fix typos as you type.")},
        {QStringLiteral("stats.autoCorrections"), QStringLiteral("%lld automatic corrections, %.1f characters each")},
        {QStringLiteral("stats.usageDistribution"), QStringLiteral("Usage distribution")},
        {QStringLiteral("stats.setsByUsage"), QStringLiteral("Sets by usage")},
        {QStringLiteral("stats.noSetsFound"), QStringLiteral("No sets found")},
        {QStringLiteral("stats.addSetsHint"), QStringLiteral("Add a set in the list window to see it here.")},
        {QStringLiteral("stats.abbrevs"), QStringLiteral("abbrevs")},
        {QStringLiteral("stats.firings"), QStringLiteral("firings")},
        {QStringLiteral("Debug:"), QStringLiteral("Samples:")},
    };
    return texts;
}

}  // namespace

QString localized(const QString& key) {
    return table().value(key, key);
}

QString localizedWithInteger(const QString& key, long long value) {
    QString text = localized(key);
    static const QRegularExpression placeholder(QStringLiteral("%(lld|ld|d|@)"));
    text.replace(placeholder, QString::number(value));
    return text;
}

}  // namespace statistics
