#pragma once
// The quick search window: a frameless tool window that stays on top, at the
// top of the screen's available area, with the search field (and the
// program's small icon while it is empty), the matches line and the result
// table below. Without a compositor a tall transparent window cannot be
// had, so the window is as high as field and results and grows downwards.
// It only shows: the controller decides what the keys and choices do.
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QWidget>

#include <functional>

namespace quicksearch {

class QuickSearchTableModel;

class QuickSearchWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 640;
    static constexpr int margin = 6;
    static constexpr int fieldHeight = 30;
    static constexpr int matchesLineHeight = 16;

    explicit QuickSearchWindow(QuickSearchTableModel &model, QWidget *parent = nullptr);

    QLineEdit *field() const { return field_; }
    QLabel *matchesLabel() const { return matches_; }
    QLabel *iconButton() const { return icon_; }
    QTableView *table() const { return table_; }

    // Called with every key press in the window; true consumes it.
    std::function<bool(QKeyEvent &)> keyHandler;
    // Called when the window stops being the active window.
    std::function<void()> deactivated;
    // Called on a double click in the table.
    std::function<void()> doubleClicked;

    // Places the window at the top of `available` (centred) and sizes it to
    // the field, the matches line and `tableHeight` of table (0: none),
    // never below the available area.
    void place(const QRect &available, int tableHeight, int leftColumnWidth, bool showMatchesLine);
    // The table's frame inside the window after the last placement.
    QRect tableGeometry() const { return table_->geometry(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *field_;
    QLabel *icon_;
    QLabel *matches_;
    QTableView *table_;
};

} // namespace quicksearch
