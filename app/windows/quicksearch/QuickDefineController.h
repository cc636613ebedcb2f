#pragma once
// Quick define: a small window over every other that makes a new rule from
// what the user highlighted or copied in any application. It proposes a
// boilerplate rule (the text, formatted or plain, becomes the expansion), a
// correction (a misspelt word becomes the abbreviation, a spelling guess the
// expansion) or a picture rule (the clipboard's image). The user types the
// abbreviation, picks the set and adds the rule; Enter adds in every kind,
// Return too except in a boilerplate rule, where it types a line break; with
// Ctrl held, the set's rule of the same abbreviation takes the new expansion
// instead (Replace).
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "model/Abbreviation.h"
#include "platform/Clipboard.h"
#include "windows/quicksearch/QuickDefineCopy.h"
#include "windows/quicksearch/QuickDefineRules.h"

class AbbreviationSet;
class LWDefaults;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTextEdit;

namespace editor {
class PreSuffixTextView;
class SpellingService;
}  // namespace editor

namespace platform {
class FocusControl;
}

namespace quickdefine {

// What quick define needs of the rest of the application.
struct QuickDefineServices {
    // The sets that can receive a rule, in the set list's order.
    std::function<QList<AbbreviationSet*>()> sets;
    LWDefaults* defaults = nullptr;  // none: the user's settings
    // The clipboard: what "define from clipboard" reads, where a correction's
    // word goes.
    platform::Clipboard* clipboard = nullptr;
    // Getting the highlighted text ("define from selection").
    SelectionSources selection;
    std::function<std::unique_ptr<QuickDefineTimers>()> makeTimers;
    // The spelling checker of a language code ("en", "de"); none or one
    // without a dictionary gives no guesses. Default: the system's hunspell
    // dictionaries.
    std::function<const editor::SpellingService*(const QString& language)> spelling;
    // The languages offered for guesses; default: the user's, else "en".
    std::function<QStringList()> languages;
    // A rule was added (or replaced): the set editor shows it, and opens on
    // it when asked.
    std::function<void(AbbreviationSet& set, const AbbreviationPtr& rule, bool openEditor)> ruleAdded;
    // The typing road takes the sets' rules anew.
    std::function<void()> flushAbbreviations;
    // Gives the keyboard to the window and back to the user's window.
    std::shared_ptr<platform::FocusControl> focus;
};

// Whether Return and Enter add the rule: only in our window while it has
// the keyboard, no pop-up of ours is open and there is something to define;
// Return not in a boilerplate rule, where it types a line break.
struct AddKeys {
    bool returnAdds = false;
    bool enterAdds = false;
};
AddKeys addKeysFor(bool windowActive, bool popupOpen, int page);

class QuickDefineWindow;

class QuickDefineController final : public QObject {
    Q_OBJECT
  public:
    explicit QuickDefineController(QuickDefineServices services, QObject* parent = nullptr);
    ~QuickDefineController() override;

    // The application's controller, when one was made.
    static QuickDefineController* controller();
    // Whether the application's quick define window is open.
    static bool isActive();

    // The hot keys' and the tray's commands.
    void quickDefineFromSelection();
    void quickDefineFromClipboard();
    // Opens the window for these contents (the clipboard's or the copy's).
    void defineFromContents(const platform::ClipboardContents& contents);

    bool hasOpenWindow() const;
    // The set list was loaded anew and the sets offered are gone: the pop-up
    // offers the new ones, and an open window keeps the set it had chosen
    // where it still exists.
    void setListReloaded();
    // The buttons' actions.
    void addItem() { addItemOpenWindow(false); }
    void editInQuillmate() { addItemOpenWindow(true); }
    void cancel() { closeWindow(); }
    // Return or Enter: the add button is shown pressed for a moment, then clicked.
    void pushAddButton();
    // Ctrl changes the add button into Replace while the set has the abbreviation.
    void setCommandKeyPressed(bool pressed);
    bool commandKeyPressed() const { return commandKeyPressed_; }
    // Return or Enter reaching the window; true when it added the rule.
    bool handleAddKey(int key);
    AddKeys addKeys() const;
    // Whether the window has the keyboard: as the window system last said,
    // or as the toolkit's active window.
    bool windowHasKeyboard() const;

    // The control actions.
    void typeChanged(int kind);
    void selectSet(int index);
    void formattedTextCheckboxChanged(bool checked);
    void languagePopUpChanged(int index);
    void suggestionSelected(int index);

    // The rule the window would add now (none without a set or on the empty page).
    AbbreviationPtr quickAbbreviation() const;
    AbbreviationSet* selectedSet() const { return selectedSet_; }
    int currentPage() const;
    const QString& originalString() const { return originalString_; }
    const std::optional<QByteArray>& richTextData() const { return richTextData_; }

    // The window and its controls (tests look at them).
    QWidget* window() const;
    QButtonGroup* typeSegments() const { return typeSegments_; }
    QStackedWidget* tabView() const { return tabView_; }
    QComboBox* setPopUp() const { return setPopUp_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* addEditButton() const { return addEditButton_; }
    QLabel* messageField() const { return messageField_; }
    editor::PreSuffixTextView* boilerplateAbbreviationField() const { return boilerplateAbbreviationField_; }
    QTextEdit* boilerplateText() const { return boilerplateText_; }
    QCheckBox* formattedCheckbox() const { return formattedCheckbox_; }
    editor::PreSuffixTextView* correctionOriginalField() const { return correctionOriginalField_; }
    QLineEdit* correctionCorrectionField() const { return correctionCorrectionField_; }
    QComboBox* correctionLanguagePopUp() const { return correctionLanguagePopUp_; }
    QComboBox* correctionSuggestionPopUp() const { return correctionSuggestionPopUp_; }
    editor::PreSuffixTextView* pictureAbbreviationField() const { return pictureAbbreviationField_; }
    QLabel* pictureImageView() const { return pictureImageView_; }
    QImage picture() const { return picture_; }

  Q_SIGNALS:
    void windowClosed();

  private:
    friend class QuickDefineWindow;

    void buildWindow();
    LWDefaults& defaults() const;
    QList<AbbreviationSet*> sets() const;
    void fillSetPopUp();
    void getClipboardData(const ClipboardOffer& offer);
    void clearBoilerplateExpansion();
    void setBoilerplateRichMode(bool rich);
    void setupLanguages();
    void enterGuesses();
    void selectDefaultSet();
    void setSelectedSet(AbbreviationSet* set);
    void updateOriginalFieldFormat();
    editor::PreSuffixTextView* originalFieldForCurrentType() const;
    void updateMessage();
    void boilerplateTextChanged();
    void openWindow();
    void takeKeyboardWhenShown(int attempt);
    void settleActiveWindow();
    // A menu of ours that was open when the window opened has closed: the
    // toolkit gives the keyboard back to the window that opened the menu, and
    // this window takes it again.
    void takeKeyboardAfterPopup(int attempt);
    void closeWindow();
    void addItemOpenWindow(bool openEditor);
    void focusForKind(int kind);

    QuickDefineServices services_;
    std::unique_ptr<SelectionCopy> selectionCopy_;
    std::unique_ptr<QuickDefineWindow> window_;
    QButtonGroup* typeSegments_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    QComboBox* setPopUp_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* addEditButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* messageField_ = nullptr;
    editor::PreSuffixTextView* boilerplateAbbreviationField_ = nullptr;
    QTextEdit* boilerplateText_ = nullptr;
    QCheckBox* formattedCheckbox_ = nullptr;
    editor::PreSuffixTextView* correctionOriginalField_ = nullptr;
    QLineEdit* correctionCorrectionField_ = nullptr;
    QComboBox* correctionLanguagePopUp_ = nullptr;
    QComboBox* correctionSuggestionPopUp_ = nullptr;
    editor::PreSuffixTextView* pictureAbbreviationField_ = nullptr;
    QLabel* pictureImageView_ = nullptr;
    QImage picture_;

    QString originalString_;
    AbbreviationSet* selectedSet_ = nullptr;
    // What the fields show of the selected set, kept apart from the set so
    // that a reload, which frees it, can take it back out.
    struct ChosenSet {
        QString uuid;
        QString prefix;
        QString suffix;
    } chosenSet_;
    QList<AbbreviationSet*> popUpSets_;
    std::optional<QByteArray> richTextData_;
    bool richMode_ = false;
    bool programmaticTextChange_ = false;
    bool commandKeyPressed_ = false;
    bool pushing_ = false;
    // The window opened while a menu or list of ours was up.
    bool openedUnderPopup_ = false;
    // The window the user typed in before ours took the keyboard.
    unsigned long previousWindow_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quickdefine
