#pragma once
// The details pane's abbreviation field: one step of undo back to the
// abbreviation shown when the rule was selected and redo to the typed text,
// and the menu command that puts the expansion marker (U+2042) in front of
// the abbreviation or takes it away. Each of them reports the change as an
// edit, so the rule receives the text.
#include <QLineEdit>
#include <optional>

namespace editor {

class AbbrTextField : public QLineEdit {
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
    static QChar expansionMarker() { return QChar(0x2042); }

  Q_SIGNALS:
    // The field's text changed through undo, redo or the marker toggle.
    void abbreviationEdited(const QString& text);
    // Ctrl+F: the list window enters its search field.
    void enterSearchField();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void postChangeNotification();
    std::optional<QString> originalString_;
    std::optional<QString> editedString_;
    bool fixedPrefix_ = false;
};

}  // namespace editor
