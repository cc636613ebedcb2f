#pragma once
// The calculator of calculated markers ({{#…}} and values beginning with
// "#"): markers inside the expression are replaced first, the text after a
// ":" fixes the number of decimals, LWExpression computes, and the result is
// written with a decimal point or comma. It also keeps the quick-search
// calculator's variables, which the expansion context shows as
// "calculator_" + name.
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "expansion/ExpansionServices.h"

class LWExpressionCalculator final : public ExpansionCalculator {
  public:
    // Decimals asked for after ":" are limited to this.
    static constexpr int maximumDecimals = 20;
    static const QString decimalCommaKey;  // "decimalComma"

    QString expressionResult(ExpansionProcessor& processor, const QString& expression,
                             const ExpansionVariables& variables, QStringList* collection,
                             bool runScripts) override;
    ExpansionVariables variablesAsStringsDictionary() override;
    QStringList setVariablesFromStringDictionary(const ExpansionVariables& values) override;

    // The calculator's view of named texts: every key with a lower-case
    // letter whose value (a comma read as a point) is a number other than 0.
    static QVariantMap expressionVariablesFromDict(const ExpansionVariables& values);
    static bool isValidVariableName(const QString& name);
    // Whether a result is written with a decimal comma: a text ending in ","
    // or "." decides, else the separator its numbers used, else the setting.
    static bool usesDecimalComma(const QString& text, QChar usedSeparator, bool setting);
    // The leading decimal number of a text (blanks before it skipped), 0
    // when it has none.
    static double leadingDecimalValue(const QString& text);

    // The quick-search calculator's own variables (names without prefix).
    const QMap<QString, double>& calculatorVariables() const { return calculatorVariables_; }
    void setCalculatorVariable(const QString& name, double value);
    // Called whenever the variables changed, so that their owner can keep
    // them; until quick search installs one they live for the process.
    void setVariablesChangedHandler(std::function<void(const QMap<QString, double>&)> handler) {
        variablesChanged_ = std::move(handler);
    }

  private:
    QMap<QString, double> calculatorVariables_;
    std::function<void(const QMap<QString, double>&)> variablesChanged_;
};
