#pragma once
// Pure rules of the list window: where a sheet that must not cover the
// expansion editor opens, and type-to-select in the two tables.
#include <QRectF>
#include <QString>
#include <QStringList>

namespace editor {

// All rectangles in the window's coordinates (y downwards from the window's
// top) except the screen's available area and the window frame, which are in
// screen coordinates.
struct SheetPlacementInput {
    QRectF proposed;             // where the sheet would open
    bool aboveExpansionField = false;  // the flag, or the sheet is a marker assistant
    QRectF screenAvailable;      // empty without a screen
    QRectF windowFrame;
    double maximumHeight = 0;    // the sheet's wanted height + 15
    QRectF expansionArea;        // the expansion editor's surrounding view
    QRectF lowerDetailPane;      // the lower pane of the detail split view
    QRectF setsTable;            // the sets table's scroll view
};

// The sheet's top edge (height 0): just above the expansion editor when the
// sheet fits below it, else at the top of the lower pane, else below the
// tables, else where proposed.
QRectF sheetPosition(const SheetPlacementInput& input);

// Type-to-select: keys within 1 s of each other build one prefix.
class TypeSelectBuffer {
  public:
    // Adds the typed text at the time (seconds) and answers the prefix.
    QString add(const QString& typed, double time);
    void clear() { prefix_.clear(); }
    QString prefix() const { return prefix_; }

  private:
    QString prefix_;
    double lastTime_ = -1e9;
};

// The first name that begins with the prefix, ignoring case and diacritics;
// -1 when none does.
int indexOfNameWithPrefix(const QStringList& names, const QString& prefix);

}  // namespace editor
