#pragma once
// The assistant of input-form elements and calculations ({{?...}},
// {{#...}}, {{name=?...}}): one page per element type, the pop-up's
// alternatives in a table that is reordered by dragging, the brace check
// that keeps OK off while a text does not balance. Return and Enter behave
// as in a form: a line feed in the description, the calculation and a
// default of several lines; OK everywhere else, except while the default
// combo box's list is open (the key then chooses the entry) or one of our
// menus is open. The element itself is InputFieldMarker's, without widgets.
#include <QAbstractTableModel>
#include <QPointer>

#include "assistants/InputFieldMarker.h"
#include "windows/assistants/MarkerAssistant.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableView;

namespace assistants {

// The pop-up's alternatives as the table shows them; a drag moves one.
class AlternativesModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    static inline const QString dragType = QStringLiteral("LWTableViewDragAndDropType");

    AlternativesModel(InputFieldMarker::Element& element, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {dragType}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    void reload();
    int draggedRow() const { return draggedRow_; }

  Q_SIGNALS:
    void alternativeMoved(int from, int to);

  private:
    int dropRow(int row, const QModelIndex& parent) const;

    InputFieldMarker::Element& element_;
    mutable int draggedRow_ = 0;
};

class InputFieldAssistant final : public MarkerAssistant {
    Q_OBJECT
  public:
    explicit InputFieldAssistant(QWidget* parent = nullptr);
    ~InputFieldAssistant() override;

    void setInitialMarkerString(const QString& marker) override;
    std::optional<QString> resultingMarker() const override;
    int maximumHeight() const override { return 460; }

    const InputFieldMarker::Element& element() const { return element_; }
    void selectFieldType(InputFieldMarker::ElementType type);
    void checkValidity();
    // The widgets, for tests and the window's own wiring.
    QComboBox* typePopUp() const { return typePopUp_; }
    QLineEdit* textLabel() const { return textLabel_; }
    QLineEdit* popUpLabel() const { return popUpLabel_; }
    QLineEdit* checkboxLabel() const { return checkboxLabel_; }
    QPlainTextEdit* textDefaultTextField() const { return textDefaultTextField_; }
    QCheckBox* textDefaultCheckbox() const { return textDefaultCheckbox_; }
    QPlainTextEdit* descriptionTextView() const { return descriptionTextView_; }
    QPlainTextEdit* calculationTextView() const { return calculationTextView_; }
    QTableView* popUpTable() const { return popUpTable_; }
    AlternativesModel* alternativesModel() const { return alternatives_; }
    QPushButton* popUpRemoveItemButton() const { return popUpRemoveItemButton_; }
    QPushButton* popUpAddItemButton() const { return popUpAddItemButton_; }
    QComboBox* popUpDefaultPopUp() const { return popUpDefaultPopUp_; }
    QComboBox* popUpDefaultCombo() const { return popUpDefaultCombo_; }
    QCheckBox* popUpFreeTextCheckbox() const { return popUpFreeTextCheckbox_; }
    QLabel* bottomAlertIcon() const { return bottomAlertIcon_; }
    QLabel* alertText() const { return alertText_; }
    QPushButton* okButton() const;
    bool afterComboChoice() const { return afterComboChoice_; }

  public Q_SLOTS:
    void confirmAssistant() override;
    // Presses OK visibly when it is enabled.
    void pushOKButton();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void assistantEnded(int returnCode) override;

  private:
    void buildWidgets();
    void showElement();
    void setLabel(const QString& text, QLineEdit* changedField);
    // The table again after the alternatives changed, with the element's
    // selected alternative, details and default pop-up.
    void reloadAlternatives();
    void updatePopUpTableDetails();
    void updateDefaultPopUp();
    void textHeightChanged(int lines);
    bool handleReturnOrEnter(QWidget* receiver, bool enter);
    bool defaultComboListIsOpen() const;

    InputFieldMarker::Element element_;
    bool updating_ = false;
    bool afterComboChoice_ = false;

    QComboBox* typePopUp_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    QGroupBox* assignBox_ = nullptr;
    QCheckBox* assignCheckbox_ = nullptr;
    QLineEdit* variableNameField_ = nullptr;
    QLineEdit* headingTextField_ = nullptr;
    QPlainTextEdit* descriptionTextView_ = nullptr;
    QLineEdit* textLabel_ = nullptr;
    QCheckBox* textDefaultCheckbox_ = nullptr;
    QPlainTextEdit* textDefaultTextField_ = nullptr;
    QSpinBox* textHeightStepper_ = nullptr;
    QLabel* textHeightTextField_ = nullptr;
    QLineEdit* popUpLabel_ = nullptr;
    QTableView* popUpTable_ = nullptr;
    AlternativesModel* alternatives_ = nullptr;
    QLineEdit* popUpDisplayTextField_ = nullptr;
    QLineEdit* popUpResultTextField_ = nullptr;
    QCheckBox* popUpResultCheckbox_ = nullptr;
    QCheckBox* popUpFreeTextCheckbox_ = nullptr;
    QPushButton* popUpAddItemButton_ = nullptr;
    QPushButton* popUpRemoveItemButton_ = nullptr;
    QCheckBox* popUpDefaultCheckbox_ = nullptr;
    QComboBox* popUpDefaultPopUp_ = nullptr;
    QComboBox* popUpDefaultCombo_ = nullptr;
    QLineEdit* checkboxLabel_ = nullptr;
    QLineEdit* checkboxYesResult_ = nullptr;
    QLineEdit* checkboxNoResult_ = nullptr;
    QComboBox* checkboxDefaultPopUp_ = nullptr;
    QPlainTextEdit* calculationTextView_ = nullptr;
    QLabel* popUpResultAlertIcon_ = nullptr;
    QLabel* comboDefaultAlertIcon_ = nullptr;
    QLabel* checkboxYesAlertIcon_ = nullptr;
    QLabel* checkboxNoAlertIcon_ = nullptr;
    QLabel* bottomAlertIcon_ = nullptr;
    QLabel* alertText_ = nullptr;
};

// Registers the kind "InputField".
void registerInputFieldAssistant();

}  // namespace assistants
