#pragma once
// The toolbar search of the set editor: every change of the text filters the
// rules of every set at once; Return in the field without changing the text
// steps to the next match across all sets, Shift+Return to the previous one,
// wrapping around at both ends.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QLineEdit;

namespace editor {
class SetEditorTables;
}

namespace editor::editing {

class ExpansionTextPreload;

struct SearchStep {
    int setRow = -1;
    int ruleRow = -1;
    bool operator==(const SearchStep&) const = default;
};

// Where a step goes from the selected set row and rule row, given the number
// of matches of every row of the set list (headers count 0). Without a single
// selected rule the search starts at the first (last) row. Nothing when no
// set has a match.
std::optional<SearchStep> nextSearchMatch(const QList<qsizetype>& matchesPerRow, int setRow,
                                          int ruleRow, bool singleRuleSelected, bool backwards);

// The set table's counts and total after the sets' rules or filters
// changed (the rows stay, and so does the selection).
void refreshSetCounts(SetEditorTables& tables);

class RuleSearch : public QObject {
    Q_OBJECT
  public:
    RuleSearch(SetEditorTables& tables, QLineEdit* field, QObject* parent = nullptr);
    ~RuleSearch() override;

    QString searchString() const;
    const std::optional<QString>& previousSearchString() const { return prevSearchString_; }
    // The text changed (stepKey false), or Return / Enter was pressed in the
    // field (stepKey true, backwards with Shift): Return steps when the text
    // has not changed since the last Return.
    void searchUsingToolbarTextField(bool stepKey = false, bool backwards = false);
    // Empties a non-empty field and filters again (every set shows all rules).
    void resetSearch(const QString& reason);
    // Return or Shift+Return without a change of the text.
    void step(bool backwards);
    // Whether the last search shows no rule yet because the rules' texts are
    // still being prepared; its results follow once they are ready.
    bool awaitingTexts() const { return awaitedText_.has_value(); }
    // Whether the rules' texts are prepared for searching.
    bool textsReady() const;

    // Below this many rules in the editor a search prepares their texts
    // itself at once.
    static constexpr qsizetype readAtOnceLimit = 2000;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void filter(const QString& text);
    bool mustAwaitTexts(const QString& text) const;

    SetEditorTables& tables_;
    QPointer<QLineEdit> field_;
    std::optional<QString> prevSearchString_;
    // The field filters on every change: the first Return after an edit
    // filters once more (the edit is done), later ones step.
    bool editedSinceReturn_ = false;
    std::unique_ptr<ExpansionTextPreload> preload_;
    // The text of a search whose results wait for the rules' texts.
    std::optional<QString> awaitedText_;
};

}  // namespace editor::editing
