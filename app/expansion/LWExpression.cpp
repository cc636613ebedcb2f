#include "expansion/LWExpression.h"

#include <QLatin1StringView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "foundation/Logger.h"

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double pi = 3.141592653589793;

// Decimal exponents are clamped to this magnitude: every double is reached
// well inside it, and a typed exponent of any length stays an integer.
constexpr long exponentLimit = 400;

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int hexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Characters that may group the digits of a number: space, apostrophe,
// middle dot, thin space, narrow no-break space and dot above.
bool isGroupSeparator(char16_t c) {
    return c == u' ' || c == u'\'' || c == u'\u00B7' || c == u'\u2009' || c == u'\u202F' ||
           c == u'\u02D9';
}

// Values within this distance of an integer after "!" or "°" become that
// integer, so that 3! is 6 and not 6.000000000000001.
double snappedToInteger(double value) {
    const double nearest = std::round(value);
    return std::fabs(value - nearest) < 0.001 ? nearest : value;
}

struct Constant {
    QLatin1StringView name;
    double value;
};

constexpr Constant constants[] = {
    {QLatin1StringView("pi"), pi},        {QLatin1StringView("e"), 2.718281828459045},
    {QLatin1StringView("inf"), infinity}, {QLatin1StringView("true"), 1.0},
    {QLatin1StringView("yes"), 1.0},      {QLatin1StringView("false"), 0.0},
    {QLatin1StringView("no"), 0.0},
};

enum Function {
    FnAbs,
    FnExp,
    FnGamma,
    FnInt,
    FnRound,
    FnLn,
    FnLog10,
    FnLog2,
    FnSign,
    FnSqrt,
    FnSin,
    FnCos,
    FnTan,
    FnCot,
    FnAsin,
    FnAcos,
    FnAtan,
    FnAcot,
    FnSinh,
    FnCosh,
    FnTanh,
    FnCoth,
    FnAsinh,
    FnAcosh,
    FnAtanh,
    FnAcoth,
    FnMin,
    FnMax,
    FnIf,
};

struct FunctionName {
    QLatin1StringView name;
    Function function;
};

constexpr FunctionName functionNames[] = {
    {QLatin1StringView("abs"), FnAbs},     {QLatin1StringView("exp"), FnExp},
    {QLatin1StringView("gamma"), FnGamma}, {QLatin1StringView("int"), FnInt},
    {QLatin1StringView("round"), FnRound}, {QLatin1StringView("ln"), FnLn},
    {QLatin1StringView("log"), FnLog10},   {QLatin1StringView("log10"), FnLog10},
    {QLatin1StringView("ld"), FnLog2},     {QLatin1StringView("log2"), FnLog2},
    {QLatin1StringView("sign"), FnSign},   {QLatin1StringView("sqrt"), FnSqrt},
    {QLatin1StringView("sin"), FnSin},     {QLatin1StringView("cos"), FnCos},
    {QLatin1StringView("tan"), FnTan},     {QLatin1StringView("cot"), FnCot},
    {QLatin1StringView("asin"), FnAsin},   {QLatin1StringView("arcsin"), FnAsin},
    {QLatin1StringView("acos"), FnAcos},   {QLatin1StringView("arccos"), FnAcos},
    {QLatin1StringView("atan"), FnAtan},   {QLatin1StringView("arctan"), FnAtan},
    {QLatin1StringView("acot"), FnAcot},   {QLatin1StringView("arccot"), FnAcot},
    {QLatin1StringView("sinh"), FnSinh},   {QLatin1StringView("cosh"), FnCosh},
    {QLatin1StringView("tanh"), FnTanh},   {QLatin1StringView("coth"), FnCoth},
    {QLatin1StringView("asinh"), FnAsinh}, {QLatin1StringView("arcsinh"), FnAsinh},
    {QLatin1StringView("acosh"), FnAcosh}, {QLatin1StringView("arccosh"), FnAcosh},
    {QLatin1StringView("atanh"), FnAtanh}, {QLatin1StringView("arctanh"), FnAtanh},
    {QLatin1StringView("acoth"), FnAcoth}, {QLatin1StringView("arccoth"), FnAcoth},
    {QLatin1StringView("min"), FnMin},     {QLatin1StringView("max"), FnMax},
    {QLatin1StringView("if"), FnIf},
};

// Sine and cosine values this small are rounding noise (sin(180°)).
double withoutNoise(double value) {
    return std::fabs(value) < 1e-12 ? 0.0 : value;
}

// Tangent values beyond these magnitudes are poles (tan(90°)).
double tangentValue(double value) {
    if (value > 1e12) {
        return infinity;
    }
    if (value < -1e12) {
        return -infinity;
    }
    return withoutNoise(value);
}

// x + 0.49999999999999994 with the sign of x, truncated: halves away from
// zero without the error that adding 0.5 makes just below a half.
double roundedHalfAway(double value) {
    constexpr double almostHalf = 0.49999999999999994;
    return std::trunc(value + (value < 0 ? -almostHalf : almostHalf));
}

// The leading decimal number of a text (blanks first skipped), as a
// variable's text value is read; none when it does not start with one.
std::optional<double> leadingNumber(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    std::string ascii;
    for (; i < text.size() && ascii.size() < 400; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!(isDigit(c) || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E')) {
            break;
        }
        ascii.push_back(static_cast<char>(c));
    }
    std::size_t start = 0;
    if (!ascii.empty() && ascii.front() == '+') {
        start = 1;  // from_chars takes no plus sign
    }
    double value = 0.0;
    const char* first = ascii.data() + start;
    const auto [end, code] = std::from_chars(first, ascii.data() + ascii.size(), value);
    if (end == first) {
        return std::nullopt;
    }
    if (code == std::errc::result_out_of_range) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

const char* lwExprTokenName(LWExprToken token) {
    switch (token) {
        case LWExprToken::LWExprTokenStart:
            return "LWExprTokenStart";
        case LWExprToken::LWExprTokenEnd:
            return "LWExprTokenEnd";
        case LWExprToken::LWExprTokenError:
            return "LWExprTokenError";
        case LWExprToken::LWExprTokenNumber:
            return "LWExprTokenNumber";
        case LWExprToken::LWExprTokenVariable:
            return "LWExprTokenVariable";
        case LWExprToken::LWExprTokenAssignVariable:
            return "LWExprTokenAssignVariable";
        case LWExprToken::LWExprTokenFunction:
            return "LWExprTokenFunction";
        case LWExprToken::LWExprTokenPlus:
            return "LWExprTokenPlus";
        case LWExprToken::LWExprTokenMinus:
            return "LWExprTokenMinus";
        case LWExprToken::LWExprTokenMult:
            return "LWExprTokenMult";
        case LWExprToken::LWExprTokenDiv:
            return "LWExprTokenDiv";
        case LWExprToken::LWExprTokenMod:
            return "LWExprTokenMod";
        case LWExprToken::LWExprTokenPower:
            return "LWExprTokenPower";
        case LWExprToken::LWExprTokenExcl:
            return "LWExprTokenExcl";
        case LWExprToken::LWExprTokenBar:
            return "LWExprTokenBar";
        case LWExprToken::LWExprTokenAnd:
            return "LWExprTokenAnd";
        case LWExprToken::LWExprTokenEqual:
            return "LWExprTokenEqual";
        case LWExprToken::LWExprTokenNotEqual:
            return "LWExprTokenNotEqual";
        case LWExprToken::LWExprTokenLess:
            return "LWExprTokenLess";
        case LWExprToken::LWExprTokenLessOrEqual:
            return "LWExprTokenLessOrEqual";
        case LWExprToken::LWExprTokenGreater:
            return "LWExprTokenGreater";
        case LWExprToken::LWExprTokenGreaterOrEqual:
            return "LWExprTokenGreaterOrEqual";
        case LWExprToken::LWExprTokenDegrees:
            return "LWExprTokenDegrees";
        case LWExprToken::LWExprTokenSemicolon:
            return "LWExprTokenSemicolon";
        case LWExprToken::LWExprTokenComma:
            return "LWExprTokenComma";
        case LWExprToken::LWExprTokenLeftParen:
            return "LWExprTokenLeftParen";
        case LWExprToken::LWExprTokenRightParen:
            return "LWExprTokenRightParen";
    }
    return "LWExprTokenError";
}

// The user's text never reaches the log: only its length and positions.
LWExpression::LWExpression(QString source)
    : source_(std::move(source)), srcLen_(source_.size()), missingVariableValue_(notANumber) {
    Logger::logWithLevel(Logger::Trace, "++ expression source of length %d",
                         static_cast<int>(srcLen_));
}

std::unique_ptr<LWExpression> LWExpression::expressionWithSource(const QString& source) {
    if (source.isNull()) {
        Logger::logWithLevel(Logger::Trace, "nil source");
        return nullptr;
    }
    return std::make_unique<LWExpression>(source);
}

void LWExpression::addVariables(const Variables& variables) {
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        variables_.insert(it.key(), it.value());
    }
}

// ---- Reading characters and tokens

void LWExpression::nextChar() {
    if (chPos_ + 1 < srcLen_) {
        ++chPos_;
        ch_ = source_.at(chPos_).unicode();
    } else {
        chPos_ = srcLen_;
        ch_ = 0;
    }
}

void LWExpression::skipSpace() {
    while (chPos_ < srcLen_ && ch_ >= 1 && ch_ <= 32) {
        nextChar();
    }
}

char16_t LWExpression::relativeCharacter(qsizetype offset) const {
    const qsizetype at = chPos_ + offset;
    return at >= 0 && at < srcLen_ ? source_.at(at).unicode() : char16_t(0);
}

void LWExpression::setError(const QString& text) {
    if (!error_) {
        error_ = text;
    }
}

void LWExpression::nextToken() {
    using enum LWExprToken;
    skipSpace();
    tokenStart_ = chPos_;
    if (chPos_ >= srcLen_) {
        token_ = LWExprTokenEnd;
        return;
    }
    if (isDigit(ch_) || ch_ == u'.' || ch_ == u'$') {
        readNumber();
        return;
    }
    if (ch_ == u'\u03C0' || ch_ == u'\u221E') {  // π and ∞
        tokenValue_ = ch_ == u'\u03C0' ? pi : infinity;
        token_ = LWExprTokenNumber;
        nextChar();
        return;
    }
    if (ch_ == u'_' || QChar(ch_).isLetter()) {
        readName();
        return;
    }
    auto single = [this](LWExprToken kind) {
        token_ = kind;
        nextChar();
    };
    auto pair = [this](LWExprToken kind) {
        token_ = kind;
        nextChar();
        nextChar();
    };
    const char16_t following = relativeCharacter(1);
    switch (ch_) {
        case u'+':
            return single(LWExprTokenPlus);
        case u'-':
            return single(LWExprTokenMinus);
        case u'*':
            return single(LWExprTokenMult);
        case u'/':
            return single(LWExprTokenDiv);
        case u'%':
            return single(LWExprTokenMod);
        case u'^':
            return single(LWExprTokenPower);
        case u'&':
            return single(LWExprTokenAnd);
        case u'|':
            return single(LWExprTokenBar);
        case u'\u00B0':
            return single(LWExprTokenDegrees);
        case u';':
            return single(LWExprTokenSemicolon);
        case u',':
            return single(LWExprTokenComma);
        case u'(':
            return single(LWExprTokenLeftParen);
        case u')':
            return single(LWExprTokenRightParen);
        case u'\u2260':
            return single(LWExprTokenNotEqual);
        case u'\u2264':
            return single(LWExprTokenLessOrEqual);
        case u'\u2265':
            return single(LWExprTokenGreaterOrEqual);
        case u'!':
            return following == u'=' ? pair(LWExprTokenNotEqual) : single(LWExprTokenExcl);
        case u'=':
            return following == u'=' ? pair(LWExprTokenEqual) : single(LWExprTokenEqual);
        case u'<':
            if (following == u'>') {
                return pair(LWExprTokenNotEqual);
            }
            return following == u'=' ? pair(LWExprTokenLessOrEqual) : single(LWExprTokenLess);
        case u'>':
            return following == u'=' ? pair(LWExprTokenGreaterOrEqual) : single(LWExprTokenGreater);
        default:
            break;
    }
    // A character outside the grammar; shown whole when it is a surrogate
    // pair. It is not consumed, so the remaining text starts with it.
    QString shown{QChar(ch_)};
    if (QChar::isHighSurrogate(ch_) && QChar::isLowSurrogate(following)) {
        shown.append(QChar(following));
    }
    setError(QStringLiteral("unknown character \"%1\"").arg(shown));
    token_ = LWExprTokenError;
}

bool LWExpression::readHexNumber() {
    if (ch_ == u'$' && hexDigitValue(relativeCharacter(1)) >= 0) {
        nextChar();
    } else if (ch_ == u'0' && (relativeCharacter(1) == u'x' || relativeCharacter(1) == u'X') &&
               hexDigitValue(relativeCharacter(2)) >= 0) {
        nextChar();
        nextChar();
    } else {
        return false;
    }
    // Digits beyond 64 bits saturate at the largest value instead of
    // wrapping around.
    std::uint64_t value = 0;
    bool saturated = false;
    for (int digit = hexDigitValue(ch_); digit >= 0; digit = hexDigitValue(ch_)) {
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            saturated = true;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
        nextChar();
    }
    tokenValue_ = saturated ? static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                            : static_cast<double>(value);
    token_ = LWExprToken::LWExprTokenNumber;
    return true;
}

void LWExpression::readNumber() {
    using enum LWExprToken;
    if (readHexNumber()) {
        return;
    }
    if (ch_ == u'$') {
        // "$" without hexadecimal digits after it is no number.
        setError(QStringLiteral("unknown character \"$\""));
        token_ = LWExprTokenError;
        return;
    }
    if (ch_ == u'.' && chPos_ == srcLen_ - 1) {
        // A full stop that ends the text ends the calculation, as in "3 + 4."
        nextChar();
        token_ = LWExprTokenEnd;
        return;
    }
    // The digits are collected as text and converted once, so the value is
    // the nearest double to what was written.
    std::string digits;
    qsizetype fractionDigits = -1;  // -1 until a decimal separator was read
    char16_t separator = 0;
    for (;;) {
        if (isDigit(ch_)) {
            digits.push_back(static_cast<char>(ch_));
            if (fractionDigits >= 0) {
                ++fractionDigits;
            }
            nextChar();
            continue;
        }
        if (isGroupSeparator(ch_) && isDigit(relativeCharacter(-1)) &&
            isDigit(relativeCharacter(1))) {
            nextChar();
            continue;
        }
        const bool digitFollows = isDigit(relativeCharacter(1));
        if (ch_ == u'.' || (ch_ == u',' && digitFollows)) {
            if (fractionDigits < 0) {
                separator = ch_;
                fractionDigits = 0;
                nextChar();
                continue;
            }
            // A second separator after fraction digits: those were grouped
            // integer digits (1,000.5 and 1.000,5). A full stop needs a digit
            // after it here, so that a sentence's final stop (3.5.) does not
            // turn 3.5 into 35.
            if (fractionDigits > 0 && digitFollows) {
                separator = ch_;
                fractionDigits = 0;
                nextChar();
                continue;
            }
        }
        break;
    }
    if (separator != 0) {
        usedDecimalSeparator_ = separator;
    }
    long exponent = 0;
    if (ch_ == u'e' || ch_ == u'E' || ch_ == u'd' || ch_ == u'D') {
        nextChar();
        bool negative = false;
        if (ch_ == u'+' || ch_ == u'-') {
            negative = ch_ == u'-';
            nextChar();
        }
        while (isDigit(ch_)) {
            exponent = std::min(exponent * 10 + (ch_ - u'0'), exponentLimit);
            nextChar();
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    token_ = LWExprTokenNumber;
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos) {
        tokenValue_ = 0.0;  // also 0e400, which multiplying would make NaN
        return;
    }
    const long scale = exponent - static_cast<long>(std::max<qsizetype>(fractionDigits, 0));
    // The power of ten just above the value: its sign says which way the
    // value leaves the doubles' range.
    const long magnitude = static_cast<long>(digits.size() - firstSignificant) + scale;
    digits += 'e';
    digits += std::to_string(scale);
    double value = 0.0;
    const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (code == std::errc::result_out_of_range) {
        value = magnitude > 0 ? infinity : 0.0;
    }
    tokenValue_ = value;
}

void LWExpression::readName() {
    using enum LWExprToken;
    const qsizetype start = chPos_;
    while (ch_ == u'_' || isDigit(ch_) || (ch_ != 0 && QChar(ch_).isLetter())) {
        nextChar();
    }
    tokenName_ = source_.mid(start, chPos_ - start);
    const QStringView name(tokenName_);
    for (const Constant& constant : constants) {
        if (name.compare(constant.name, Qt::CaseInsensitive) == 0) {
            tokenValue_ = constant.value;
            token_ = LWExprTokenNumber;
            return;
        }
    }
    for (const FunctionName& entry : functionNames) {
        if (name.compare(entry.name, Qt::CaseInsensitive) == 0) {
            tokenFunction_ = entry.function;
            token_ = LWExprTokenFunction;
            return;
        }
    }
    skipSpace();
    if (assignmentAllowed_ && ch_ == u'=' && relativeCharacter(1) != u'=') {
        nextChar();
        token_ = LWExprTokenAssignVariable;
        return;
    }
    token_ = LWExprTokenVariable;
    tokenValue_ = variableValue(tokenName_);
}

double LWExpression::variableValue(const QString& name) const {
    if (const auto assigned = assignedVariables_.constFind(name);
        assigned != assignedVariables_.cend()) {
        return assigned.value();
    }
    const auto found = variables_.constFind(name);
    if (found == variables_.cend()) {
        return missingVariableValue_;
    }
    const QVariant& value = found.value();
    if (value.typeId() == QMetaType::QString) {
        return leadingNumber(value.toString()).value_or(missingVariableValue_);
    }
    bool isNumber = false;
    const double number = value.toDouble(&isNumber);
    return isNumber ? number : missingVariableValue_;
}

// ---- Evaluation

void LWExpression::compile() {
    if (token_ != LWExprToken::LWExprTokenStart) {
        return;
    }
    assignmentAllowed_ = true;
    nextChar();
    nextToken();
    result_ = assignmentSequence();
    if (error_) {
        result_ = notANumber;
    }
}

double LWExpression::assignmentSequence() {
    using enum LWExprToken;
    if (token_ != LWExprTokenAssignVariable) {
        assignmentAllowed_ = false;
        return expression();
    }
    double value = assignment();
    while (!error_ && token_ == LWExprTokenSemicolon) {
        assignmentAllowed_ = true;
        nextToken();
        if (token_ == LWExprTokenEnd) {
            break;
        }
        value = assignment();
    }
    return error_ ? notANumber : value;
}

double LWExpression::assignment() {
    assignmentAllowed_ = false;
    if (token_ != LWExprToken::LWExprTokenAssignVariable) {
        return expression();
    }
    const QString name = tokenName_;
    nextToken();
    const double value = expression();
    if (error_) {
        return notANumber;
    }
    assignedVariables_.insert(name, value);
    return value;
}

double LWExpression::expression() {
    return logicalChain(LWExprToken::LWExprTokenBar, &LWExpression::andExpr, false);
}

double LWExpression::andExpr() {
    return logicalChain(LWExprToken::LWExprTokenAnd, &LWExpression::relExpr, true);
}

// Operands joined by "|" (true when any is) or "&" (true when all are). A
// lone operand keeps its value, and so does one followed by a trailing
// operator.
double LWExpression::logicalChain(LWExprToken joiner, double (LWExpression::*operandParser)(),
                                  bool needsAll) {
    using enum LWExprToken;
    const double first = (this->*operandParser)();
    if (error_) {
        return notANumber;
    }
    if (token_ != joiner) {
        return first;
    }
    bool result = first != 0.0;
    int operands = 1;
    while (token_ == joiner) {
        nextToken();
        if (token_ == LWExprTokenEnd) {
            if (operands == 1) {
                return first;
            }
            break;
        }
        ++operands;
        const bool operand = (this->*operandParser)() != 0.0;
        if (error_) {
            return notANumber;
        }
        result = needsAll ? (result && operand) : (result || operand);
    }
    return result ? 1.0 : 0.0;
}

double LWExpression::relExpr() {
    using enum LWExprToken;
    const double left = addExpr();
    if (error_) {
        return notANumber;
    }
    const LWExprToken comparison = token_;
    switch (comparison) {
        case LWExprTokenEqual:
        case LWExprTokenNotEqual:
        case LWExprTokenLess:
        case LWExprTokenLessOrEqual:
        case LWExprTokenGreater:
        case LWExprTokenGreaterOrEqual:
            break;
        default:
            return left;
    }
    nextToken();
    const double sign = signValue();
    if (token_ == LWExprTokenEnd) {
        return left;
    }
    const double right = addExprWithLeadingSign(sign);
    if (error_) {
        return notANumber;
    }
    bool holds = false;
    switch (comparison) {
        case LWExprTokenEqual:
            holds = left == right;
            break;
        case LWExprTokenNotEqual:
            holds = left != right;
            break;
        case LWExprTokenLess:
            holds = left < right;
            break;
        case LWExprTokenLessOrEqual:
            holds = left <= right;
            break;
        case LWExprTokenGreater:
            holds = left > right;
            break;
        default:
            holds = left >= right;
            break;
    }
    return holds ? 1.0 : 0.0;
}

double LWExpression::signValue() {
    using enum LWExprToken;
    double sign = 1.0;
    while (token_ == LWExprTokenPlus || token_ == LWExprTokenMinus) {
        if (token_ == LWExprTokenMinus) {
            sign = -sign;
        }
        nextToken();
    }
    return sign;
}

double LWExpression::addExpr() {
    return addExprWithLeadingSign(signValue());
}

double LWExpression::addExprWithLeadingSign(double sign) {
    using enum LWExprToken;
    double value = sign * mulExpr();
    if (error_) {
        return notANumber;
    }
    while (token_ == LWExprTokenPlus || token_ == LWExprTokenMinus) {
        const double operatorSign = signValue();
        if (token_ == LWExprTokenEnd) {
            return value;
        }
        const double operand = mulExpr();
        if (error_) {
            return notANumber;
        }
        value += operatorSign * operand;
    }
    return value;
}

double LWExpression::mulExpr() {
    using enum LWExprToken;
    double value = powerExpr();
    if (error_) {
        return notANumber;
    }
    while (token_ == LWExprTokenMult || token_ == LWExprTokenDiv || token_ == LWExprTokenMod) {
        const LWExprToken operation = token_;
        nextToken();
        const double sign = signValue();
        if (token_ == LWExprTokenEnd) {
            return value;
        }
        const double operand = sign * powerExpr();
        if (error_) {
            return notANumber;
        }
        if (operation == LWExprTokenMult) {
            value *= operand;
        } else if (operation == LWExprTokenDiv) {
            value /= operand;
        } else {
            value = std::fmod(value, operand);
        }
    }
    return value;
}

double LWExpression::powerExpr() {
    using enum LWExprToken;
    double value = term();
    if (error_) {
        return notANumber;
    }
    if (token_ == LWExprTokenExcl) {
        value = snappedToInteger(std::exp(std::lgamma(value + 1.0)));
        nextToken();
    }
    if (token_ == LWExprTokenDegrees) {
        value = snappedToInteger(value * pi / 180.0);
        nextToken();
    }
    if (token_ == LWExprTokenPower) {
        nextToken();
        const double sign = signValue();
        if (token_ == LWExprTokenEnd) {
            return value;
        }
        const double exponent = sign * term();
        if (error_) {
            return notANumber;
        }
        value = std::pow(value, exponent);
    }
    return value;
}

double LWExpression::term() {
    using enum LWExprToken;
    if (error_) {
        return notANumber;
    }
    // Every nesting passes through here; typed text could otherwise nest
    // deeply enough to exhaust the stack.
    if (depth_ >= maximumNestingDepth) {
        Logger::logWithLevel(Logger::Trace, "expression nested deeper than %d at %d",
                             maximumNestingDepth, static_cast<int>(tokenStart_));
        setError(QStringLiteral("unknown term"));
        return notANumber;
    }
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(depth_);

    switch (token_) {
        case LWExprTokenNumber:
        case LWExprTokenVariable: {
            const double value = tokenValue_;
            nextToken();
            return value;
        }
        case LWExprTokenFunction:
            return functionTerm();
        case LWExprTokenLeftParen: {
            nextToken();
            if (token_ == LWExprTokenRightParen) {
                nextToken();
                return previousResult_;
            }
            if (token_ == LWExprTokenEnd) {
                return previousResult_;
            }
            const double value = expression();
            if (error_) {
                return notANumber;
            }
            if (token_ == LWExprTokenRightParen) {
                nextToken();
            } else if (token_ != LWExprTokenEnd) {
                setError(QStringLiteral("missing \")\""));
                return notANumber;
            }
            return value;
        }
        case LWExprTokenBar: {
            nextToken();
            const double value = addExpr();
            if (error_) {
                return notANumber;
            }
            if (token_ == LWExprTokenBar) {
                nextToken();
            } else if (token_ != LWExprTokenEnd) {
                setError(QStringLiteral("missing \"|\""));
                return notANumber;
            }
            return std::fabs(value);
        }
        case LWExprTokenExcl: {
            nextToken();
            const double value = term();
            if (error_) {
                return notANumber;
            }
            return value == 0.0 ? 1.0 : 0.0;
        }
        default:
            break;
    }
    Logger::logWithLevel(Logger::Trace, "unknown term: %s at %d in a text of length %d",
                         lwExprTokenName(token_), static_cast<int>(tokenStart_),
                         static_cast<int>(srcLen_));
    setError(QStringLiteral("unknown term"));
    return notANumber;
}

double LWExpression::functionTerm() {
    using enum LWExprToken;
    const int function = tokenFunction_;
    const QString name = tokenName_.toLower();
    nextToken();
    if (token_ != LWExprTokenLeftParen) {
        setError(QStringLiteral("missing \"(\" after function name %1").arg(name));
        return notANumber;
    }
    nextToken();
    double argument = previousResult_;
    std::vector<double> additionalArguments;
    if (token_ == LWExprTokenRightParen) {
        nextToken();
    } else if (token_ != LWExprTokenEnd) {
        argument = expression();
        while (!error_ && (token_ == LWExprTokenSemicolon || token_ == LWExprTokenComma)) {
            nextToken();
            if (token_ == LWExprTokenEnd) {
                break;  // a text that ends early, as "max(1;"
            }
            additionalArguments.push_back(expression());
        }
        if (error_) {
            return notANumber;
        }
        if (token_ == LWExprTokenRightParen) {
            nextToken();
        } else if (token_ != LWExprTokenEnd) {
            Logger::logWithLevel(Logger::Trace, "incorrect token: %s", lwExprTokenName(token_));
            setError(QStringLiteral("missing \")\" after %1(").arg(name));
            return notANumber;
        }
    }
    return computeFunction(function, argument, additionalArguments);
}

double LWExpression::computeFunction(int function, double x,
                                     const std::vector<double>& additionalArguments) const {
    switch (static_cast<Function>(function)) {
        case FnAbs:
            return std::fabs(x);
        case FnExp:
            return std::exp(x);
        case FnGamma:
            return std::exp(std::lgamma(x));
        case FnInt:
            return std::trunc(x);
        case FnRound: {
            if (additionalArguments.empty()) {
                return roundedHalfAway(x);
            }
            // Decimals beyond the doubles' range change nothing; the clamp keeps
            // the conversion to an integer defined.
            const double wanted = std::trunc(additionalArguments.front());
            const int decimals =
                static_cast<int>(std::clamp(std::isnan(wanted) ? 0.0 : wanted, -400.0, 400.0));
            if (decimals >= 0) {
                const double scale = std::pow(10.0, decimals);
                return roundedHalfAway(x * scale) / scale;
            }
            const double unit = std::pow(10.0, -decimals);
            return roundedHalfAway(x / unit) * unit;
        }
        case FnLn:
            return std::log(x);
        case FnLog10:
            return std::log10(x);
        case FnLog2:
            return std::log2(x);
        case FnSign:
            return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
        case FnSqrt:
            return std::sqrt(x);
        case FnSin:
            return withoutNoise(std::sin(x));
        case FnCos:
            return withoutNoise(std::cos(x));
        case FnTan:
            return tangentValue(std::tan(x));
        case FnCot:
            return tangentValue(1.0 / std::tan(x));
        case FnAsin:
            return std::asin(x);
        case FnAcos:
            return std::acos(x);
        case FnAtan:
            return std::atan(x);
        case FnAcot:
            return std::atan(1.0 / x);
        case FnSinh:
            return std::sinh(x);
        case FnCosh:
            return std::cosh(x);
        case FnTanh:
            return std::tanh(x);
        case FnCoth:
            return 1.0 / std::tanh(x);
        case FnAsinh:
            return std::asinh(x);
        case FnAcosh:
            return std::acosh(x);
        case FnAtanh:
            return std::atanh(x);
        case FnAcoth:
            return std::atanh(1.0 / x);
        case FnMin: {
            double value = x;
            for (double a : additionalArguments) {
                if (a < value) {
                    value = a;
                }
            }
            return value;
        }
        case FnMax: {
            double value = x;
            for (double a : additionalArguments) {
                if (a > value) {
                    value = a;
                }
            }
            return value;
        }
        case FnIf: {
            if (additionalArguments.empty()) {
                return x != 0.0 ? 1.0 : 0.0;
            }
            // Condition and value pairs; a last unpaired argument is the value
            // when no condition holds. NaN counts as a condition that holds.
            std::vector<double> all;
            all.reserve(additionalArguments.size() + 1);
            all.push_back(x);
            all.insert(all.end(), additionalArguments.begin(), additionalArguments.end());
            std::size_t i = 0;
            for (; i + 1 < all.size(); i += 2) {
                if (all[i] != 0.0) {
                    return all[i + 1];
                }
            }
            return i < all.size() ? all[i] : 0.0;
        }
    }
    return notANumber;
}

// ---- Reading the outcome

double LWExpression::result() {
    compile();
    return result_;
}

std::optional<QString> LWExpression::error() {
    compile();
    return error_;
}

QString LWExpression::remainingString() {
    compile();
    if (token_ == LWExprToken::LWExprTokenEnd || tokenStart_ >= srcLen_) {
        return QString();
    }
    return source_.mid(tokenStart_);
}

LWExpression::AssignedVariables LWExpression::assignedVariables() {
    compile();
    return assignedVariables_;
}

QChar LWExpression::usedDecimalSeparator() {
    compile();
    return QChar(usedDecimalSeparator_);
}

QString LWExpression::resultString() {
    return QString::asprintf("%1.13g", result());
}

std::optional<qint64> LWExpression::integerResult() {
    const double value = result();
    if (error_ || std::isnan(value) || std::fabs(value) >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<qint64>(value);
}

QString LWExpression::hexResultString() {
    const std::optional<qint64> value = integerResult();
    if (!value) {
        return QString();
    }
    return QString::asprintf("%llX", static_cast<unsigned long long>(*value));
}

QString LWExpression::binaryResultString() {
    const std::optional<qint64> value = integerResult();
    if (!value) {
        return QString();
    }
    const auto bits = static_cast<std::uint64_t>(*value);
    int width = 0;
    if (*value >= 0) {
        width = 1;
        while (width < 64 && (bits >> width) != 0) {
            ++width;
        }
    } else if (*value >= -32768) {
        width = 16;
    } else if (*value >= -2147483648LL) {
        width = 32;
    } else {
        width = 64;
    }
    QString text(width, u'0');
    for (int i = 0; i < width; ++i) {
        if ((bits >> (width - 1 - i)) & 1U) {
            text[i] = u'1';
        }
    }
    return text;
}

QString LWExpression::romanResultString() {
    const double value = result();
    if (error_ || std::isnan(value) || value < 1.0 || value > 3999.0) {
        return QString();
    }
    static constexpr struct {
        int value;
        const char* numeral;
    } numerals[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                    {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                    {5, "V"},    {4, "IV"},   {1, "I"}};
    int remaining = static_cast<int>(value);
    QString text;
    for (const auto& numeral : numerals) {
        while (remaining >= numeral.value) {
            text += QLatin1StringView(numeral.numeral);
            remaining -= numeral.value;
        }
    }
    return text;
}
