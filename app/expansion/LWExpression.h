#pragma once
// The application's calculator: one arithmetic text (numbers in decimal,
// hexadecimal and grouped notations, variables and assignments, arithmetic,
// comparison and logical operators, factorials, degrees and a table of
// functions) evaluated by a recursive-descent parser that computes while it
// reads; no tree is built. One object serves one text and evaluates it at
// most once, on the first reading operation. Calculated markers of an
// expansion and the quick-search calculator use it, on the main thread.
//
// The text is read in UTF-16 units. Nesting is capped so that typed text can
// never exhaust the stack; a text nested deeper reads as an unknown term.
#include <QChar>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

enum class LWExprToken {
    LWExprTokenStart,
    LWExprTokenEnd,
    LWExprTokenError,
    LWExprTokenNumber,
    LWExprTokenVariable,
    LWExprTokenAssignVariable,
    LWExprTokenFunction,
    LWExprTokenPlus,
    LWExprTokenMinus,
    LWExprTokenMult,
    LWExprTokenDiv,
    LWExprTokenMod,
    LWExprTokenPower,
    LWExprTokenExcl,
    LWExprTokenBar,
    LWExprTokenAnd,
    LWExprTokenEqual,
    LWExprTokenNotEqual,
    LWExprTokenLess,
    LWExprTokenLessOrEqual,
    LWExprTokenGreater,
    LWExprTokenGreaterOrEqual,
    LWExprTokenDegrees,
    LWExprTokenSemicolon,
    LWExprTokenComma,
    LWExprTokenLeftParen,
    LWExprTokenRightParen,
};

// The token kind's name, for diagnostics.
const char* lwExprTokenName(LWExprToken token);

class LWExpression {
  public:
    // Readable values: a number, or a text whose leading number is read.
    using Variables = QVariantMap;
    // Values the text assigned.
    using AssignedVariables = QMap<QString, double>;

    // Texts nested deeper than this (parentheses, function arguments,
    // vertical bars, prefix "!") are refused as an unknown term.
    static constexpr int maximumNestingDepth = 100;

    explicit LWExpression(QString source);

    // A new calculator for the text; none for a null text.
    static std::unique_ptr<LWExpression> expressionWithSource(const QString& source);

    void setVariables(const Variables& variables) { variables_ = variables; }
    // Adds the entries, replacing equal names.
    void addVariables(const Variables& variables);
    Variables& variables() { return variables_; }
    void setPreviousResult(double value) { previousResult_ = value; }
    void setMissingVariableValue(double value) { missingVariableValue_ = value; }

    // Evaluates the text once; later calls do nothing.
    void compile();

    // All reading operations evaluate first.
    double result();  // NaN after an error
    std::optional<QString> error();
    // The part of the text not consumed; empty when the end was reached.
    QString remainingString();
    AssignedVariables assignedVariables();
    // "." or "," as the last number with a decimal separator used it; 0 when
    // no number had one.
    QChar usedDecimalSeparator();
    QString resultString();        // "%1.13g"
    QString hexResultString();     // upper-case, two's complement, no prefix
    QString binaryResultString();  // negative values in 16, 32 or 64 digits
    QString romanResultString();   // 1 to 3999, else empty
    const QString& source() const { return source_; }

  private:
    // Reading characters and tokens.
    void nextChar();
    void skipSpace();
    char16_t relativeCharacter(qsizetype offset) const;
    void nextToken();
    void readNumber();
    bool readHexNumber();
    void readName();
    void setError(const QString& text);

    // The levels of the grammar, outermost first.
    double assignmentSequence();
    double assignment();
    double expression();
    double andExpr();
    double logicalChain(LWExprToken joiner, double (LWExpression::*operandParser)(), bool needsAll);
    double relExpr();
    double addExpr();
    double addExprWithLeadingSign(double sign);
    double mulExpr();
    double powerExpr();
    double term();
    double functionTerm();
    double signValue();
    double variableValue(const QString& name) const;
    double computeFunction(int function, double argument,
                           const std::vector<double>& additionalArguments) const;
    // The truncated result for the hexadecimal and binary forms; none when it
    // has none.
    std::optional<qint64> integerResult();

    QString source_;
    qsizetype srcLen_ = 0;
    qsizetype chPos_ = -1;
    char16_t ch_ = 0;
    LWExprToken token_ = LWExprToken::LWExprTokenStart;
    std::optional<QString> error_;
    double tokenValue_ = 0.0;
    QString tokenName_;
    int tokenFunction_ = -1;  // the function of a function token
    qsizetype tokenStart_ = 0;
    char16_t usedDecimalSeparator_ = 0;
    bool assignmentAllowed_ = false;
    double result_ = 0.0;
    double previousResult_ = 0.0;
    double missingVariableValue_;
    Variables variables_;
    AssignedVariables assignedVariables_;
    int depth_ = 0;
};
