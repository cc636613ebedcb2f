#pragma once
// The set editor window and its one controller: a QMainWindow built in code
// with the toolbar, the set and rule tables and the selected rule's details
// (abbreviation field, status line, case and whole-word pop-ups, expansion
// editor). Closing saves the selected set at once and hides the window.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <functional>
#include <memory>

#include "windows/editor/AbbrTextField.h"
#include "windows/editor/EditorMenus.h"
#include "windows/editor/EditorToolbar.h"
#include "windows/editor/ExpansionTextView.h"
#include "windows/editor/HtmlSyntax.h"
#include "windows/editor/LanguageModelButton.h"
#include "windows/editor/ListWindowRules.h"
#include "windows/editor/SetEditorTables.h"

class LWDefaults;
class SetStorage;

namespace editor {

class ListController;
namespace editing {
class EditingSupport;
}

// The window: closing it goes through the controller.
class ListWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit ListWindow(ListController& controller);

    // The statistics window's switch finds the editor by this method and
    // asks it to follow the stored mode at once.
    Q_INVOKABLE void setUpColumnsAccordingToStatisticsMode();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    ListController& controller_;
};

// Commands other parts of the editor build; the window's keys and buttons
// call them through the controller. Empty: the key beeps.
struct ListEditingCommands {
    std::function<void()> removeAbbreviation;  // the selected rules
    std::function<void()> removeSet;           // the selected set
    std::function<void()> reportAnIssue;       // the problem report
};

class ListController : public QObject {
    Q_OBJECT
  public:
    // With the set storage, closing writes the selected set's pending
    // changes at once; without it (tests), the set is asked to save.
    ListController(const SetListSource& sets, LWDefaults& defaults, SetStorage* storage = nullptr);
    ~ListController() override;
    // The one instance, or none before it was made.
    static ListController* controller();

    QMainWindow* window() const { return window_.get(); }
    SetEditorTables& tables() { return *tables_; }
    EditorToolbar* toolbar() const { return toolbar_; }
    AbbrTextField* abbrField() const { return abbrField_; }
    QLabel* errorField() const { return errorField_; }
    QComboBox* casePopUp() const { return casePopUp_; }
    QComboBox* wholeWordPopUp() const { return wholeWordPopUp_; }
    // Plain text (0), picture (1), formatted text (2), HTML (3).
    QComboBox* expansionTypePopUp() const { return expansionTypePopUp_; }
    QMExpTextView* expField() const { return expField_; }
    QSplitter* detailSplitView() const { return detailSplit_; }
    QComboBox* languagePopUp() const { return languagePopUp_; }
    QCheckBox* chainWithPreviousButton() const { return chainWithPreviousButton_; }
    QCheckBox* chainWithNextButton() const { return chainWithNextButton_; }
    QStackedWidget* tabView() const { return tabView_; }
    QLabel* pictField() const { return pictField_; }
    QPushButton* pictPasteButton() const { return pictPasteButton_; }
    QLabel* imageEmptyStateBox() const { return imageEmptyStateBox_; }
    // The on-device language model's button below the expansion editor.
    QToolButton* appleIntelligenceButton() const { return appleIntelligenceButton_; }
    ListEditingCommands& editingCommands() { return editingCommands_; }
    // The buttons below the tables and the version corner.
    const ListWindowCommandBar& commandBar() const { return commandBar_; }

    // A key the focused widget left to the window: Return clicks a focused
    // button, Ctrl+W closes, F1 opens the help centre. Answers whether it
    // was handled.
    bool handleWindowKey(QKeyEvent* event);
    // Backspace or Delete in a table: the selected rules, or the selected set
    // while another set remains; otherwise a beep.
    void removeSelection(QWidget* table);
    // The toolbar's Help: the problem report where there is one, else the
    // help centre.
    void showHelp();
    void openHelpCenter();
    // The help centre's start page (its host in the setting "helpCenterHost").
    QUrl helpCenterUrl() const;
    // Opens addresses in the desktop's browser; tests replace it.
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { urlOpener_ = std::move(opener); }

    // The commands of the details pane's date-language pop-up, chain boxes
    // and picture paste button.
    void changeLanguage(int index);
    // Converts the selected rule's expansion to the type of the pop-up's item.
    void changeExpansionType(int index);
    void changeChainPrevious(bool chain);
    void changeChainNext(bool chain);
    void pastePicture();
    // The editing commands, marker handling and search of the window.
    editing::EditingSupport& editing() { return *editing_; }

    // Opens the window and brings it to the front (also from another desktop).
    void open();
    // Saves the selected set at once and hides the window.
    void close();
    bool isWindowVisible() const;
    void setEditingNewItem(bool editing);

    AbbreviationPtr selectedAbbreviation() const { return tables_->selectedAbbreviation(); }
    // Fills the details from the selected rule.
    void updateDetails();
    QString abbreviationStatusMessage() const;
    QString abbrFieldString() const;
    // The settings of the expansion editor's switches for the rule's kind.
    void saveSmartAndSpellingSettings();
    // Handles a typed key in a focused table: type-select by name or prefix.
    bool typeSelect(QWidget* table, const QString& typed, double time);

  private:
    void buildWindow();
    void setupLanguagePopUpForAbbreviation(const Abbreviation* rule, bool editable);
    void refreshAbbreviationFormats();
    // The selected rule's status in the error line.
    void showAbbreviationStatus(const Abbreviation* rule);
    bool selectedRuleIsEditable() const;
    void loadExpansion(Abbreviation& rule);
    void expansionTextChanged();
    void abbreviationEdited(const QString& text);
    // Leaving the abbreviation field: the full conflict check, and the rule
    // moves to its place in the sorted table, still selected.
    void abbreviationEditingFinished();
    void caseChosen(int index);
    void wholeWordChosen(int index);
    // After the rule's case meaning or whole-word option changed: its
    // conflicts and those of the rules it meets are checked again and shown.
    void ruleOptionChanged(Abbreviation& rule);
    void saveSelectedSet(const QString& reason, Abbreviation* rule);

    LWDefaults& defaults_;
    const SetListSource& sets_;
    SetStorage* storage_ = nullptr;
    std::unique_ptr<ListWindow> window_;
    std::unique_ptr<SetEditorTables> tables_;
    QPointer<EditorToolbar> toolbar_;
    QPointer<QSplitter> detailSplit_;
    QPointer<QLabel> abbreviationLabel_;
    QPointer<AbbrTextField> abbrField_;
    QPointer<QLabel> errorField_;
    QPointer<QComboBox> casePopUp_;
    QPointer<QComboBox> wholeWordPopUp_;
    QPointer<QComboBox> expansionTypePopUp_;
    QPointer<QMExpTextView> expField_;
    QPointer<QComboBox> languagePopUp_;
    QPointer<QCheckBox> chainWithPreviousButton_;
    QPointer<QCheckBox> chainWithNextButton_;
    QPointer<QStackedWidget> tabView_;
    QPointer<QLabel> pictField_;
    QPointer<QPushButton> pictPasteButton_;
    QPointer<QLabel> imageEmptyStateBox_;
    QPointer<QToolButton> appleIntelligenceButton_;
    ListEditingCommands editingCommands_;
    ListWindowCommandBar commandBar_;
    std::function<bool(const QUrl&)> urlOpener_;
    std::unique_ptr<HTMLFormatter> htmlFormatter_;
    bool editingNewItem_ = false;
    bool suppressEmptyAbbrMessage_ = false;
    bool ignoreExpansionTextChanges_ = false;
    bool savingOfSmartAndSpellingSettingsDisabled_ = false;
    TypeSelectBuffer typeSelect_;
    std::unique_ptr<editing::EditingSupport> editing_;
};

}  // namespace editor
