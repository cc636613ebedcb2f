#pragma once
// What an input form shows, without any widget: each placeholder key of an
// expansion ("?Name", "?Size(S|M|L)", "?Agree[yes]", "?Note//#3 <hello>")
// becomes one row with its kind, label, choices, number of lines and initial
// value; and the rules that turn what the user did with a row's control back
// into the value the expansion gets. The widgets in windows/forms only show
// these rows.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// One choice of a choice list: "title", or "title:result".
struct FormChoice {
    QString title;
    std::optional<QString> result;
    bool operator==(const FormChoice&) const = default;
};

// The choices of "(a|b:x|...)", and whether a free-text mark ended them.
struct FormChoiceList {
    QList<FormChoice> choices;
    bool endsWithFreeTextMark = false;
};

enum class FormRowKind { Separator, Heading, Description, CheckBox, PopUpMenu, ComboBox, TextField };

struct FormRow {
    QString key;
    FormRowKind kind = FormRowKind::TextField;
    QString label;  // without the colon, not yet shortened
    // Pop-up menus and combo boxes: their items. Check boxes: the choices
    // titled "0" and "1".
    QList<FormChoice> choices;
    int lines = 1;                // text fields: 1 to 15
    std::optional<QString> initialValue;  // the preset, else the previous value
};

namespace FormRowModel {

constexpr int maximumLines = 15;
// The separator key: every one gets a row of its own.
inline const QString separatorKey = QStringLiteral("?--");

// "a|b:x|c" → its choices, read with the marker syntax the editor's
// assistant writes (MarkerSyntax::choicesFromString): white space before a
// choice is skipped; titles are trimmed with their white space runs made
// single spaces; "|" and ":" inside braces, or inside a choice written in
// quotes (the quotes are not part of it), do not split; a choice without a
// title is left out; only a last "..." or "…" marks free text.
FormChoiceList choicesFromString(const QString& text);

// "label <default>" → (label, default); also with the default in one of the
// six pairs of quotes: "label <"de fault">". Nothing without a default.
// MarkerSyntax::extractDefaultValueFromString.
std::optional<std::pair<QString, QString>> extractDefaultValueFromString(const QString& text);

// The row a key asks for; nothing when its label is empty (the key then gets
// no row and keeps its previous value).
std::optional<FormRow> rowForKey(const QString& key);

// The rows of a form, in key order: a key that appears twice gets one row
// (separators excepted); each row starts with its preset, else its previous
// value.
QList<FormRow> rowsForKeys(const QStringList& keys, const QMap<QString, QString>& presets,
                           const std::function<std::optional<QString>(const QString&)>& previous);

// Shortens a label wider than maxWidth: the last 6 characters (2 when it is
// at most `fiveWWidth` too wide) become "…" until it fits.
QString shortenedLabel(QString text, double maxWidth, double fiveWWidth,
                       const std::function<double(const QString&)>& width);

// --- Pop-up menus ---------------------------------------------------------------
// The items a pop-up shows: the title ("…" for none) and what choosing it gives
// (the result, else the title; nothing for the free-text mark).
struct PopUpItem {
    QString title;
    std::optional<QString> represented;
};
QList<PopUpItem> popUpItems(const FormRow& row);
// The item that starts selected: an exact title or value first, then the
// first one containing the value without regard to case and accents, else
// the first.
int popUpSelection(const QList<PopUpItem>& items, const std::optional<QString>& value);
// A missing value becomes "…".
QString popUpValue(const QList<PopUpItem>& items, int selected);

// --- Check boxes ------------------------------------------------------------------
// The value of the choice titled "1" (or "0"); empty when it has no result.
QString checkBoxResult(const FormRow& row, bool ticked);
bool checkBoxStartsTicked(const FormRow& row, const std::optional<QString>& value);

// --- Combo boxes ------------------------------------------------------------------
// The text a combo box starts with: the title whose result is the value, else
// the value itself.
QString comboBoxInitialText(const FormRow& row, const std::optional<QString>& value);
// The value of a combo box's text: a title's result (to be evaluated) or the
// text as typed (used as it stands).
struct ComboBoxValue {
    QString value;
    bool needsPostprocessing = false;
};
ComboBoxValue comboBoxValue(const FormRow& row, const QString& text);

// Folds case and strips accents, for "contains" comparisons.
QString foldedForSearch(const QString& text);

}  // namespace FormRowModel
