#include "expansion/ExpansionCalculatorService.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/LWExpression.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"

const QString LWExpressionCalculator::decimalCommaKey = QStringLiteral("decimalComma");

namespace {

const QString calculatorPrefix = QStringLiteral("calculator_");

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The integer written at the start of the text (blanks and one sign
// allowed), 0 when there is none; large values stop growing.
long long leadingInteger(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    while (i < text.size() && isAsciiDigit(text.at(i))) {
        value = std::min<long long>(value * 10 + (text.at(i).unicode() - u'0'), 1'000'000'000);
        ++i;
    }
    return negative ? -value : value;
}

}  // namespace

double LWExpressionCalculator::leadingDecimalValue(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    std::string number;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        if (text.at(i) == QLatin1Char('-')) {
            number += '-';
        }
        ++i;
    }
    bool anyDigit = false;
    while (i < text.size() && isAsciiDigit(text.at(i))) {
        number += static_cast<char>(text.at(i).unicode());
        anyDigit = true;
        ++i;
    }
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        number += '.';
        ++i;
        while (i < text.size() && isAsciiDigit(text.at(i))) {
            number += static_cast<char>(text.at(i).unicode());
            anyDigit = true;
            ++i;
        }
    }
    if (!anyDigit) {
        return 0.0;
    }
    if (i < text.size() && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        std::string exponent = "e";
        qsizetype j = i + 1;
        if (j < text.size() && (text.at(j) == QLatin1Char('-') || text.at(j) == QLatin1Char('+'))) {
            exponent += static_cast<char>(text.at(j).unicode());
            ++j;
        }
        const qsizetype digitsFrom = j;
        while (j < text.size() && isAsciiDigit(text.at(j)) && j - digitsFrom < 4) {
            exponent += static_cast<char>(text.at(j).unicode());
            ++j;
        }
        if (j > digitsFrom) {
            number += exponent;
        }
    }
    double value = 0.0;
    const auto [end, code] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (code == std::errc::result_out_of_range) {
        // Saturate like the calculator does.
        const bool tiny = number.find("e-") != std::string::npos;
        const bool negative = number.front() == '-';
        return tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    return code == std::errc() ? value : 0.0;
}

bool LWExpressionCalculator::isValidVariableName(const QString& name) {
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        return c >= QLatin1Char('a') && c <= QLatin1Char('z');
    });
}

QVariantMap LWExpressionCalculator::expressionVariablesFromDict(const ExpansionVariables& values) {
    QVariantMap numbers;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!isValidVariableName(it.key())) {
            continue;
        }
        QString text = it.value();
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        const double value = leadingDecimalValue(text);
        if (value != 0.0) {
            numbers.insert(it.key(), value);
        }
    }
    if (Logger::isEnabled(Logger::Trace)) {
        Logger::logWithLevel(Logger::Trace, "calculator variables: %@",
                             QStringList(numbers.keys()).join(QLatin1String(", ")));
    }
    return numbers;
}

bool LWExpressionCalculator::usesDecimalComma(const QString& text, QChar usedSeparator, bool setting) {
    if (text.endsWith(QLatin1Char(','))) {
        return true;
    }
    if (text.endsWith(QLatin1Char('.'))) {
        return false;
    }
    if (usedSeparator == QLatin1Char('.') || usedSeparator == QLatin1Char(',')) {
        return usedSeparator == QLatin1Char(',');
    }
    return setting;
}

QString LWExpressionCalculator::expressionResult(ExpansionProcessor& processor,
                                                 const QString& expression,
                                                 const ExpansionVariables& variables,
                                                 QStringList* collection, bool runScripts) {
    QString e = expression;
    if (e.startsWith(QLatin1Char('#'))) {
        e.remove(0, 1);
    }
    QString b = processor.parseString(e, variables, collection, runScripts);
    if (collection) {
        // The first pass only gathers the fields inside the calculation.
        return QString();
    }
    std::optional<int> decimals;
    if (const qsizetype colon = b.indexOf(QLatin1Char(':')); colon >= 0) {
        decimals = static_cast<int>(std::clamp<long long>(
            leadingInteger(QStringView(b).mid(colon + 1)), 0, maximumDecimals));
        b.truncate(colon);
    }

    LWExpression calculator(b);
    calculator.setVariables(expressionVariablesFromDict(ExpansionContext::dictionary()));
    calculator.addVariables(expressionVariablesFromDict(variables));
    calculator.setMissingVariableValue(0.0);
    calculator.setPreviousResult(0.0);
    if (const std::optional<QString> error = calculator.error()) {
        Logger::logWithLevel(Logger::Trace, "calculation of length %@ failed (error text of length %@)",
                             b.size(), error->size());
        return QStringLiteral("## %1 ##").arg(*error);
    }
    QString number = decimals ? QString::asprintf("%1.*f", *decimals, calculator.result())
                              : calculator.resultString();

    LWDefaults& store = ExpansionContext::store();
    const bool comma = usesDecimalComma(b, calculator.usedDecimalSeparator(), store.boolForKey(decimalCommaKey));
    // The next calculation without a separator of its own follows this one.
    if (store.boolForKey(decimalCommaKey) != comma) {
        store.setBoolForKey(comma, decimalCommaKey);
    }
    if (comma) {
        number.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    return number;
}

ExpansionVariables LWExpressionCalculator::variablesAsStringsDictionary() {
    ExpansionVariables strings;
    for (auto it = calculatorVariables_.cbegin(); it != calculatorVariables_.cend(); ++it) {
        strings.insert(calculatorPrefix + it.key(), QString::asprintf("%1.13g", it.value()));
    }
    return strings;
}

QStringList LWExpressionCalculator::setVariablesFromStringDictionary(const ExpansionVariables& values) {
    QStringList keys;
    bool changed = false;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!it.key().startsWith(calculatorPrefix)) {
            continue;
        }
        keys.append(it.key());
        const QString name = it.key().mid(calculatorPrefix.size());
        if (name.isEmpty()) {
            continue;
        }
        const auto current = calculatorVariables_.constFind(name);
        if (it.value().isEmpty()) {
            if (current != calculatorVariables_.cend()) {
                calculatorVariables_.remove(name);
                changed = true;
            }
            continue;
        }
        if (current != calculatorVariables_.cend() &&
            QString::asprintf("%1.13g", current.value()) == it.value()) {
            continue;
        }
        QString text = it.value();
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        calculatorVariables_.insert(name, leadingDecimalValue(text));
        changed = true;
    }
    if (changed && variablesChanged_) {
        variablesChanged_(calculatorVariables_);
    }
    return keys;
}

void LWExpressionCalculator::setCalculatorVariable(const QString& name, double value) {
    calculatorVariables_.insert(name, value);
    if (variablesChanged_) {
        variablesChanged_(calculatorVariables_);
    }
}
