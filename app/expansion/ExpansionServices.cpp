#include "expansion/ExpansionServices.h"

#include "expansion/ExpansionCalculatorService.h"
#include "expansion/ExpansionIncludeService.h"

#include "foundation/Logger.h"

void ExpansionServices::completeWithDefaults() {
    if (!host) host = std::make_shared<ExpansionHost>();
    if (!inputForm) inputForm = std::make_shared<UnavailableInputForm>();
    if (!sets) sets = std::make_shared<UnavailableSetList>();
    if (!calculator) calculator = std::make_shared<LWExpressionCalculator>();
    if (!includes) includes = std::make_shared<ExpansionIncludeService>();
    if (!nesting) nesting = std::make_shared<NoNesting>();
    if (!keyMarkers) keyMarkers = std::make_shared<UnavailableKeyMarkerResolver>();
}

bool UnavailableInputForm::askForInputFields(const QStringList& keys, const ExpansionVariables&) {
    Logger::logWithLevel(Logger::Trace, "input form not available; %d fields not asked",
                         static_cast<int>(keys.size()));
    return false;
}

QString UnavailableCalculator::unavailableResult() {
    return QStringLiteral("## calculations are not available ##");
}

QStringList UnavailableCalculator::setVariablesFromStringDictionary(const ExpansionVariables& values) {
    QStringList keys;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("calculator_"))) {
            keys.append(it.key());
        }
    }
    return keys;
}

KeyMarkerComponents UnavailableKeyMarkerResolver::componentsOfKeyMarker(const QString&) {
    KeyMarkerComponents components;
    components.error = QStringLiteral(" (key names are not available)");
    return components;
}
