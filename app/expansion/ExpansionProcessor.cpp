#include "expansion/ExpansionProcessor.h"

#include <QtGlobal>

#include <absl/time/clock.h>

#include <algorithm>

#include "assistants/MarkerSyntax.h"
#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionMarks.h"
#include "expansion/HeldBackNotices.h"
#include "foundation/Logger.h"
#include "foundation/system/LWUtilities.h"
#include "foundation/text/StringExtensions.h"

namespace {

// The state one expansion leaves for the keystroke side to read.
struct ClassState {
    std::optional<QStringList> captureGroups;
    std::optional<QString> cancellationType;
    std::size_t backspacesFromScripts = 0;
    std::size_t precedingTextLength = 0;
    std::optional<QString> setsToEnable;
    std::optional<QString> setsToDisable;
    ExpansionServices services;
    bool servicesCompleted = false;
};

ClassState& classState() {
    static ClassState state;
    return state;
}

const QStringList& outputOptionKeys() {
    static const QStringList keys = {
        "exp_backspace",   "exp_clipboard", "exp_restore", "exp_next",         "exp_sound",
        "delay_event",     "delay_backspace", "delay_direct", "delay_paste",   "delay_afterpaste",
        "delay_move",      "delay_terminator", "delay_next"};
    return keys;
}

}  // namespace

ExpansionProcessor::ExpansionProcessor(ExpansionRule rule, QString pattern,
                                       std::optional<absl::Time> now)
    : rule_(std::move(rule)), pattern_(std::move(pattern)), expansionDate_(now.value_or(absl::Now())) {}

void ExpansionProcessor::noteHeldBack() {
    if (!rule_.trusted) {
        HeldBackNotices::noteHeldBack(rule_.setName, rule_.setUUID);
    } else if (untrustedRuleInvolved_) {
        HeldBackNotices::noteHeldBack(untrustedSetName_, untrustedSetUUID_);
    }
}

// --- Services -----------------------------------------------------------------

void ExpansionProcessor::setServices(ExpansionServices services) {
    services.completeWithDefaults();
    classState().services = std::move(services);
    classState().servicesCompleted = true;
}

ExpansionServices& ExpansionProcessor::services() {
    ClassState& state = classState();
    if (!state.servicesCompleted) {
        state.services.completeWithDefaults();
        state.servicesCompleted = true;
    }
    return state.services;
}

// --- The pipeline ---------------------------------------------------------------

ExpansionText ExpansionProcessor::processExpansion() {
    ExpansionServices& svc = services();
    ClassState& state = classState();

    // 1. The source.
    ExpansionText source;
    if (rule_.expansionType == ExpansionRule::formattedText && rule_.formattedExpansion) {
        source = ExpansionText::fromAttributedString(*rule_.formattedExpansion);
    } else {
        source = ExpansionText(rule_.expansionString);
        if (rule_.isHTML()) {
            source.remove(0, ExpansionMarks::htmlPrefix().size());
        }
    }

    // 2. Capture groups, 3. line endings and line joins.
    prepareSourceText(source);

    // 4. Nothing cancelled, no sets to change yet.
    state.cancellationType.reset();
    state.setsToEnable.reset();
    state.setsToDisable.reset();

    // 5. Leading backspace markers are sent by the output side.
    if (rule_.backspacesBeforeExpansion != 0) {
        source.remove(0, std::clamp<qsizetype>(rule_.lengthOfBackspaceDescription, 0, source.length()));
    }

    // 6. The context, and fresh output options.
    prepareExpansionContext();
    svc.host->clearExpansionOptions();

    // 7. Nested expansions, 8. the preprocessing script.
    svc.nesting->includeNestedExpansions(*this, source);
    QString plain = source.string();
    svc.nesting->preprocessExpansionWithScript(*this, plain);
    if (plain != source.string()) {
        source.replace(0, source.length(), plain);
    }

    // 9.
    phpMissingMessageShown = false;
    pythonMissingMessageShown = false;
    swiftMissingMessageShown = false;

    // 10. First pass: collect the input fields.
    QStringList placeholders;
    if (parseExpansion(source, {}, &placeholders, false)) {
        Logger::logWithLevel(Logger::Trace,
                             "*** parseExpansion should not modify during collection of input fields");
    }

    // 11. The input form.
    if (!placeholders.isEmpty() && !askForInputFields(placeholders)) {
        state.cancellationType = QStringLiteral("form");
    }

    // 12. Second pass and what it left in the context.
    if (!state.cancellationType) {
        parseExpansion(source, {}, nullptr, scriptsAllowed());
        QMap<QString, QString>& context = ExpansionContext::dictionary();
        if (context.contains(QStringLiteral("cancelExpansion"))) {
            state.cancellationType = QStringLiteral("script");
            if (context.value(QStringLiteral("cancelExpansion")) == QLatin1String("flushBuffer")) {
                svc.host->clearTypingBuffer();
            }
        }
        if (context.contains(QStringLiteral("enableSets"))) {
            state.setsToEnable = context.value(QStringLiteral("enableSets"));
        }
        if (context.contains(QStringLiteral("disableSets"))) {
            state.setsToDisable = context.value(QStringLiteral("disableSets"));
        }
        for (const QString& key : outputOptionKeys()) {
            const auto it = context.constFind(key);
            if (it != context.constEnd()) {
                svc.host->setExpansionOption(key, *it);
            }
        }
    }

    // 13. Also after a cancellation, so that assigned variables persist.
    ExpansionContext::saveExpansionContext(svc.calculator.get());
    return source;
}

void ExpansionProcessor::prepareSourceText(ExpansionText& source) {
    qsizetype location = 0;
    qsizetype length = source.length();
    replaceCaptureGroupsInRange(source, location, length);
    if (source.string().contains(QLatin1Char('\r'))) {
        source.replaceAll(QStringLiteral("\r\n"), QStringLiteral("\n"), 0, source.length());
        source.replaceAll(QStringLiteral("\r"), QStringLiteral("\n"), 0, source.length());
    }
    if (source.string().contains(ExpansionMarks::hookCharacter)) {
        source.replaceAll(ExpansionMarks::lineJoinMark(), QString(), 0, source.length());
    }
}

bool ExpansionProcessor::askForInputFields(const QStringList& keys) {
    if (keys.isEmpty()) {
        return true;
    }
    ExpansionVariables presets;
    for (const QString& key : keys) {
        if (presets.contains(key)) {
            continue;
        }
        // The default value of a field is written "label <default>", read as
        // the editor's assistant reads it.
        const std::optional<std::pair<QString, QString>> extracted =
            MarkerSyntax::extractDefaultValueFromString(key.mid(1));
        if (!extracted) {
            continue;
        }
        ExpansionText value(extracted->second);
        parseExpansion(value, {}, nullptr, scriptsAllowed());
        presets.insert(key, value.string());
    }
    return services().inputForm->askForInputFields(keys, presets);
}

// --- Capture groups -------------------------------------------------------------

bool ExpansionProcessor::replaceCaptureGroupsInRange(ExpansionText& text, qsizetype& location,
                                                     qsizetype& length) {
    const std::optional<QStringList>& groups = classState().captureGroups;
    if (!groups || groups->isEmpty() || length <= 0) {
        return false;
    }
    bool changed = false;
    qsizetype i = location;
    qsizetype limit = location + length;
    while (i + 1 < limit) {
        const QChar c = text.string().at(i);
        const QChar next = text.string().at(i + 1);
        if (c == QLatin1Char('$') && next >= QLatin1Char('0') && next <= QLatin1Char('9')) {
            const qsizetype index = next.unicode() - u'0';
            const QString group = index < groups->size() ? groups->at(index) : QString();
            text.replace(i, 2, group);
            const qsizetype delta = group.size() - 2;
            length += delta;
            limit += delta;
            i += group.size();
            changed = true;
        } else if (c == QLatin1Char('\\') && (next == QLatin1Char('\\') || next == QLatin1Char('$'))) {
            text.remove(i, 1);
            length -= 1;
            limit -= 1;
            i += 1;
            changed = true;
        } else {
            ++i;
        }
    }
    return changed;
}

QString ExpansionProcessor::stringByReplacingCaptureGroupsInString(const QString& text) {
    ExpansionText copy(text);
    qsizetype location = 0;
    qsizetype length = copy.length();
    replaceCaptureGroupsInRange(copy, location, length);
    return copy.string();
}

ExpansionText ExpansionProcessor::attributedStringByReplacingCaptureGroups(const ExpansionText& text) {
    ExpansionText copy = text;
    qsizetype location = 0;
    qsizetype length = copy.length();
    replaceCaptureGroupsInRange(copy, location, length);
    return copy;
}

std::optional<QStringList> ExpansionProcessor::captureGroups() {
    return classState().captureGroups;
}

void ExpansionProcessor::setCaptureGroups(const std::optional<QStringList>& groups) {
    classState().captureGroups = groups;
}

std::optional<QString> ExpansionProcessor::captureGroupAtIndex(qsizetype index) {
    const std::optional<QStringList>& groups = classState().captureGroups;
    if (!groups || index < 0 || index >= groups->size()) {
        return std::nullopt;
    }
    return groups->at(index);
}

// --- Cancellation, backspaces, sets ------------------------------------------------

std::optional<QString> ExpansionProcessor::expansionCancellationType() {
    return classState().cancellationType;
}

void ExpansionProcessor::setExpansionCancellationType(const std::optional<QString>& type) {
    classState().cancellationType = type;
}

std::size_t ExpansionProcessor::backspacesFromScripts() {
    return std::min(classState().backspacesFromScripts, classState().precedingTextLength);
}

void ExpansionProcessor::raiseBackspacesFromScripts(std::size_t count) {
    classState().backspacesFromScripts = std::max(classState().backspacesFromScripts, count);
}

void ExpansionProcessor::resetBackspacesFromScripts() {
    classState().backspacesFromScripts = 0;
    classState().cancellationType.reset();
}

std::size_t ExpansionProcessor::precedingTextLength() {
    return classState().precedingTextLength;
}

QStringList ExpansionProcessor::setNameListFromString(const std::optional<QString>& text) {
    QStringList names;
    if (!text) {
        return names;
    }
    for (const QString& name : text->split(QLatin1Char(','))) {
        names.append(name.trimmed());
    }
    return names;
}

void ExpansionProcessor::enableAndDisableSets() {
    ClassState& state = classState();
    if (!state.setsToEnable && !state.setsToDisable) {
        return;
    }
    const QStringList enable = setNameListFromString(state.setsToEnable);
    const QStringList disable = setNameListFromString(state.setsToDisable);
    ExpansionSetList& sets = *services().sets;
    std::optional<int> firstChanged;
    const int count = sets.setCount();
    for (int index = 0; index < count; ++index) {
        const QString name = sets.visibleNameAt(index);
        if (enable.contains(name)) {
            if (!sets.setIsEnabledAt(index)) {
                sets.setSetIsEnabledAt(index, true);
                firstChanged = firstChanged.value_or(index);
            }
        } else if (disable.contains(name) && sets.setIsEnabledAt(index)) {
            sets.setSetIsEnabledAt(index, false);
            firstChanged = firstChanged.value_or(index);
        }
    }
    if (firstChanged) {
        sets.invalidateSetOverlapsFromSetAt(*firstChanged);
    }
}

// --- Context --------------------------------------------------------------------

void ExpansionProcessor::prepareExpansionContext() {
    ExpansionServices& svc = services();
    ExpansionContext::loadExpansionContext();
    ExpansionContext::removeTemporaryContextItems();

    const auto set = [](const QString& key, const QString& value) {
        ExpansionContext::setContextObjectForKey(value, key);
    };
    const auto flag = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
    // The toolkit's version stands where the platform framework's was.
    set(QStringLiteral("Quillmate_appkitVersion"), QString::fromLatin1(qVersion()));
    set(QStringLiteral("Quillmate_version"), LWUtilities::versionString());
    const QString includes = svc.host->includesFolderPath();
    set(QStringLiteral("Quillmate_includesFolder"), includes.isEmpty() ? QString() : includes);
    set(QStringLiteral("Quillmate_abbreviation"), rule_.abbreviation);
    set(QStringLiteral("Quillmate_wholeWord"), flag(rule_.wholeWord));
    set(QStringLiteral("Quillmate_formatted"), flag(rule_.expansionType == ExpansionRule::formattedText));
    set(QStringLiteral("Quillmate_HTML"), flag(rule_.isHTML()));
    set(QStringLiteral("Quillmate_language"), rule_.dateLanguage);
    set(QStringLiteral("Quillmate_set"), rule_.setName);
    set(QStringLiteral("Quillmate_matchingText"), pattern_);

    QString preceding;
    if (!pattern_.isEmpty()) {
        const QString buffer = svc.host->typingBufferText();
        if (pattern_.size() < buffer.size()) {
            preceding = buffer.left(buffer.size() - pattern_.size());
        }
    }
    set(QStringLiteral("Quillmate_precedingText"), preceding);
    classState().precedingTextLength = static_cast<std::size_t>(preceding.size());

    const std::optional<FrontProcessFacts> front = svc.host->frontProcess();
    set(QStringLiteral("Quillmate_application"), front ? front->name : QString());
    set(QStringLiteral("Quillmate_applicationPath"), front ? front->path : QString());
    set(QStringLiteral("Quillmate_applicationIdentifier"), front ? front->identifier : QString());
    set(QStringLiteral("Quillmate_applicationVersion"), front ? front->version : QString());

    ExpansionContext::variables(svc.calculator.get());
    if (Logger::isEnabled(Logger::Trace)) {
        Logger::logMessage(Logger::Trace, QStringLiteral("expansion context: ") +
                                              ExpansionContext::describeForLog(ExpansionContext::dictionary()));
    }
}
