// The seams of the composed program that --check-hooks reports: every
// service the expansion processor, the rule objects, the keystroke road and
// the windows ask. Each probe reads what is installed now, so a seam that a
// later step replaced with its neutral default counts as missing as well.
#include "program/ProgramComposition.h"

#include <typeinfo>

#include "exchange/subscriptions/SubscriptionService.h"
#include "expansion/ExpansionCalculatorService.h"
#include "expansion/ExpansionIncludeService.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/HeldBackNotices.h"
#include "expansion/SetListForExpansion.h"
#include "foundation/QMHooks.h"
#include "keystroke/ExpansionHistory.h"
#include "keystroke/ExpansionOutputDesktop.h"
#include "keystroke/KeyMarkerLayout.h"
#include "keystroke/KeystrokeExpansionHost.h"
#include "keystroke/LWHotKey.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "model/RuleModelServices.h"
#include "model/scripting/RuleScripting.h"
#include "model/scripting/SetDocument.h"
#include "model/scripting/SetScripting.h"
#include "model/storage/AssetsFolder.h"
#include "model/sync/SetListSyncServices.h"
#include "program/ProgramScriptDesktop.h"

namespace program {

namespace {

template <typename Wanted, typename Service>
bool isA(const std::shared_ptr<Service>& service) {
    return dynamic_cast<const Wanted*>(service.get()) != nullptr;
}

// A rule-model service counts as installed when it is no longer the
// default's own function.
template <typename Function>
bool replacedDefault(const Function& installed, const Function& fallback) {
    return installed && installed.target_type() != fallback.target_type();
}

// The host hands the processor's options on to the output: one written
// through the host must come back with the recorded options.
bool hostRecordsOptions() {
    const std::shared_ptr<ExpansionHost> host = ExpansionProcessor::services().host;
    if (!host) {
        return false;
    }
    const QString probe = QStringLiteral("exp_seam_check");
    host->setExpansionOption(probe, QStringLiteral("1"));
    const bool recorded = keystroke::recordedExpansionOptions().value(probe) == QLatin1String("1");
    host->setExpansionOption(probe, std::nullopt);
    return recorded;
}

}  // namespace

void ProgramComposition::registerSeams() {
    const auto services = [] { return ExpansionProcessor::services(); };
    const auto rules = [] { return RuleModelServices::current(); };
    const RuleModelServices fallback = RuleModelServices::defaults();
    QMHooks::registerSeams({
        {QStringLiteral("keystroke engine"), [this] { return engine_ && engine_->isReady(); }},
        {QStringLiteral("expansion host"),
         [services] { return isA<keystroke::KeystrokeExpansionHost>(services().host); }},
        {QStringLiteral("expansion options"), hostRecordsOptions},
        {QStringLiteral("input form"),
         [services] {
             const auto form = services().inputForm;
             return form && !isA<UnavailableInputForm>(form);
         }},
        {QStringLiteral("expansion set list"),
         [services] { return isA<SetListForExpansion>(services().sets); }},
        {QStringLiteral("calculator"),
         [services] { return isA<LWExpressionCalculator>(services().calculator); }},
        {QStringLiteral("includes"),
         [services] { return isA<ExpansionIncludeService>(services().includes); }},
        {QStringLiteral("held-back script notices"), [] { return HeldBackNotices::isInstalled(); }},
        {QStringLiteral("script desktop"),
         [] { return dynamic_cast<ProgramScriptDesktop*>(&ScriptDesktop::shared()) != nullptr; }},
        {QStringLiteral("nested expansions"),
         [services] {
             const auto nesting = services().nesting;
             return nesting && !isA<NoNesting>(nesting);
         }},
        {QStringLiteral("key markers"),
         [services] { return isA<keystroke::LayoutKeyMarkerResolver>(services().keyMarkers); }},
        {QStringLiteral("rule processing"),
         [rules, fallback] {
             return replacedDefault(rules().processExpansion, fallback.processExpansion);
         }},
        {QStringLiteral("rule capture groups"),
         [rules, fallback] {
             return replacedDefault(rules().setCaptureGroups, fallback.setCaptureGroups);
         }},
        {QStringLiteral("rule typed text"),
         [rules, fallback] {
             return replacedDefault(rules().typingBufferText, fallback.typingBufferText);
         }},
        {QStringLiteral("rule modifier marks"),
         [rules, fallback] {
             return replacedDefault(rules().removeModifierStrings, fallback.removeModifierStrings);
         }},
        {QStringLiteral("rule caps lock"),
         [rules, fallback] { return replacedDefault(rules().capsLockOn, fallback.capsLockOn); }},
        {QStringLiteral("rule quick search text"),
         [rules, fallback] {
             return replacedDefault(rules().quickSearchString, fallback.quickSearchString);
         }},
        {QStringLiteral("expansion history"),
         [this] { return engine_ && engine_->history() != nullptr; }},
        {QStringLiteral("set file importer"), [] { return SetDocument::hasImporter(); }},
        {QStringLiteral("script changes in the editor"),
         [] { return SetScripting::hasEditorHooks(); }},
        {QStringLiteral("assets folder"), [] { return AssetsFolder::hasServices(); }},
        {QStringLiteral("global shortcuts"),
         [this] { return !onX11_ || LWHotKey::service() != nullptr; }},
        {QStringLiteral("synced folders and subscriptions"),
         [this] { return joins_ && subscriptions_; }},
        {QStringLiteral("rule expansion from scripts"), [] { return RuleScripting::hasRuleExpander(); }},
    });
}

}  // namespace program
