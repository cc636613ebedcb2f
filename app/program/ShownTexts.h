#pragma once
// How the program's texts show on the screen, for scripts and the program's
// tests: which labels of a window are cut short at its present size, and
// how the rule table draws its expansion cells.
#include <QJsonArray>
#include <QJsonObject>

class QTableView;
class QWidget;

namespace program {

// The texts of the window's visible labels, buttons and figures, each as
// "ClassName: text": {"whole": those drawn whole, "cut": those drawn cut
// short (clipped by their own size or by a parent narrower than they
// are, or ending in an ellipsis), and any other widget whose right or left
// side its parents cut off, as "ClassName (clipped)"}.
QJsonObject shownTexts(const QWidget* window);

// The rule table's visible expansion cells, each as {"text": the cell's
// text, "shown": what the table draws}.
QJsonArray shownExpansionCells(const QTableView& rules);

}  // namespace program
