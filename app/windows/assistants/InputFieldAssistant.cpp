#include "windows/assistants/InputFieldAssistant.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/Logger.h"
#include "windows/assistants/AssistantRegistry.h"
#include "windows/editor/EditorFormatters.h"

namespace assistants {

using InputFieldMarker::CheckBoxDefault;
using InputFieldMarker::Element;
using InputFieldMarker::ElementType;

namespace {

const int titleColumn = 0;
const int resultColumn = 1;

QIcon cautionIcon() {
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

QIcon resultIcon() {
    return QApplication::style()->standardIcon(QStyle::SP_FileDialogListView);
}

QLabel* alertIcon(QWidget* parent, const QString& name) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(name);
    icon->setPixmap(cautionIcon().pixmap(16, 16));
    icon->setToolTip(QCoreApplication::translate("InputFieldAssistant", "The braces of this text do not balance."));
    icon->hide();
    return icon;
}

// Sets a line edit's text only when it differs, so that the caret stays.
void setFieldText(QLineEdit* field, const QString& text) {
    if (field->text() != text) {
        field->setText(text);
    }
}

void setViewText(QPlainTextEdit* view, const QString& text) {
    if (view->toPlainText() != text) {
        view->setPlainText(text);
    }
}

}  // namespace

// --- Alternatives table ----------------------------------------------------------------

AlternativesModel::AlternativesModel(Element& element, QObject* parent)
    : QAbstractTableModel(parent), element_(element) {}

int AlternativesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(element_.alternatives.size());
}

int AlternativesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant AlternativesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= element_.alternatives.size()) {
        return {};
    }
    const MarkerSyntax::Choice& choice = element_.alternatives.at(index.row());
    if (index.column() == titleColumn && role == Qt::DisplayRole) {
        return choice.title.value_or(QString());
    }
    if (index.column() == resultColumn && choice.result) {
        const bool balanced = MarkerSyntax::bracesOKInString(*choice.result);
        if (role == Qt::DecorationRole) {
            return balanced ? resultIcon() : cautionIcon();
        }
        if (role == Qt::ToolTipRole) {
            return balanced ? QVariant(tr("Has its own result"))
                            : QVariant(tr("The braces of the result do not balance."));
        }
        if (role == Qt::UserRole) {
            return balanced;  // the validity the icon shows
        }
    }
    return {};
}

QVariant AlternativesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    return section == titleColumn ? tr("Title") : tr("Result");
}

Qt::ItemFlags AlternativesModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::ItemIsDropEnabled;  // between rows
    }
    // Not editable in place: the fields below the table edit the selected one.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

QMimeData* AlternativesModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) {
        return nullptr;
    }
    int first = indexes.first().row();
    for (const QModelIndex& index : indexes) {
        first = std::min(first, index.row());
    }
    draggedRow_ = first;
    auto* data = new QMimeData;
    data->setData(dragType, QByteArray());
    return data;
}

int AlternativesModel::dropRow(int row, const QModelIndex& parent) const {
    if (parent.isValid()) {
        return -1;  // onto a row, not between rows
    }
    return row < 0 ? rowCount() : row;
}

bool AlternativesModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                        const QModelIndex& parent) const {
    if (data == nullptr || !data->hasFormat(dragType) || action != Qt::MoveAction) {
        return false;
    }
    const int to = dropRow(row, parent);
    return to >= 0 && InputFieldMarker::canMoveAlternative(element_, draggedRow_, to);
}

bool AlternativesModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                     const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) {
        return false;
    }
    // The move is done here; the view's removal of the dragged rows that
    // follows a move finds no removeRows and leaves the rows alone.
    Q_EMIT alternativeMoved(draggedRow_, dropRow(row, parent));
    return true;
}

void AlternativesModel::reload() {
    beginResetModel();
    endResetModel();
}

// --- The assistant ---------------------------------------------------------------------

InputFieldAssistant::InputFieldAssistant(QWidget* parent) : MarkerAssistant(parent) {
    setObjectName(QStringLiteral("InputFieldAssistant"));
    setWindowTitle(tr("Input Field"));
    element_ = InputFieldMarker::emptyElement();
    buildWidgets();
    qApp->installEventFilter(this);
    showElement();
    selectFieldType(element_.type);
}

InputFieldAssistant::~InputFieldAssistant() {
    qApp->removeEventFilter(this);
}

QPushButton* InputFieldAssistant::okButton() const {
    return buttonBox() ? buttonBox()->button(QDialogButtonBox::Ok) : nullptr;
}

void InputFieldAssistant::buildWidgets() {
    auto* layout = new QVBoxLayout(this);

    auto* typeRow = new QFormLayout;
    typePopUp_ = new QComboBox(this);
    typePopUp_->setObjectName(QStringLiteral("typePopUp"));
    const QStringList typeNames = {tr("Heading"),  tr("Description"), tr("Separator"),  tr("Text Field"),
                                   tr("Pop-Up Menu"), tr("Checkbox"), tr("Calculation")};
    for (int tag = 0; tag < typeNames.size(); ++tag) {
        typePopUp_->addItem(typeNames.at(tag), tag);
    }
    typeRow->addRow(tr("Element:"), typePopUp_);
    layout->addLayout(typeRow);

    tabView_ = new QStackedWidget(this);
    tabView_->setObjectName(QStringLiteral("tabView"));
    layout->addWidget(tabView_);
    auto page = [this](int type) {
        auto* widget = new QWidget(tabView_);
        widget->setObjectName(QString::number(type));
        tabView_->addWidget(widget);
        return widget;
    };
    const auto labelField = [](QWidget* parent, const char* name) {
        auto* field = new QLineEdit(parent);
        field->setObjectName(QLatin1String(name));
        return field;
    };

    // 0: heading.
    {
        QWidget* w = page(0);
        auto* form = new QFormLayout(w);
        headingTextField_ = labelField(w, "headingTextField");
        form->addRow(tr("Heading:"), headingTextField_);
    }
    // 1: description.
    {
        QWidget* w = page(1);
        auto* form = new QFormLayout(w);
        descriptionTextView_ = new QPlainTextEdit(w);
        descriptionTextView_->setObjectName(QStringLiteral("descriptionTextView"));
        form->addRow(tr("Description:"), descriptionTextView_);
    }
    // 2: separator.
    {
        QWidget* w = page(2);
        auto* box = new QVBoxLayout(w);
        box->addWidget(new QLabel(tr("A line between the fields of the form."), w));
    }
    // 3: text field.
    {
        QWidget* w = page(3);
        auto* form = new QFormLayout(w);
        textLabel_ = labelField(w, "textLabel");
        form->addRow(tr("Label:"), textLabel_);
        textDefaultCheckbox_ = new QCheckBox(tr("Default:"), w);
        textDefaultCheckbox_->setObjectName(QStringLiteral("textDefaultCheckbox"));
        textDefaultTextField_ = new QPlainTextEdit(w);
        textDefaultTextField_->setObjectName(QStringLiteral("textDefaultTextField"));
        textDefaultTextField_->setTabChangesFocus(true);
        textDefaultTextField_->setLineWrapMode(QPlainTextEdit::NoWrap);
        form->addRow(textDefaultCheckbox_, textDefaultTextField_);
        auto* heightRow = new QHBoxLayout;
        textHeightStepper_ = new QSpinBox(w);
        textHeightStepper_->setObjectName(QStringLiteral("textHeightStepper"));
        textHeightStepper_->setRange(1, InputFieldMarker::maximumLines);
        textHeightTextField_ = new QLabel(w);
        textHeightTextField_->setObjectName(QStringLiteral("textHeightTextField"));
        heightRow->addWidget(textHeightStepper_);
        heightRow->addWidget(textHeightTextField_, 1);
        form->addRow(tr("Height:"), heightRow);
    }
    // 4: pop-up menu.
    {
        QWidget* w = page(4);
        auto* form = new QFormLayout(w);
        popUpLabel_ = labelField(w, "popUpLabel");
        form->addRow(tr("Label:"), popUpLabel_);
        popUpTable_ = new QTableView(w);
        popUpTable_->setObjectName(QStringLiteral("popUpTable"));
        alternatives_ = new AlternativesModel(element_, this);
        popUpTable_->setModel(alternatives_);
        popUpTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
        popUpTable_->setSelectionMode(QAbstractItemView::SingleSelection);
        popUpTable_->setDragDropMode(QAbstractItemView::InternalMove);
        popUpTable_->setDragEnabled(true);
        popUpTable_->setDropIndicatorShown(true);
        popUpTable_->setDragDropOverwriteMode(false);
        popUpTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        popUpTable_->verticalHeader()->hide();
        popUpTable_->horizontalHeader()->setSectionResizeMode(titleColumn, QHeaderView::Stretch);
        form->addRow(tr("Choices:"), popUpTable_);
        auto* buttons = new QHBoxLayout;
        popUpAddItemButton_ = new QPushButton(QStringLiteral("+"), w);
        popUpAddItemButton_->setObjectName(QStringLiteral("popUpAddItemButton"));
        popUpRemoveItemButton_ = new QPushButton(QStringLiteral("\u2212"), w);
        popUpRemoveItemButton_->setObjectName(QStringLiteral("popUpRemoveItemButton"));
        popUpFreeTextCheckbox_ = new QCheckBox(tr("Other value may be typed"), w);
        popUpFreeTextCheckbox_->setObjectName(QStringLiteral("popUpFreeTextCheckbox"));
        for (QPushButton* b : {popUpAddItemButton_, popUpRemoveItemButton_}) {
            b->setAutoDefault(false);
            buttons->addWidget(b);
        }
        buttons->addWidget(popUpFreeTextCheckbox_, 1);
        form->addRow(QString(), buttons);
        popUpDisplayTextField_ = labelField(w, "popUpDisplayTextField");
        form->addRow(tr("Title:"), popUpDisplayTextField_);
        auto* resultRow = new QHBoxLayout;
        popUpResultCheckbox_ = new QCheckBox(w);
        popUpResultCheckbox_->setObjectName(QStringLiteral("popUpResultCheckbox"));
        popUpResultTextField_ = labelField(w, "popUpResultTextField");
        popUpResultAlertIcon_ = alertIcon(w, "popUpResultAlertIcon");
        resultRow->addWidget(popUpResultCheckbox_);
        resultRow->addWidget(popUpResultTextField_, 1);
        resultRow->addWidget(popUpResultAlertIcon_);
        form->addRow(tr("Result:"), resultRow);
        auto* defaultRow = new QHBoxLayout;
        popUpDefaultCheckbox_ = new QCheckBox(w);
        popUpDefaultCheckbox_->setObjectName(QStringLiteral("popUpDefaultCheckbox"));
        popUpDefaultPopUp_ = new QComboBox(w);
        popUpDefaultPopUp_->setObjectName(QStringLiteral("popUpDefaultPopUp"));
        popUpDefaultCombo_ = new QComboBox(w);
        popUpDefaultCombo_->setObjectName(QStringLiteral("popUpDefaultCombo"));
        popUpDefaultCombo_->setEditable(true);
        popUpDefaultCombo_->setInsertPolicy(QComboBox::NoInsert);
        comboDefaultAlertIcon_ = alertIcon(w, "comboDefaultAlertIcon");
        defaultRow->addWidget(popUpDefaultCheckbox_);
        defaultRow->addWidget(popUpDefaultPopUp_, 1);
        defaultRow->addWidget(popUpDefaultCombo_, 1);
        defaultRow->addWidget(comboDefaultAlertIcon_);
        form->addRow(tr("Default:"), defaultRow);
    }
    // 5: checkbox.
    {
        QWidget* w = page(5);
        auto* form = new QFormLayout(w);
        checkboxLabel_ = labelField(w, "checkboxLabel");
        form->addRow(tr("Label:"), checkboxLabel_);
        auto* yesRow = new QHBoxLayout;
        checkboxYesResult_ = labelField(w, "checkboxYesResult");
        checkboxYesAlertIcon_ = alertIcon(w, "checkboxYesAlertIcon");
        yesRow->addWidget(checkboxYesResult_, 1);
        yesRow->addWidget(checkboxYesAlertIcon_);
        form->addRow(tr("Checked:"), yesRow);
        auto* noRow = new QHBoxLayout;
        checkboxNoResult_ = labelField(w, "checkboxNoResult");
        checkboxNoAlertIcon_ = alertIcon(w, "checkboxNoAlertIcon");
        noRow->addWidget(checkboxNoResult_, 1);
        noRow->addWidget(checkboxNoAlertIcon_);
        form->addRow(tr("Unchecked:"), noRow);
        checkboxDefaultPopUp_ = new QComboBox(w);
        checkboxDefaultPopUp_->setObjectName(QStringLiteral("checkboxDefaultPopUp"));
        checkboxDefaultPopUp_->addItem(tr("Unchecked"), 0);
        checkboxDefaultPopUp_->addItem(tr("Checked"), 1);
        checkboxDefaultPopUp_->addItem(tr("No default"), 2);
        form->addRow(tr("Default:"), checkboxDefaultPopUp_);
    }
    // 6: calculation.
    {
        QWidget* w = page(6);
        auto* form = new QFormLayout(w);
        calculationTextView_ = new QPlainTextEdit(w);
        calculationTextView_->setObjectName(QStringLiteral("calculationTextView"));
        form->addRow(tr("Calculation:"), calculationTextView_);
    }

    assignBox_ = new QGroupBox(this);
    assignBox_->setObjectName(QStringLiteral("assignBox"));
    auto* assignRow = new QHBoxLayout(assignBox_);
    assignCheckbox_ = new QCheckBox(tr("Assign to variable:"), assignBox_);
    assignCheckbox_->setObjectName(QStringLiteral("assignCheckbox"));
    variableNameField_ = new QLineEdit(assignBox_);
    variableNameField_->setObjectName(QStringLiteral("variableNameField"));
    variableNameField_->setValidator(new editor::VariableNameFormatter(variableNameField_));
    assignRow->addWidget(assignCheckbox_);
    assignRow->addWidget(variableNameField_, 1);
    layout->addWidget(assignBox_);

    auto* alertRow = new QHBoxLayout;
    bottomAlertIcon_ = alertIcon(this, "bottomAlertIcon");
    alertText_ = new QLabel(tr("Opening and closing braces do not balance: the marker cannot be written."), this);
    alertText_->setObjectName(QStringLiteral("alertText"));
    alertText_->setWordWrap(true);
    alertText_->hide();
    alertRow->addWidget(bottomAlertIcon_);
    alertRow->addWidget(alertText_, 1);
    layout->addLayout(alertRow);
    addButtonBox();
    for (QAbstractButton* button : buttonBox()->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setAutoDefault(false);  // Return is ours, see eventFilter
        }
    }

    // Keeping the element and the widgets in step.
    connect(typePopUp_, &QComboBox::activated, this, [this](int index) {
        selectFieldType(static_cast<ElementType>(typePopUp_->itemData(index).toInt()));
    });
    for (QLineEdit* field : {textLabel_, popUpLabel_, checkboxLabel_}) {
        connect(field, &QLineEdit::textEdited, this, [this, field](const QString& text) { setLabel(text, field); });
    }
    connect(headingTextField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        element_.heading = text;
        checkValidity();
    });
    connect(descriptionTextView_, &QPlainTextEdit::textChanged, this, [this] {
        if (!updating_) {
            element_.description = descriptionTextView_->toPlainText();
            checkValidity();
        }
    });
    connect(calculationTextView_, &QPlainTextEdit::textChanged, this, [this] {
        if (!updating_) {
            element_.calculation = calculationTextView_->toPlainText();
            checkValidity();
        }
    });
    connect(textDefaultTextField_, &QPlainTextEdit::textChanged, this, [this] {
        if (!updating_) {
            element_.textDefault = textDefaultTextField_->toPlainText();
            element_.hasTextDefault = true;
            textDefaultCheckbox_->setChecked(true);
            checkValidity();
        }
    });
    connect(textDefaultCheckbox_, &QCheckBox::toggled, this, [this](bool on) {
        if (!updating_) {
            element_.hasTextDefault = on;
            checkValidity();
        }
    });
    connect(textHeightStepper_, &QSpinBox::valueChanged, this, [this](int lines) {
        if (!updating_) {
            textHeightChanged(lines);
        }
    });
    connect(assignCheckbox_, &QCheckBox::toggled, this, [this](bool on) {
        if (!updating_) {
            element_.assign = on;
        }
    });
    connect(variableNameField_, &QLineEdit::textChanged, this, [this](const QString& name) {
        if (!updating_) {
            element_.variableName = name;
            element_.assign = !name.isEmpty();
            assignCheckbox_->setChecked(element_.assign);
            checkValidity();
        }
    });
    connect(popUpTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!updating_) {
                    element_.selectedAlternative = current.isValid() ? current.row() : -1;
                    updatePopUpTableDetails();
                }
            });
    connect(popUpDisplayTextField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int selected = element_.selectedAlternative;
        if (selected >= 0 && selected < element_.alternatives.size()) {
            element_.alternatives[selected].title = text;
            alternatives_->dataChanged(alternatives_->index(selected, titleColumn),
                                       alternatives_->index(selected, titleColumn));
            updateDefaultPopUp();
        }
    });
    connect(popUpResultTextField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int selected = element_.selectedAlternative;
        if (selected >= 0 && selected < element_.alternatives.size()) {
            element_.alternatives[selected].result = text;
            popUpResultCheckbox_->setChecked(true);
            alternatives_->dataChanged(alternatives_->index(selected, resultColumn),
                                       alternatives_->index(selected, resultColumn));
            checkValidity();
        }
    });
    connect(popUpResultCheckbox_, &QCheckBox::clicked, this, [this](bool on) {
        InputFieldMarker::setSelectedHasResult(element_, on);
        if (!on) {
            popUpResultTextField_->clear();
        }
        const int selected = element_.selectedAlternative;
        alternatives_->dataChanged(alternatives_->index(selected, resultColumn),
                                   alternatives_->index(selected, resultColumn));
        checkValidity();
    });
    connect(popUpFreeTextCheckbox_, &QCheckBox::clicked, this, [this](bool on) {
        InputFieldMarker::setFreeText(element_, on);
        updating_ = true;
        popUpDefaultCombo_->setEditText(element_.comboText);
        updating_ = false;
        popUpDefaultCombo_->setVisible(on);
        popUpDefaultPopUp_->setVisible(!on);
        checkValidity();
    });
    connect(popUpDefaultCheckbox_, &QCheckBox::clicked, this, [this](bool on) {
        element_.hasPopUpDefault = on;
        checkValidity();
    });
    connect(popUpDefaultPopUp_, &QComboBox::activated, this, [this](int index) {
        element_.defaultAlternative = index;
        element_.hasPopUpDefault = true;
        popUpDefaultCheckbox_->setChecked(true);
        checkValidity();
    });
    connect(popUpDefaultCombo_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (updating_) {
            return;
        }
        element_.hasPopUpDefault = true;
        popUpDefaultCheckbox_->setChecked(true);
        InputFieldMarker::selectPopUpDefault(element_, text);
        updating_ = true;
        popUpDefaultPopUp_->setCurrentIndex(element_.defaultAlternative);
        updating_ = false;
        checkValidity();
    });
    connect(popUpAddItemButton_, &QPushButton::clicked, this, [this] {
        InputFieldMarker::addAlternative(element_);
        reloadAlternatives();
        popUpDisplayTextField_->setFocus();
        popUpDisplayTextField_->selectAll();
    });
    connect(popUpRemoveItemButton_, &QPushButton::clicked, this, [this] {
        if (InputFieldMarker::removeAlternative(element_)) {
            reloadAlternatives();
        }
    });
    connect(alternatives_, &AlternativesModel::alternativeMoved, this, [this](int from, int to) {
        if (InputFieldMarker::moveAlternative(element_, from, to)) {
            reloadAlternatives();
        }
    });
    connect(checkboxYesResult_, &QLineEdit::textEdited, this, [this](const QString& text) {
        element_.checkedResult = text;
        checkValidity();
    });
    connect(checkboxNoResult_, &QLineEdit::textEdited, this, [this](const QString& text) {
        element_.uncheckedResult = text;
        checkValidity();
    });
    connect(checkboxDefaultPopUp_, &QComboBox::activated, this, [this](int index) {
        element_.checkBoxDefault = static_cast<CheckBoxDefault>(checkboxDefaultPopUp_->itemData(index).toInt());
    });
}

void InputFieldAssistant::setLabel(const QString& text, QLineEdit* changedField) {
    element_.label = text;
    for (QLineEdit* field : {textLabel_, popUpLabel_, checkboxLabel_}) {
        if (field != changedField) {
            setFieldText(field, text);
        }
    }
    checkValidity();
}

void InputFieldAssistant::setInitialMarkerString(const QString& marker) {
    MarkerAssistant::setInitialMarkerString(marker);
    markerInfoForString(marker);
    const QString variable = recordedVariableName().value_or(QString());
    const QString field = recordedFieldText().value_or(QString());
    Logger::logWithLevel(Logger::Trace, "input field: %tu characters, variable: %tu, value: %tu",
                         std::size_t(marker.size()), std::size_t(variable.size()), std::size_t(field.size()));
    element_ = InputFieldMarker::readElement(variable, field);
    showElement();
    selectFieldType(element_.type);
    // The sheet opens with the keyboard in the element's main text.
    QWidget* first = nullptr;
    switch (element_.type) {
    case ElementType::Heading: first = headingTextField_; break;
    case ElementType::Description: first = descriptionTextView_; break;
    case ElementType::Separator: first = typePopUp_; break;
    case ElementType::TextField: first = textLabel_; break;
    case ElementType::PopUp: first = popUpLabel_; break;
    case ElementType::CheckBox: first = checkboxLabel_; break;
    case ElementType::Calculation: first = calculationTextView_; break;
    }
    first->setFocus();
}

std::optional<QString> InputFieldAssistant::resultingMarker() const {
    return InputFieldMarker::writeElement(element_);
}

void InputFieldAssistant::showElement() {
    updating_ = true;
    setFieldText(headingTextField_, element_.heading);
    setViewText(descriptionTextView_, element_.description);
    setViewText(calculationTextView_, element_.calculation);
    for (QLineEdit* field : {textLabel_, popUpLabel_, checkboxLabel_}) {
        setFieldText(field, element_.label);
    }
    textDefaultCheckbox_->setChecked(element_.hasTextDefault);
    setViewText(textDefaultTextField_, element_.textDefault);
    textHeightStepper_->setValue(element_.lines);
    assignCheckbox_->setChecked(element_.assign);
    setFieldText(variableNameField_, element_.variableName);
    setFieldText(checkboxYesResult_, element_.checkedResult);
    setFieldText(checkboxNoResult_, element_.uncheckedResult);
    checkboxDefaultPopUp_->setCurrentIndex(static_cast<int>(element_.checkBoxDefault));
    popUpFreeTextCheckbox_->setChecked(element_.freeText);
    popUpDefaultCheckbox_->setChecked(element_.hasPopUpDefault);
    popUpDefaultCombo_->setVisible(element_.freeText);
    popUpDefaultPopUp_->setVisible(!element_.freeText);
    updating_ = false;
    textHeightChanged(element_.lines);
    // The default as read: the rebuilt pop-up keeps it only with a default.
    const int defaultAlternative = element_.defaultAlternative;
    reloadAlternatives();
    element_.defaultAlternative = defaultAlternative;
    updating_ = true;
    popUpDefaultCombo_->setEditText(element_.comboText);
    popUpDefaultPopUp_->setCurrentIndex(element_.defaultAlternative);
    updating_ = false;
    checkValidity();
}

void InputFieldAssistant::selectFieldType(ElementType type) {
    const int tag = static_cast<int>(type);
    Logger::logWithLevel(Logger::Trace, "select field type: %d", tag);
    element_.type = type;
    typePopUp_->setCurrentIndex(typePopUp_->findData(tag));
    tabView_->setCurrentIndex(tag);
    assignBox_->setVisible(tag >= 3);
    checkValidity();
    // The sheet fits its page: the other pages do not count.
    for (int i = 0; i < tabView_->count(); ++i) {
        tabView_->widget(i)->setSizePolicy(QSizePolicy::Ignored, i == tag ? QSizePolicy::Preferred
                                                                          : QSizePolicy::Ignored);
    }
    tabView_->adjustSize();
    adjustSize();
}

void InputFieldAssistant::textHeightChanged(int lines) {
    element_.lines = lines;
    textHeightTextField_->setText(lines == 1 ? tr("single line") : tr("%1 lines").arg(lines));
    const int lineHeight = textDefaultTextField_->fontMetrics().lineSpacing();
    textDefaultTextField_->setFixedHeight((lines - 1) * std::max(17, lineHeight) +
                                          std::max(22, lineHeight + 2 * textDefaultTextField_->frameWidth() + 8));
    if (isVisible()) {
        adjustSize();
    }
}

void InputFieldAssistant::reloadAlternatives() {
    const bool wasUpdating = updating_;
    updating_ = true;
    alternatives_->reload();
    const int selected = element_.selectedAlternative;
    if (selected >= 0 && selected < element_.alternatives.size()) {
        popUpTable_->setCurrentIndex(alternatives_->index(selected, titleColumn));
    }
    updating_ = wasUpdating;
    updateDefaultPopUp();
    updatePopUpTableDetails();
}

void InputFieldAssistant::updatePopUpTableDetails() {
    const int selected = element_.selectedAlternative;
    const bool valid = selected >= 0 && selected < element_.alternatives.size();
    popUpDisplayTextField_->setEnabled(valid);
    popUpResultTextField_->setEnabled(valid);
    popUpResultCheckbox_->setEnabled(valid);
    if (!valid) {
        popUpDisplayTextField_->clear();
        popUpResultTextField_->clear();
        popUpResultCheckbox_->setChecked(false);
    } else {
        const MarkerSyntax::Choice& choice = element_.alternatives.at(selected);
        setFieldText(popUpDisplayTextField_, choice.title.value_or(QString()));
        setFieldText(popUpResultTextField_, choice.result.value_or(QString()));
        popUpResultCheckbox_->setChecked(choice.result.has_value());
    }
    popUpRemoveItemButton_->setEnabled(element_.alternatives.size() > 2);
    checkValidity();
}

void InputFieldAssistant::updateDefaultPopUp() {
    const int remembered = element_.hasPopUpDefault ? element_.defaultAlternative : 0;
    const bool wasUpdating = updating_;
    updating_ = true;
    const QString typed = popUpDefaultCombo_->currentText();
    popUpDefaultPopUp_->clear();
    popUpDefaultCombo_->clear();
    for (const MarkerSyntax::Choice& choice : element_.alternatives) {
        popUpDefaultPopUp_->addItem(choice.title.value_or(QString()));
        popUpDefaultCombo_->addItem(choice.title.value_or(QString()));
    }
    popUpDefaultCombo_->setEditText(typed);
    element_.defaultAlternative = remembered < element_.alternatives.size() ? remembered : 0;
    popUpDefaultPopUp_->setCurrentIndex(element_.defaultAlternative);
    updating_ = wasUpdating;
    checkValidity();
}

void InputFieldAssistant::checkValidity() {
    const InputFieldMarker::Validity validity = InputFieldMarker::checkValidity(element_);
    const ElementType type = element_.type;
    comboDefaultAlertIcon_->setVisible(type == ElementType::PopUp && validity.comboDefaultAlert);
    popUpResultAlertIcon_->setVisible(type == ElementType::PopUp && validity.selectedResultAlert);
    checkboxYesAlertIcon_->setVisible(type == ElementType::CheckBox && validity.checkedAlert);
    checkboxNoAlertIcon_->setVisible(type == ElementType::CheckBox && validity.uncheckedAlert);
    bottomAlertIcon_->setVisible(!validity.valid);
    alertText_->setVisible(!validity.valid);
    if (QPushButton* ok = okButton()) {
        ok->setEnabled(validity.canConfirm);
    }
}

void InputFieldAssistant::confirmAssistant() {
    if (afterComboChoice_) {
        afterComboChoice_ = false;  // the key chose an entry of the combo box's list
        return;
    }
    QPushButton* ok = okButton();
    if (ok != nullptr && !ok->isEnabled()) {
        return;  // e.g. Return on the dialog while the marker cannot be written
    }
    MarkerAssistant::confirmAssistant();
}

void InputFieldAssistant::pushOKButton() {
    QPushButton* ok = okButton();
    if (ok == nullptr || !ok->isEnabled()) {
        return;
    }
    ok->setDown(true);
    QPointer<QPushButton> guarded(ok);
    QTimer::singleShot(120, this, [guarded] {
        if (guarded) {
            guarded->setDown(false);
            guarded->click();
        }
    });
}

bool InputFieldAssistant::defaultComboListIsOpen() const {
    return popUpDefaultCombo_->isVisible() && popUpDefaultCombo_->view() != nullptr &&
           popUpDefaultCombo_->view()->isVisible();
}

bool InputFieldAssistant::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (handleReturnOrEnter(static_cast<QWidget*>(watched), key->key() == Qt::Key_Enter)) {
                return true;
            }
        } else if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            if (watched == popUpTable_ && popUpRemoveItemButton_->isEnabled()) {
                popUpRemoveItemButton_->click();
                return true;
            }
        }
    }
    return MarkerAssistant::eventFilter(watched, event);
}

bool InputFieldAssistant::handleReturnOrEnter(QWidget* receiver, bool enter) {
    if (defaultComboListIsOpen()) {
        // The key chooses the entry in the list; the confirmation that may
        // follow it at once is not the user's.
        if (receiver->window() == popUpDefaultCombo_->view()->window() || receiver->window() == this) {
            afterComboChoice_ = true;
            QTimer::singleShot(0, this, [this] { afterComboChoice_ = false; });
        }
        return false;
    }
    if (receiver->window() != this || !isActiveWindow() || QApplication::activePopupWidget() != nullptr) {
        return false;  // not our sheet, or a menu of ours is open
    }
    QWidget* focus = QApplication::focusWidget();
    if (!enter && (focus == descriptionTextView_ || focus == calculationTextView_ ||
                   (focus == textDefaultTextField_ && element_.lines > 1))) {
        static_cast<QPlainTextEdit*>(focus)->insertPlainText(QStringLiteral("\n"));
        return true;
    }
    QTimer::singleShot(10, this, &InputFieldAssistant::pushOKButton);
    return true;
}

void InputFieldAssistant::assistantEnded(int returnCode) {
    qApp->removeEventFilter(this);
    popUpTable_->setModel(nullptr);
    MarkerAssistant::assistantEnded(returnCode);
}

void registerInputFieldAssistant() {
    registerAssistantKind(QStringLiteral("InputField"),
                          [](QWidget* window) -> MarkerAssistant* { return new InputFieldAssistant(window); });
}

}  // namespace assistants
