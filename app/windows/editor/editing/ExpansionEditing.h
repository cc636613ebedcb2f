#pragma once
// What the expansion editor does with markers: the marker at the caret is
// highlighted (light grey, 30 %) and explained in an info line with an edit
// button; markers from the marker menu are inserted (templates with their
// placeholder selected, one cursor marker at most); an assistant's result
// replaces its marker; Alt+Return makes a line break that does not expand
// and Shift+Return a line separator. The marker ranges are found once per
// change of the text, not on every caret move.
#include <QHBoxLayout>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <optional>

#include "windows/editor/editing/MarkerRanges.h"

namespace editor {
class QMExpTextView;
}

namespace editor::editing {

// Alt+Return after the line break: U+21A9 goes before it. Only for a caret
// after position 0 right behind a line break; false when nothing changed.
bool makeLineBreakNonExpanding(QMExpTextView& view);
// Shift+Return: the line break before the caret becomes U+2028.
bool replaceLineBreakWithLineSeparator(QMExpTextView& view);

class ExpansionEditing : public QObject {
    Q_OBJECT
  public:
    explicit ExpansionEditing(QMExpTextView& view, QObject* parent = nullptr);

    // What a marker is, for the info line (the marker assistants answer it;
    // without them the line stays hidden). The text may end in "}:" plus a
    // title when the marker has an assistant.
    using MarkerInfo = std::function<std::optional<QString>(const QString& markerText)>;
    void setMarkerInfo(MarkerInfo info) { markerInfo_ = std::move(info); }
    // Opens the assistant of a marker for the range it replaces; false when
    // there is none (the marker is then inserted as it is).
    using AssistantOpener = std::function<bool(const QString& marker, MarkerRange range)>;
    void setAssistantOpener(AssistantOpener opener) { openAssistant_ = std::move(opener); }

    // The marker ranges of the current text (computed once per change).
    const QList<MarkerRange>& markerRanges();
    MarkerRange rangeOfMarkerAtSelection();
    // The marker text of the marker at the caret (set while one is there).
    const std::optional<QString>& typeOfSelectedMarker() const { return typeOfSelectedMarker_; }
    QLabel* markerInfoField() const { return markerInfoField_; }
    QPushButton* editMarkerButton() const { return editMarkerButton_; }
    // The row under the editor that holds the info line (and the marker menu).
    QHBoxLayout* markerRow() const { return markerRow_; }
    // The highlight and info line follow the selection.
    void selectionChanged();

    // A marker from the marker menu (or Ctrl+= for the cursor marker).
    void insertMarker(const QString& marker);
    // Removes every "{^}" from the editor (one undo step).
    void removeCursorPositionMarkers();
    // The assistant's result for the range (undoable; refused in a read-only editor).
    void replaceMarkerAtRange(MarkerRange range, const QString& replacement);
    // The marker chosen from the menu, or the one at the caret; false when
    // no assistant opened.
    bool editSelectedMarker(const std::optional<QString>& marker = std::nullopt);

    // The markers that open their assistant instead of being inserted.
    static bool opensAssistant(const QString& marker);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QMExpTextView& view_;
    QPointer<QLabel> markerInfoField_;
    QPointer<QPushButton> editMarkerButton_;
    QHBoxLayout* markerRow_ = nullptr;
    QList<MarkerRange> ranges_;
    bool rangesValid_ = false;
    std::optional<QString> typeOfSelectedMarker_;
    MarkerInfo markerInfo_;
    AssistantOpener openAssistant_;
};

}  // namespace editor::editing
