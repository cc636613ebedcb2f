#pragma once
// Quick search: the window the user calls up from any application to find a
// rule by a few words, a number or a calculation, and either insert the
// chosen expansion where they were typing, as if typed, or show the rule in
// the set editor. It remembers the window the user typed in when it opens,
// and hands the keyboard back to it before inserting. Opened with the text
// just typed ("suggestion"), it seeds the field with the end of that text,
// and the chosen rule replaces the part of the typed text its abbreviation
// begins with.
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "windows/quicksearch/QuickSearchEngine.h"
#include "windows/quicksearch/QuickSearchRecents.h"
#include "windows/quicksearch/QuickSearchScheduler.h"
#include "windows/quicksearch/QuickSearchTable.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LWDefaults;
class QKeyEvent;
class QRect;

namespace platform {
class Clock;
class FocusControl;
} // namespace platform

namespace quicksearch {

class QuickSearchVariables;
class QuickSearchWindow;

// What quick search needs of the rest of the program.
struct QuickSearchServices {
    // The enabled sets active for the application the user is typing in.
    std::function<QList<AbbreviationSetPtr>()> activeSets;
    // Every set of the list ("last 3" searches them all).
    std::function<QList<AbbreviationSetPtr>()> allSets;
    std::function<qsizetype(const Abbreviation &, qsizetype n)> indexInMostRecent;
    // The text typed last in other applications (the typing buffer).
    std::function<QString()> typedText;
    std::function<void()> clearTypingBuffer;
    // Inserts the rule's expansion in the focused window by the ordinary
    // expansion road, replacing that many typed characters before the caret.
    std::function<bool(const AbbreviationPtr &, qint64 replacedCharacters)> insertRule;
    // The set editor: whether a sheet is attached or the window shows, and
    // opening it (at a rule).
    std::function<bool()> sheetAttached;
    std::function<bool()> listWindowVisible;
    std::function<void()> closeListWindow;
    std::function<void()> openListWindow;
    std::function<void(const AbbreviationPtr &)> showRuleInEditor;
    std::function<void()> beep;
    // Tells the user something they must know (a chosen rule that could not
    // be inserted): a title and a sentence.
    std::function<void(const QString &title, const QString &text)> tellUser;
    // The screen area the window may cover (the primary screen's available
    // area when empty).
    std::function<QRect()> availableArea;
    std::shared_ptr<platform::FocusControl> focus;
    std::shared_ptr<CharacterPalette> palette;
    QuickSearchVariables *variables = nullptr;
};

class QuickSearchController final : public QObject {
    Q_OBJECT
public:
    // The chosen rule goes out on the next turn of the event loop, once the
    // window typed in has the keyboard back (at most `focusTimeLimit`; a
    // window manager that has not granted the request within
    // `focusForceAfter` is passed by). Without the keyboard back nothing is
    // typed, since the keys would land in another window, and the user is
    // told.
    static constexpr std::chrono::milliseconds insertDelay{0};
    static constexpr std::chrono::milliseconds focusRequestEvery{100};
    static constexpr std::chrono::milliseconds focusForceAfter{250};
    static constexpr std::chrono::milliseconds focusTimeLimit{2000};
    // An expansion still finishing (its keys held back, its clipboard put
    // back) refuses a new one for a moment: the chosen rule waits that long
    // for its turn before the user is told.
    static constexpr std::chrono::milliseconds insertTurnLimit{3000};
    static constexpr std::chrono::milliseconds listWindowRetry{100};

    QuickSearchController(LWDefaults &defaults, const platform::Clock &clock, QuickSearchServices services,
                          std::unique_ptr<SearchTimers> timers = makeQtSearchTimers(), QObject *parent = nullptr);
    ~QuickSearchController() override;

    // Opening and closing.
    void showQuickSearchWithString(const std::optional<QString> &text);
    void showQuickSearchWithTypedText(bool withTypedText);
    void toggleSearchWithTypedText(bool withTypedText);
    void quickSearch() { toggleSearchWithTypedText(false); }
    void quickSuggestion() { toggleSearchWithTypedText(true); }
    void hideQuickSearch();
    bool isSearching() const;

    // A key press in the window; true when consumed.
    bool handleKey(QKeyEvent &event);
    // Inserts a modifier's symbol at the field's insertion point.
    void insertModifierString(const QString &symbol);

    // Choosing the selected result: with Control, show it in the set editor;
    // else insert it.
    void activateSelectedItem(Qt::KeyboardModifiers modifiers);
    void insertSelectedItem();

    // The typed pattern of an inserted rule: the text of the last search.
    QString searchString() const { return previousSearch_.value_or(QString()); }
    QString suggestionPattern() const { return suggestionPattern_; }
    QString suggestionMatchForAbbreviation(const Abbreviation &rule) const;

    const QuickSearchRecents &recents() const { return recents_; }
    QuickSearchRecents &recents() { return recents_; }
    QuickSearchScheduler &scheduler() { return *scheduler_; }
    QuickSearchTableModel &model() { return model_; }
    QuickSearchWindow *window() const;
    int selectedRow() const;
    void selectTableRow(int row);
    double previousCalculationResult() const { return previousCalculationResult_; }

Q_SIGNALS:
    // After each completed search has reached the table.
    void resultsShown();
    // After a chosen rule went to the expansion road (or failed to).
    void inserted(bool ok);

private:
    void startNewSearch(const QString &text);
    void fieldTextChanged(const QString &text);
    void updateMatchTable();
    void insertWhenFocused(AbbreviationPtr rule, qint64 replaced, int attempt, AbbreviationSetPtr set);
    void insertInTurn(AbbreviationPtr rule, qint64 replaced, platform::Clock::Monotonic since,
                      AbbreviationSetPtr set);
    // Remembers the window the user typed in, as the keyboard and the
    // window manager name it, when the window opens.
    void rememberUserWindow();
    bool userWindowHasKeyboard() const;
    void notInserted(const Abbreviation &rule, const QString &why);
    // The shared owner of the rule's set among the sets searched and the
    // whole list; nothing for a rule of no set.
    AbbreviationSetPtr owningSet(const Abbreviation &rule) const;
    void takeKeyboardWhenShown(int attempt);
    std::unique_ptr<SearchJob> makeJob(const QString &text);
    QRect availableArea() const;

    LWDefaults &defaults_;
    const platform::Clock &clock_;
    QuickSearchServices services_;
    QuickSearchRecents recents_;
    QuickSearchTableModel model_;
    QPointer<QuickSearchWindow> window_;
    std::unique_ptr<QuickSearchScheduler> scheduler_;

    QList<AbbreviationSetPtr> searchableSets_;
    std::optional<QString> previousSearch_;
    QString currentSearchString_;
    QString suggestionPattern_;
    QString typedSuggestionBuffer_;
    double previousCalculationResult_ = 0;
    double currentCalculationResult_ = 0;
    bool decimalComma_ = false;
    // The user's window as the window manager names it (the active window)
    // and the window their keys went to (the input focus), which can be a
    // window inside it.
    unsigned long userWindow_ = 0;
    unsigned long userKeyboardWindow_ = 0;
    bool changingField_ = false;
};

} // namespace quicksearch
