#pragma once
// How abbreviations, expansions, prefixes and variable names look in the set
// editor's tables and fields. The display forms are pure functions that give
// the shown text plus ranges of display kinds; delegates and fields turn the
// kinds into colours and fonts (EditorDelegates.h). The two validators fix
// what the user types instead of reporting errors.
#include <QList>
#include <QString>
#include <QStringList>
#include <QValidator>

namespace editor {

// What a range of the shown text is drawn as.
enum class DisplayKind {
    PrefixSuffix,  // the set's fixed prefix or suffix, petrol
    Placeholder,   // a pattern template's placeholder, bold slanted petrol
    Modifier,      // a typed modifier key, petrol
    Strike,        // a disabled rule, struck through
    Marker,        // a shown line break or tab, grey
    Comment,       // a rule's comment shown in place of its expansion
    Picture,       // the word shown for a picture, slanted and spaced
    Transparent,   // drawn invisible (the keycap of a modifier)
};

struct DisplayRange {
    qsizetype start = 0;
    qsizetype length = 0;
    DisplayKind kind = DisplayKind::PrefixSuffix;
    bool operator==(const DisplayRange&) const = default;
};

struct DisplayText {
    QString text;
    QList<DisplayRange> ranges;
    bool hasKind(DisplayKind kind) const;
    // The kinds that cover the character at `index`.
    QList<DisplayKind> kindsAt(qsizetype index) const;
};

// What the abbreviation column needs of the rule's set and the expander.
struct AbbreviationContext {
    QString prefix;  // the set's prefix with blanks as the visible space
    QString suffix;
    QStringList patternTemplates;  // pairs, placeholder text first
    QStringList modifierStrings;   // texts that stand for typed modifier keys
    bool strikethrough = false;
};

// The abbreviation column's display form of a value.
DisplayText abbreviationDisplayForm(const QString& value, const AbbreviationContext& context);

// What the expansion column needs of the rule.
struct ExpansionContext {
    bool hasComment = false;
    bool strikethrough = false;
};

// The expansion column's display form: a commented rule shows its text in the
// comment style, the picture placeholder the word for a picture, any other
// text trimmed with line breaks as "¶" and tabs as "⇥".
DisplayText expansionDisplayForm(const QString& value, const ExpansionContext& context);

// Every literal occurrence of `needle` in `text`, each search starting one
// character after the previous hit.
QList<qsizetype> occurrencesOf(const QString& text, const QString& needle);

// Takes out of a variable name every forbidden character, then the leading
// digits; answers where the last deletion was made (0 when leading digits
// went), or -1 when nothing was deleted.
qsizetype fixVariableName(QString& name);

// A field that takes a variable name: forbidden characters and leading digits
// never stay in it, and the cursor stays where the refused character would
// have gone.
class VariableNameFormatter : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    // Characters a variable name may not contain.
    static bool isForbidden(QChar c);
};

// The prefix and suffix fields of the set info sheet: at most 10 characters,
// no control characters (refused with a beep), blanks shown as "˽".
class PreSuffixFormatter : public QValidator {
  public:
    explicit PreSuffixFormatter(bool isPrefix, QObject* parent = nullptr)
        : QValidator(parent), isPrefix_(isPrefix) {}
    bool isPrefix() const { return isPrefix_; }
    // Needs the text as it was before the edit, which QValidator does not
    // pass: the field remembers it (rememberAcceptedText) after each change.
    State validate(QString& input, int& pos) const override;
    void rememberAcceptedText(const QString& text) { lastAccepted_ = text; }
    static constexpr qsizetype maximumLength = 10;
    // The display form: blanks as "˽", the whole text petrol, each keycap
    // mark (U+20E3) transparent.
    static DisplayText displayForm(const QString& value);

  private:
    bool isPrefix_;
    QString lastAccepted_;
};

}  // namespace editor
