#include "assistants/InputFieldMarker.h"

#include <QCoreApplication>

#include <algorithm>

#include "foundation/Logger.h"
#include "foundation/text/StringExtensions.h"

namespace InputFieldMarker {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

QString withoutTrailingBlanks(QString text) {
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t')) {
        text.chop(1);
    }
    return text;
}

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// The first `open` of a text that ends with `close`, when something other
// than a blank stands before it.
std::optional<qsizetype> bracketAfterLabel(const QString& text, QChar open, QChar close) {
    if (!text.endsWith(close)) {
        return std::nullopt;
    }
    const qsizetype at = text.indexOf(open);
    if (at <= 0 || isBlank(text.at(at - 1))) {
        return std::nullopt;
    }
    return at;
}

// A last "." would make the closing braces ".}}", which do not close.
QString guardedAgainstLiteralBrace(QString text) {
    if (text.endsWith(u'.')) {
        text.append(u' ');
    }
    return text;
}

QString assigned(const Element& element, const QString& prefix, const QString& text) {
    if (element.hasAssignment()) {
        return QStringLiteral("{{%1=%2%3}}").arg(element.variableName, prefix, text);
    }
    return QStringLiteral("{{%1%2}}").arg(prefix, text);
}

bool resultBalances(const MarkerSyntax::Choice& choice) {
    return !choice.result || MarkerSyntax::bracesOKInString(*choice.result);
}

void readChoices(Element& element, const QString& field, qsizetype open, const std::optional<QString>& defaultValue,
                 bool& done) {
    const QString choicesText = field.mid(open + 1, field.size() - open - 2);
    if (element.type != ElementType::CheckBox) {
        element.alternatives = MarkerSyntax::choicesFromString(choicesText);
        Logger::logWithLevel(Logger::Trace, "choices: %tu", std::size_t(element.alternatives.size()));
    }
    MarkerSyntax::ChoiceList& items = element.alternatives;
    element.freeText = items.size() >= 3 && items.back().other;
    if (element.freeText) {
        items.removeLast();
    }
    for (MarkerSyntax::Choice& item : items) {
        if (!item.title) {
            item.title = ellipsis;
        }
    }
    if (items.size() <= 1) {
        initializeDefaultAlternatives(element);
        return;  // a text field whose label ends with ")"
    }
    const QString label = withoutTrailingBlanks(field.left(open));
    const auto titled = [&](const QString& title) -> const MarkerSyntax::Choice* {
        for (const MarkerSyntax::Choice& item : items) {
            if (item.title == title) {
                return &item;
            }
        }
        return nullptr;
    };
    const MarkerSyntax::Choice* checked = titled(QStringLiteral("1"));
    const MarkerSyntax::Choice* unchecked = titled(QStringLiteral("0"));
    if (!element.freeText && items.size() == 2 && checked && unchecked) {
        element.type = ElementType::CheckBox;
        element.label = label;
        element.checkedResult = checked->result.value_or(QString());
        element.uncheckedResult = unchecked->result.value_or(QString());
        if (!defaultValue) {
            element.checkBoxDefault = CheckBoxDefault::None;
        } else {
            element.checkBoxDefault = *defaultValue == QLatin1String("1") ? CheckBoxDefault::Checked
                                                                          : CheckBoxDefault::Unchecked;
        }
    } else {
        element.type = ElementType::PopUp;
        element.label = label;
        element.selectedAlternative = 0;
        element.hasPopUpDefault = defaultValue.has_value();
        selectPopUpDefault(element, defaultValue.value_or(QString()));
    }
    done = true;
}

}  // namespace

QString firstDefaultAlternative() {
    return QCoreApplication::translate("InputFieldAssistant", "First choice");
}

QString secondDefaultAlternative() {
    return QCoreApplication::translate("InputFieldAssistant", "Second choice");
}

QString newAlternativeTitle() {
    return QCoreApplication::translate("InputFieldAssistant", "New choice");
}

void initializeDefaultAlternatives(Element& element) {
    element.alternatives = {MarkerSyntax::Choice{firstDefaultAlternative(), std::nullopt, false},
                            MarkerSyntax::Choice{secondDefaultAlternative(), std::nullopt, false}};
    element.selectedAlternative = 0;
    element.freeText = false;
    element.hasPopUpDefault = false;
    element.defaultAlternative = 0;
    element.comboText.clear();
}

Element emptyElement() {
    Element element;
    initializeDefaultAlternatives(element);
    return element;
}

Element readElement(const QString& variableName, const QString& fieldText) {
    Element element = emptyElement();
    QString field = fieldText;
    // A calculation keeps its variable like the other assignable elements.
    element.assign = !variableName.isEmpty();
    element.variableName = variableName;
    if (field.startsWith(u'#')) {
        element.type = ElementType::Calculation;
        element.calculation = field.mid(1);
        return element;
    }
    if (field.startsWith(u'?')) {
        field.remove(0, 1);
    }
    element.type = ElementType::TextField;
    std::optional<QString> defaultValue;
    if (const auto extracted = MarkerSyntax::extractDefaultValueFromString(field)) {
        field = extracted->first;
        defaultValue = extracted->second;
    }
    // The short checkbox form "Label[checked result]".
    if (const auto open = bracketAfterLabel(field, u'[', u']')) {
        const QString checked = field.mid(*open + 1, field.size() - *open - 2);
        element.alternatives = {MarkerSyntax::Choice{QStringLiteral("0"), std::nullopt, false},
                                MarkerSyntax::Choice{QStringLiteral("1"), checked, false}};
        field = field.left(*open) + QStringLiteral("(CHECKBOX)");
        element.type = ElementType::CheckBox;
    }
    if (field == QLatin1String("--")) {
        element.type = ElementType::Separator;
        return element;
    }
    if (field.size() >= 2 && field.startsWith(u'*') && field.endsWith(u'*')) {
        element.type = ElementType::Heading;
        element.heading = field.mid(1, field.size() - 2);
        return element;
    }
    if (field.size() >= 2 && field.startsWith(u'_') && field.endsWith(u'_')) {
        element.type = ElementType::Description;
        element.description = field.mid(1, field.size() - 2);
        return element;
    }
    if (const auto open = bracketAfterLabel(field, u'(', u')')) {
        bool done = false;
        readChoices(element, field, *open, defaultValue, done);
        if (done) {
            return element;
        }
        element.type = ElementType::TextField;
    }
    // A text field, perhaps several lines high ("Label//#5").
    element.lines = 1;
    const qsizetype slashes = field.indexOf(QLatin1String("//"));
    if (slashes >= 0) {
        const QString after = StringExtensions::stringByTrimmingWhitespace(field.mid(slashes + 2));
        if (after.startsWith(u'#') && StringExtensions::isIntegerNumber(after.mid(1))) {
            field.truncate(slashes);
            bool ok = false;
            const qlonglong lines = after.mid(1).toLongLong(&ok);
            element.lines = ok ? static_cast<int>(std::clamp<qlonglong>(lines, 1, maximumLines)) : maximumLines;
        }
    }
    element.hasTextDefault = defaultValue.has_value();
    element.textDefault = defaultValue.value_or(QString());
    element.label = withoutTrailingBlanks(field);
    return element;
}

QString writeElement(const Element& element) {
    switch (element.type) {
    case ElementType::Heading:
        return QStringLiteral("{{?*%1*}}").arg(element.heading);
    case ElementType::Description:
        return QStringLiteral("{{?_%1_}}").arg(element.description);
    case ElementType::Separator:
        return QStringLiteral("{{?--}}");
    case ElementType::TextField: {
        QString text = StringExtensions::stringByTrimmingWhitespace(element.label);
        if (element.lines >= 2) {
            const qsizetype slashes = text.indexOf(QLatin1String("//"));
            if (slashes >= 0) {
                text = StringExtensions::stringByTrimmingWhitespace(text.left(slashes));
            }
            text += QStringLiteral("//#%1").arg(element.lines);
        }
        if (element.hasTextDefault) {
            text += MarkerSyntax::wrappedDefaultValue(element.textDefault);
        }
        return assigned(element, QStringLiteral("?"), guardedAgainstLiteralBrace(text));
    }
    case ElementType::PopUp: {
        QString choices = MarkerSyntax::stringFromChoices(element.alternatives);
        if (element.freeText) {
            choices += u'|' + ellipsis;
        }
        QString text = QStringLiteral("?%1(%2)")
                           .arg(withoutTrailingBlanks(StringExtensions::stringByTrimmingWhitespace(element.label)),
                                choices);
        if (element.hasPopUpDefault) {
            text += MarkerSyntax::wrappedDefaultValue(element.freeText ? element.comboText : defaultTitle(element));
        }
        return assigned(element, QString(), text);
    }
    case ElementType::CheckBox: {
        QString text = StringExtensions::stringByTrimmingWhitespace(element.label);
        if (!element.uncheckedResult.isEmpty()) {
            text += QStringLiteral("(1:%1|0:%2)")
                        .arg(MarkerSyntax::quotedString(element.checkedResult, QStringLiteral("|")),
                             MarkerSyntax::quotedString(element.uncheckedResult, QStringLiteral("|")));
        } else {
            text += QStringLiteral("[%1]").arg(element.checkedResult);
        }
        if (element.checkBoxDefault == CheckBoxDefault::Unchecked) {
            text += QStringLiteral("<0>");
        } else if (element.checkBoxDefault == CheckBoxDefault::Checked) {
            text += QStringLiteral("<1>");
        }
        return assigned(element, QStringLiteral("?"), text);
    }
    case ElementType::Calculation:
        return assigned(element, QStringLiteral("#"), guardedAgainstLiteralBrace(element.calculation));
    }
    return QString();
}

Validity checkValidity(const Element& element) {
    Validity validity;
    switch (element.type) {
    case ElementType::Heading:
        validity.valid = MarkerSyntax::bracesOKInString(element.heading);
        break;
    case ElementType::Description:
        validity.valid = MarkerSyntax::bracesOKInString(element.description);
        break;
    case ElementType::Calculation:
        validity.valid = MarkerSyntax::bracesOKInString(element.calculation);
        break;
    case ElementType::TextField:
        validity.valid = !element.hasTextDefault || MarkerSyntax::bracesOKInString(element.textDefault);
        break;
    case ElementType::PopUp: {
        if (element.freeText && !MarkerSyntax::bracesOKInString(element.comboText)) {
            validity.comboDefaultAlert = true;
            validity.valid = false;
        }
        const int selected = element.selectedAlternative;
        if (selected >= 0 && selected < element.alternatives.size() &&
            !resultBalances(element.alternatives.at(selected))) {
            validity.selectedResultAlert = true;
        }
        if (!std::all_of(element.alternatives.begin(), element.alternatives.end(), resultBalances)) {
            validity.valid = false;
        }
        break;
    }
    case ElementType::CheckBox:
        validity.checkedAlert = !MarkerSyntax::bracesOKInString(element.checkedResult);
        validity.uncheckedAlert = !MarkerSyntax::bracesOKInString(element.uncheckedResult);
        validity.valid = !validity.checkedAlert && !validity.uncheckedAlert;
        break;
    case ElementType::Separator:
        break;
    }
    validity.canConfirm = validity.valid;
    switch (element.type) {
    case ElementType::TextField:
    case ElementType::PopUp:
    case ElementType::CheckBox:
        validity.canConfirm = validity.canConfirm && !StringExtensions::stringByTrimmingWhitespace(element.label).isEmpty();
        break;
    case ElementType::Calculation:
        // An empty calculation would write the marker menu's seed back.
        validity.canConfirm = validity.canConfirm &&
                              !StringExtensions::stringByTrimmingWhitespace(element.calculation).isEmpty();
        break;
    default:
        break;
    }
    return validity;
}

void selectPopUpDefault(Element& element, const QString& title) {
    element.comboText = title;
    element.defaultAlternative = 0;
    for (int i = 0; i < element.alternatives.size(); ++i) {
        if (element.alternatives.at(i).title == title) {
            element.defaultAlternative = i;
            break;
        }
    }
}

QString defaultTitle(const Element& element) {
    const int index = element.defaultAlternative;
    if (index < 0 || index >= element.alternatives.size()) {
        return QString();
    }
    return element.alternatives.at(index).title.value_or(QString());
}

void addAlternative(Element& element) {
    const int count = static_cast<int>(element.alternatives.size());
    const int selected = element.selectedAlternative;
    const int at = selected >= 0 && selected < count ? selected + 1 : count;
    element.alternatives.insert(at, MarkerSyntax::Choice{newAlternativeTitle(), std::nullopt, false});
    if (element.defaultAlternative >= at) {
        ++element.defaultAlternative;
    }
    element.selectedAlternative = at;
}

bool removeAlternative(Element& element) {
    const int count = static_cast<int>(element.alternatives.size());
    const int selected = element.selectedAlternative;
    if (count <= 2 || selected < 0 || selected >= count) {
        return false;
    }
    element.alternatives.removeAt(selected);
    element.selectedAlternative = std::max(0, selected - 1);
    if (element.defaultAlternative >= selected) {
        element.defaultAlternative = std::max(0, element.defaultAlternative - 1);
    }
    return true;
}

bool canMoveAlternative(const Element& element, int from, int to) {
    const int count = static_cast<int>(element.alternatives.size());
    return from >= 0 && from < count && to >= 0 && to <= count && to != from && to != from + 1;
}

bool moveAlternative(Element& element, int from, int to) {
    if (!canMoveAlternative(element, from, to)) {
        return false;
    }
    const int destination = to > from ? to - 1 : to;
    element.alternatives.move(from, destination);
    int& index = element.defaultAlternative;
    if (index == from) {
        index = destination;
    } else if (from < index && index <= destination) {
        --index;
    } else if (destination <= index && index < from) {
        ++index;
    }
    element.selectedAlternative = destination;
    return true;
}

void setFreeText(Element& element, bool on) {
    if (on && !element.freeText && element.hasPopUpDefault) {
        element.comboText = defaultTitle(element);
    }
    element.freeText = on;
}

void setSelectedHasResult(Element& element, bool on) {
    const int selected = element.selectedAlternative;
    if (selected < 0 || selected >= element.alternatives.size()) {
        return;
    }
    MarkerSyntax::Choice& choice = element.alternatives[selected];
    if (on) {
        choice.result = QString();
    } else {
        choice.result.reset();
    }
}

}  // namespace InputFieldMarker
