#pragma once
// The abbreviation field of a set with a fixed prefix and suffix: the text is
// prefix + editable part + suffix (blanks shown as "˽"), and caret,
// selection and edits stay inside the editable part (EditableRange).
#include <QLineEdit>
#include <QStringList>

#include "windows/editor/EditableRange.h"

class QFrame;

namespace editor {

class PreSuffixTextView : public QLineEdit {
    Q_OBJECT
  public:
    explicit PreSuffixTextView(QWidget* parent = nullptr);

    QString prefix() const { return prefix_; }
    void setPrefix(const QString& prefix) { prefix_ = prefix; }
    QString suffix() const { return suffix_; }
    void setSuffix(const QString& suffix) { suffix_ = suffix; }
    QStringList patternTemplates() const { return patternTemplates_; }
    void setPatternTemplates(const QStringList& templates) { patternTemplates_ = templates; }
    void setSurroundingBoxForHighlighting(QFrame* box) { box_ = box; }

    EditableRange editableRange() const;
    TextRange singleSelection() const;
    // Selects the range after restricting it to the editable part.
    void setSelectedRange(TextRange range);
    void selectAll();
    void repairSelection();
    // Inserts typed or pasted text at the selection: refused with a beep when
    // it holds a forbidden control character; tabs and line breaks dropped.
    bool insertUserText(const QString& text);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void insertFromClipboard();

  private:
    void normalise();

    QString prefix_;
    QString suffix_;
    QStringList patternTemplates_;
    QFrame* box_ = nullptr;
};

}  // namespace editor
