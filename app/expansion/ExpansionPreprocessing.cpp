#include "expansion/ExpansionPreprocessing.h"

#include <QHash>

#include <algorithm>

#include "expansion/ExpansionProcessor.h"
#include "expansion/scripts/JavaScriptScripts.h"
#include "expansion/scripts/ScriptDesktop.h"
#include "foundation/Logger.h"

namespace {

ExpansionPreprocessing::Runner& installedRunner() {
    static ExpansionPreprocessing::Runner runner;
    return runner;
}

const QString& terminator() {
    static const QString text = QStringLiteral("\n{--}\n");
    return text;
}

}  // namespace

namespace ExpansionPreprocessing {

std::optional<Script> preprocessingScriptIn(const QString& text) {
    static const QString appleScript = QStringLiteral("{--AppleScript}\n");
    static const QString javaScript = QStringLiteral("{--JavaScript}\n");
    Script script;
    qsizetype header = 0;
    if (text.startsWith(appleScript)) {
        script.language = QStringLiteral("AppleScript");
        header = appleScript.size();
    } else if (text.startsWith(javaScript)) {
        script.language = QStringLiteral("JavaScript");
        header = javaScript.size();
    } else {
        return std::nullopt;
    }
    // The header's own line feed may begin the terminator ("{--JavaScript}\n{--}\n").
    const qsizetype at = text.indexOf(terminator(), header - 1);
    if (at < 0) {
        return std::nullopt;
    }
    script.script = at + 1 > header ? text.mid(header, at + 1 - header) : QString();
    script.end = at + terminator().size();
    return script;
}

bool expansionHasPreprocessingScript(const QString& text) {
    return preprocessingScriptIn(text).has_value();
}

void setRunner(Runner runner) {
    installedRunner() = std::move(runner);
}

ReplacementOutcome applyReplacements(QString& text, const Replacements& pairs) {
    ReplacementOutcome outcome;
    const qsizetype taken = std::min(pairs.size(), kMaxReplacementPairs);
    outcome.pairsLeftOut = pairs.size() - taken;
    // Each key keeps the place of its first pair and the value of its last.
    Replacements unique;
    unique.reserve(taken);
    QHash<QString, qsizetype> placeOfKey;
    placeOfKey.reserve(taken);
    for (qsizetype index = 0; index < taken; ++index) {
        const auto& [key, value] = pairs.at(index);
        if (key.isEmpty()) {
            continue;
        }
        if (const auto found = placeOfKey.constFind(key); found != placeOfKey.cend()) {
            unique[*found].second = value;
        } else {
            placeOfKey.insert(key, unique.size());
            unique.append({key, value});
        }
    }
    for (const auto& [key, value] : unique) {
        if (value.size() > key.size()) {
            const qsizetype growth = text.count(key) * (value.size() - key.size());
            if (growth > kMaxReplacedTextLength - text.size()) {
                outcome.stoppedAtTextLength = true;
                break;
            }
        }
        text.replace(key, value);
    }
    return outcome;
}

void preprocessExpansionWithScript(ExpansionProcessor& processor, QString& text) {
    const std::optional<Script> script = preprocessingScriptIn(text);
    if (!script) {
        return;
    }
    Logger::logWithLevel(Logger::Trace, "preprocessing %@ script of length %d", script->language,
                         static_cast<int>(script->script.size()));
    text.remove(0, script->end);

    const QString abbreviation = processor.abbreviation().abbreviation;
    if (!processor.scriptsAllowed()) {
        Logger::logWithLevel(Logger::Warning,
                             "%@ preprocessing script removed: the rule's set is not allowed to run scripts",
                             script->language);
        processor.noteHeldBack();
        ScriptDesktop::shared().showNotice(
            QStringLiteral("The expansion of “%1” begins with a %2 preprocessing script. Its set may "
                           "not run scripts until you allow it, so the script was removed from the "
                           "expansion.")
                .arg(abbreviation, script->language));
        return;
    }
    const Runner& runner = installedRunner();
    const bool javaScript = script->language == QLatin1String("JavaScript");
    if (!runner && !(javaScript && JavaScriptScripts::helperAvailable())) {
        Logger::logWithLevel(Logger::Warning,
                             "%@ preprocessing script removed: no runner on this system", script->language);
        ScriptDesktop::shared().showNotice(
            QStringLiteral("The expansion of “%1” begins with a %2 preprocessing script, which cannot "
                           "run on this system. The script was removed from the expansion.")
                .arg(abbreviation, script->language));
        return;
    }
    std::optional<Replacements> pairs;
    qsizetype pairsGiven = 0;
    if (runner) {
        ScopedScriptRunning running;
        pairs = runner(*script, text);
    } else {
        pairs = JavaScriptScripts::preprocessingReplacements(processor, *script, text, &pairsGiven);
    }
    if (!pairs) {
        Logger::logWithLevel(Logger::Warning, "%@ preprocessing script gave no result", script->language);
        return;
    }
    pairsGiven = std::max(pairsGiven, pairs->size());
    ReplacementOutcome outcome = applyReplacements(text, *pairs);
    // Pairs the helper left unread (beyond the bound) count as left out;
    // pairs it read and found without a key or value do not.
    outcome.pairsLeftOut = std::max<qsizetype>(0, pairsGiven - kMaxReplacementPairs);
    if (outcome.pairsLeftOut > 0) {
        Logger::logWithLevel(
            Logger::Warning, "%@ preprocessing script gave %d pairs; only the first %d were used",
            script->language, static_cast<int>(pairsGiven), static_cast<int>(kMaxReplacementPairs));
        ScriptDesktop::shared().showNotice(
            QStringLiteral(
                "The %1 preprocessing script of “%2” gave %3 replacements. Only the first %4 were "
                "used; the others were left out.")
                .arg(script->language, abbreviation, QString::number(pairsGiven),
                     QString::number(kMaxReplacementPairs)));
    }
    if (outcome.stoppedAtTextLength) {
        Logger::logWithLevel(Logger::Warning, "%@ preprocessing script's replacements stopped at %d characters",
                             script->language, static_cast<int>(kMaxReplacedTextLength));
        ScriptDesktop::shared().showNotice(
            QStringLiteral("The replacements of the %1 preprocessing script of “%2” would make the expansion "
                           "longer than %3 characters, so the replacements from there on were not made.")
                .arg(script->language, abbreviation, QString::number(kMaxReplacedTextLength)));
    }
}

}  // namespace ExpansionPreprocessing
