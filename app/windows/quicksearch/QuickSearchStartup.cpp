#include "windows/quicksearch/QuickSearchStartup.h"

#include "expansion/ExpansionCalculatorService.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/Logger.h"
#include "keystroke/ExpansionHistory.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "keystroke/TypingBuffer.h"
#include "model/setlist/SetAssignments.h"
#include "model/setlist/SetStorage.h"
#include "platform/x11/FocusControlX11.h"
#include "platform/x11/X11WindowSystem.h"
#include "windows/quicksearch/QuickSearchController.h"
#include "windows/quicksearch/QuickSearchVariables.h"

namespace quicksearch {

namespace {

// The enabled sets the user assigned to the application (every enabled set
// where none are assigned), in the list's order.
QList<AbbreviationSetPtr> setsActiveFor(const QList<AbbreviationSetPtr> &loaded, const QString &application) {
    std::optional<QSet<AbbreviationSet *>> assigned;
    if (SetStorage *storage = SetStorage::shared()) {
        storage->assignments().setAssignmentDictionary();
        if (storage->assignments().setAssignmentsInUse())
            assigned = ApplicationSets::setsForApplication(application);
    }
    QList<AbbreviationSetPtr> sets;
    for (const AbbreviationSetPtr &set : loaded) {
        if (set && set->setIsEnabled() && (!assigned || assigned->contains(set.get())))
            sets.append(set);
    }
    return sets;
}

// The calculator the expansions use, so that both see the same variables.
std::shared_ptr<LWExpressionCalculator> sharedCalculator() {
    ExpansionServices services = ExpansionProcessor::services();
    auto calculator = std::dynamic_pointer_cast<LWExpressionCalculator>(services.calculator);
    if (calculator)
        return calculator;
    if (!services.calculator) {
        calculator = std::make_shared<LWExpressionCalculator>();
        services.calculator = calculator;
        ExpansionProcessor::setServices(std::move(services));
        return calculator;
    }
    Logger::logWithLevel(Logger::Info, "quick search keeps its calculator variables apart from expansions");
    return std::make_shared<LWExpressionCalculator>();
}

} // namespace

QuickSearchProgram::QuickSearchProgram(QuickSearchStartupOptions options) {
    if (options.onX11) {
        windows_ = platform::x11::openApplicationWindowSystem();
        focus_ = std::make_shared<platform::x11::FocusControlX11>(*windows_);
    }
    calculator_ = sharedCalculator();
    variables_ = std::make_unique<QuickSearchVariables>(*options.defaults, *calculator_);

    QuickSearchServices services;
    platform::x11::X11WindowSystem *windows = windows_.get();
    auto loaded = options.loadedSets;
    services.activeSets = [windows, loaded] {
        QString application;
        if (windows) {
            if (const auto facts = windows->activeWindowFacts())
                application = !facts->className.isEmpty() ? facts->className : facts->instanceName;
        }
        return setsActiveFor(loaded ? loaded() : QList<AbbreviationSetPtr>(), application);
    };
    services.allSets = loaded;
    keystroke::shell::KeystrokeEngine *engine = options.engine;
    services.indexInMostRecent = [engine](const Abbreviation &rule, qsizetype n) -> qsizetype {
        if (!engine || !engine->history())
            return -1;
        return engine->history()->indexOfAbbreviationInMostRecent(&rule, n);
    };
    services.typedText = [] { return TypingBuffer::buffer().string(); };
    services.clearTypingBuffer = [engine] {
        if (engine && engine->isReady())
            engine->clearKeys(QStringLiteral("(quick search)"));
        else
            TypingBuffer::buffer().clear(false);
    };
    services.insertRule = [engine](const AbbreviationPtr &rule, qint64 replaced) {
        return engine && engine->isReady() && engine->expandChosenRule(rule, replaced);
    };
    services.sheetAttached = std::move(options.sheetAttached);
    services.listWindowVisible = std::move(options.listWindowVisible);
    services.closeListWindow = std::move(options.closeListWindow);
    services.openListWindow = std::move(options.openListWindow);
    services.showRuleInEditor = std::move(options.showRuleInEditor);
    services.beep = std::move(options.beep);
    services.tellUser = std::move(options.tellUser);
    services.focus = focus_;
    services.palette = std::make_shared<CharacterPalette>();
    services.variables = variables_.get();
    controller_ = std::make_unique<QuickSearchController>(*options.defaults, *options.clock, std::move(services));
}

QuickSearchProgram::~QuickSearchProgram() {
    controller_.reset();
    variables_.reset();
}

} // namespace quicksearch
