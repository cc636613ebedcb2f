#pragma once
// Printing the selected set: the page layout as a pure function over the
// rules' heights, and the drawing of its pages on any paged device (a
// printer, or a PDF writer). Every page has a title with the set's name and
// its page number; rules are never split: one that does not fit goes to the
// next page, and the first rule stays on page 1 however tall it is.
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "model/Abbreviation.h"

class QPagedPaintDevice;
class QWidget;
class QPrinter;
class AbbreviationSet;

namespace editor::sheets::printing {

struct PrintLayout {
    QSizeF paper;                 // W × H in points
    double abbreviationWidth = 0;
    int pages = 1;
    QList<double> heights;        // each rule's full height
    QList<double> offsets;        // each rule's top, from the top of page 1
    double expansionWidth() const { return 0.77 * paper.width() - 15 - abbreviationWidth; }
    // The rule's rectangle on its page (y from the page's top).
    QRectF rectOnPage(int index) const;
    // The page (from 1) a rule is drawn on.
    int pageOfItem(int index) const;
};

// The layout of rules of these heights on paper of this size.
PrintLayout computeLayout(const QList<double>& heights, double abbreviationWidth, QSizeF paper);

// The title of every page.
QString titleForSet(const QString& setName);

// Draws all pages; the number of pages, 0 when painting could not start.
int printRules(const QList<AbbreviationPtr>& rules, const QString& setName,
               QPagedPaintDevice& device);

// The page setup dialog and the print dialog over the window, with one
// printer kept for both.
void runPageLayout(QWidget* window);
void printSet(QWidget* window, const AbbreviationSet& set);

}  // namespace editor::sheets::printing
