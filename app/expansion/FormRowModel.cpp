#include "expansion/FormRowModel.h"

#include <QSet>

#include "assistants/MarkerSyntax.h"

#include <algorithm>

namespace FormRowModel {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// Carriage returns, line feeds and tabs become spaces, runs of spaces one.
QString singleSpaced(QString text) {
    for (QChar& c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\t') {
            c = u' ';
        }
    }
    while (text.contains(QLatin1String("  "))) {
        text.replace(QLatin1String("  "), QLatin1String(" "));
    }
    return text;
}

// The first opening bracket of a body that ends with the closing one, when
// it is neither the first character nor after a space.
std::optional<qsizetype> bracketedPart(const QString& body, QChar open, QChar close) {
    if (!body.endsWith(close)) {
        return std::nullopt;
    }
    const qsizetype at = body.indexOf(open);
    if (at <= 0 || body.at(at - 1) == u' ') {
        return std::nullopt;
    }
    return at;
}

bool onlyDigits(QStringView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

FormChoiceList choicesFromString(const QString& text) {
    // Read as the editor's assistant reads and writes choice lists.
    FormChoiceList list;
    for (const MarkerSyntax::Choice& choice : MarkerSyntax::choicesFromString(text)) {
        if (choice.other) {
            list.endsWithFreeTextMark = true;  // only ever the last entry
            break;
        }
        list.choices.append(FormChoice{choice.title.value_or(QString()), choice.result});
    }
    return list;
}

std::optional<std::pair<QString, QString>> extractDefaultValueFromString(const QString& text) {
    return MarkerSyntax::extractDefaultValueFromString(text);
}

std::optional<FormRow> rowForKey(const QString& key) {
    FormRow row;
    row.key = key;
    QString body = key.mid(1);
    if (const auto split = extractDefaultValueFromString(body)) {
        // "Color(Black|Blue) <bl>": the space before the default belongs to
        // neither, or no row written that way could have choices.
        body = split->first;
        while (!body.isEmpty() && body.back().isSpace()) {
            body.chop(1);
        }
    }
    QString label;
    bool linesStep = true;
    bool spaceStep = true;
    if (const auto at = bracketedPart(body, u'[', u']')) {
        row.kind = FormRowKind::CheckBox;
        row.choices = {FormChoice{QStringLiteral("0"), std::nullopt},
                       FormChoice{QStringLiteral("1"), body.mid(*at + 1, body.size() - *at - 2)}};
        label = body.left(*at);
    } else if (body == QLatin1String("--")) {
        row.kind = FormRowKind::Separator;
        label = body;
    } else if (body.startsWith(u'*') && body.endsWith(u'*')) {
        row.kind = FormRowKind::Heading;
        label = body.size() >= 2 ? body.mid(1, body.size() - 2) : QString();
        linesStep = false;
    } else if (body.startsWith(u'_') && body.endsWith(u'_')) {
        row.kind = FormRowKind::Description;
        label = body.size() >= 2 ? body.mid(1, body.size() - 2) : QString();
        linesStep = false;
        spaceStep = false;
    } else if (const auto open = bracketedPart(body, u'(', u')')) {
        FormChoiceList list = choicesFromString(body.mid(*open + 1, body.size() - *open - 2));
        bool freeText = false;
        // "(a|...)": the mark stays as an item of its own; with two or more
        // real choices it turns the row into a combo box.
        if (list.endsWithFreeTextMark && list.choices.size() >= 2) {
            freeText = true;
        } else if (list.endsWithFreeTextMark) {
            list.choices.append(FormChoice{QString(), std::nullopt});
        }
        if (list.choices.size() < 2) {
            row.kind = FormRowKind::TextField;
            label = body;
        } else {
            label = body.left(*open);
            row.choices = list.choices;
            const bool zeroOne =
                list.choices.size() == 2 &&
                QSet<QString>{list.choices[0].title, list.choices[1].title} ==
                    QSet<QString>{QStringLiteral("0"), QStringLiteral("1")};
            row.kind = freeText  ? FormRowKind::ComboBox
                       : zeroOne ? FormRowKind::CheckBox
                                 : FormRowKind::PopUpMenu;
        }
    } else {
        row.kind = FormRowKind::TextField;
        label = body;
    }

    if (linesStep) {
        const qsizetype slashes = label.indexOf(QLatin1String("//"));
        if (slashes >= 0) {
            const QString rest = label.mid(slashes + 2).trimmed();
            label.truncate(slashes);
            if (rest.startsWith(u'#') && onlyDigits(QStringView(rest).mid(1))) {
                bool ok = false;
                const qlonglong n = QStringView(rest).mid(1).toLongLong(&ok);
                row.lines = ok ? int(std::clamp<qlonglong>(n, 1, maximumLines)) : maximumLines;
            }
        }
    }
    if (spaceStep) {
        label = singleSpaced(label);
    }
    row.label = label.trimmed();
    if (row.label.isEmpty()) {
        return std::nullopt;
    }
    return row;
}

QList<FormRow> rowsForKeys(const QStringList& keys, const QMap<QString, QString>& presets,
                           const std::function<std::optional<QString>(const QString&)>& previous) {
    QList<FormRow> rows;
    QSet<QString> seen;
    for (const QString& key : keys) {
        if (seen.contains(key) && key != separatorKey) {
            continue;
        }
        std::optional<FormRow> row = rowForKey(key);
        if (!row) {
            continue;
        }
        seen.insert(key);
        if (const auto it = presets.constFind(key); it != presets.constEnd()) {
            row->initialValue = *it;
        } else if (previous) {
            row->initialValue = previous(key);
        }
        rows.append(*row);
    }
    return rows;
}

QString shortenedLabel(QString text, double maxWidth, double fiveWWidth,
                       const std::function<double(const QString&)>& width) {
    double w = width(text);
    while (w > maxWidth && text.size() > 1) {
        const qsizetype k = (w - maxWidth) > fiveWWidth ? 6 : 2;
        text = text.left(std::max<qsizetype>(0, text.size() - k)) + ellipsis;
        w = width(text);
    }
    return text;
}

QList<PopUpItem> popUpItems(const FormRow& row) {
    QList<PopUpItem> items;
    for (const FormChoice& choice : row.choices) {
        PopUpItem item;
        item.title = choice.title.isEmpty() ? ellipsis : choice.title;
        if (choice.result) {
            item.represented = *choice.result;
        } else if (!choice.title.isEmpty()) {
            item.represented = choice.title;
        }
        items.append(item);
    }
    return items;
}

QString foldedForSearch(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing &&
            c.category() != QChar::Mark_SpacingCombining) {
            folded.append(c);
        }
    }
    return folded.toCaseFolded();
}

int popUpSelection(const QList<PopUpItem>& items, const std::optional<QString>& value) {
    if (!value || items.isEmpty()) {
        return 0;
    }
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].title == *value || items[i].represented == *value) {
            return i;
        }
    }
    const QString needle = foldedForSearch(*value);
    for (int i = 0; i < items.size(); ++i) {
        if (foldedForSearch(items[i].title).contains(needle) ||
            (items[i].represented && foldedForSearch(*items[i].represented).contains(needle))) {
            return i;
        }
    }
    return 0;
}

QString popUpValue(const QList<PopUpItem>& items, int selected) {
    if (selected < 0 || selected >= items.size() || !items[selected].represented) {
        return ellipsis;
    }
    return *items[selected].represented;
}

QString checkBoxResult(const FormRow& row, bool ticked) {
    const QString title = ticked ? QStringLiteral("1") : QStringLiteral("0");
    for (const FormChoice& choice : row.choices) {
        if (choice.title == title) {
            return choice.result.value_or(QString());
        }
    }
    return QString();
}

bool checkBoxStartsTicked(const FormRow& row, const std::optional<QString>& value) {
    if (!value || value->isEmpty() || *value == QLatin1String("0")) {
        return false;
    }
    return *value == QLatin1String("1") || *value == checkBoxResult(row, true);
}

QString comboBoxInitialText(const FormRow& row, const std::optional<QString>& value) {
    if (!value) {
        return QString();
    }
    for (const FormChoice& choice : row.choices) {
        if (choice.result && *choice.result == *value) {
            return choice.title;
        }
    }
    return *value;
}

ComboBoxValue comboBoxValue(const FormRow& row, const QString& text) {
    for (const FormChoice& choice : row.choices) {
        if (choice.result && choice.title == text) {
            return {*choice.result, true};
        }
    }
    return {text, false};
}

}  // namespace FormRowModel
