#include "keystroke/RuleProcessing.h"

#include <typeinfo>

#include "expansion/AbbreviationExpansionRule.h"
#include "expansion/ExpansionProcessor.h"
#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ExpansionOutputDesktop.h"
#include "keystroke/TypingBuffer.h"
#include "model/Abbreviation.h"
#include "model/RuleModelServices.h"

namespace keystroke {

namespace {

// The rule being output, while its rule object processes it: the output's
// copy may differ from a fresh one (backspaces of the terminator).
struct RuleInProgress {
    const Abbreviation* abbreviation = nullptr;
    const ExpansionRule* rule = nullptr;
};

RuleInProgress& ruleInProgress() {
    static RuleInProgress current;
    return current;
}

}  // namespace

ProcessedExpansion processAbbreviation(const Abbreviation& abbreviation, const ExpansionRule& rule,
                                       const QString& pattern) {
    clearRecordedExpansionOptions();
    ExpansionProcessor::resetBackspacesFromScripts();
    ExpansionProcessor::setExpansionCancellationType(std::nullopt);
    const RuleInProgress previous = ruleInProgress();
    ruleInProgress() = RuleInProgress{&abbreviation, &rule};
    ProcessedExpansion processed;
    processed.text = ExpansionText::fromAttributedString(abbreviation.expansionForPattern(pattern));
    ruleInProgress() = previous;
    processed.cancellation = ExpansionProcessor::expansionCancellationType();
    processed.backspacesFromScripts = ExpansionProcessor::backspacesFromScripts();
    processed.options = recordedExpansionOptions();
    ExpansionProcessor::enableAndDisableSets();
    return processed;
}

AttributedString processRuleExpansion(const Abbreviation& abbreviation, const QString& typed) {
    const RuleInProgress& current = ruleInProgress();
    if (current.abbreviation == &abbreviation && current.rule != nullptr) {
        ExpansionProcessor processor(*current.rule, typed);
        return processor.processExpansion().toAttributedString();
    }
    ExpansionProcessor processor(AbbreviationExpansionRule::fromAbbreviation(abbreviation), typed);
    return processor.processExpansion().toAttributedString();
}

void installRuleProcessing(std::function<bool()> capsLockOn,
                           std::function<QString()> quickSearchText) {
    RuleModelServices rules = RuleModelServices::current();
    rules.processExpansion = processRuleExpansion;
    rules.setCaptureGroups = [](const QStringList& groups) {
        ExpansionProcessor::setCaptureGroups(groups.isEmpty() ? std::nullopt
                                                              : std::optional<QStringList>(groups));
    };
    rules.removeModifierStrings = AbbreviationMatcher::removeModifierStringsFromString;
    rules.typingBufferText = [] { return TypingBuffer::buffer().string(); };
    rules.capsLockOn = std::move(capsLockOn);
    rules.quickSearchString = std::move(quickSearchText);
    RuleModelServices::install(std::move(rules));
}

bool ruleProcessingInstalled() {
    const auto& process = RuleModelServices::current().processExpansion;
    return process && process.target_type() == typeid(&processRuleExpansion);
}

}  // namespace keystroke
