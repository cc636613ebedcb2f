#pragma once
// The details pane's abbreviation field: one step of undo back to the
// abbreviation shown when the rule was selected and redo to the typed text,
// and the menu command that puts the expansion marker (U+2042) in front of
// the abbreviation or takes it away. Each of them reports the change as an
// edit, so the rule receives the text. With a set's fixed prefix and suffix
// (PreSuffixTextView) only the part between them can be edited, and both are
// drawn in their colour.
#include <optional>

#include "windows/editor/EditorFormatters.h"
#include "windows/editor/PreSuffixTextView.h"

namespace editor {

class AbbrTextField : public PreSuffixTextView {
    Q_OBJECT
  public:
    explicit AbbrTextField(QWidget* parent = nullptr);
    // Called whenever the details are shown.
    void rememberOriginalString();
    void undo();
    void redo();
    // Nothing while the field shows a fixed prefix of the set.
    void toggleExpansionMarker();
    void setShowsFixedPrefix(bool fixed) { fixedPrefix_ = fixed; }
    // Draws the ranges of the shown text (prefix, suffix, placeholders and
    // modifier keys in their colours); the text itself stays as it is.
    void setDisplayRanges(const QList<DisplayRange>& ranges);
    static QChar expansionMarker() { return QChar(0x2042); }

  Q_SIGNALS:
    // The field's text changed through undo, redo or the marker toggle.
    void abbreviationEdited(const QString& text);
    // Ctrl+F: the list window enters its search field.
    void enterSearchField();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void postChangeNotification();
    std::optional<QString> originalString_;
    std::optional<QString> editedString_;
    bool fixedPrefix_ = false;
    // While a key is handled the field reports one edit for it afterwards.
    bool inKeyPress_ = false;
};

}  // namespace editor
