#include "windows/quicksearch/QuickSearchVariables.h"

#include "expansion/ExpansionCalculatorService.h"
#include "foundation/LWDefaults.h"

#include <cmath>

namespace quicksearch {

const QString QuickSearchVariables::settingsKey = QStringLiteral("quickSearchVariables");

QuickSearchVariables::QuickSearchVariables(LWDefaults &defaults, LWExpressionCalculator &calculator)
    : defaults_(defaults), calculator_(calculator) {
    calculator_.setVariablesChangedHandler({});
    const QVariantMap stored = defaults_.objectForKey(settingsKey).toMap();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        bool ok = false;
        const double value = it.value().toDouble(&ok);
        // A stored value that is no finite number is left out.
        if (ok && std::isfinite(value))
            calculator_.setCalculatorVariable(it.key(), value);
    }
    calculator_.setVariablesChangedHandler([this](const QMap<QString, double> &values) { save(values); });
}

QuickSearchVariables::~QuickSearchVariables() { calculator_.setVariablesChangedHandler({}); }

QVariantMap QuickSearchVariables::variables() const {
    QVariantMap values;
    const QMap<QString, double> &held = calculator_.calculatorVariables();
    for (auto it = held.begin(); it != held.end(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

void QuickSearchVariables::addAssignments(const QMap<QString, double> &assignments) {
    for (auto it = assignments.begin(); it != assignments.end(); ++it)
        calculator_.setCalculatorVariable(it.key(), it.value());
}

void QuickSearchVariables::save(const QMap<QString, double> &values) {
    QVariantMap stored;
    for (auto it = values.begin(); it != values.end(); ++it)
        stored.insert(it.key(), it.value());
    defaults_.setObjectForKey(stored, settingsKey);
}

} // namespace quicksearch
