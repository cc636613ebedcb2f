#pragma once
// Small window classes: the main window that seeds its saved frame on first
// launch, transparent floating windows that take focus but swallow stray key
// presses, and a window that dismisses itself on Escape.
#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

// Where saved frames live (the settings store); a seam so that windows and
// tests do not depend on one concrete store.
struct FrameStore {
    std::function<std::optional<QString>(const QString& key)> value;
    std::function<void(const QString& key, const QString& text)> setValue;
};

class QMWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* frameName = "quillmateWindow";

    explicit QMWindow(const FrameStore& store, QWidget* parent = nullptr);
    // Seeds the saved frame when the store has none: the user's frame wins.
    static void setWindowPref(const FrameStore& store, const QString& name,
                              const QSize& mainScreenSize);
    bool canBecomeMainWindow() const { return true; }
};

// Borderless, transparent, above normal windows; takes keyboard focus and
// swallows key presses that reach the window itself (no beep).
class LWTransparentWindow : public QWidget {
    Q_OBJECT
  public:
    explicit LWTransparentWindow(QWidget* parent = nullptr, bool panel = false);
    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return true; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The panel form: does not activate the application when clicked.
class LWTransparentPanel : public LWTransparentWindow {
    Q_OBJECT
  public:
    explicit LWTransparentPanel(QWidget* parent = nullptr) : LWTransparentWindow(parent, true) {}
};

// Closes itself on Escape, or ends itself when shown as a sheet (a
// window-modal dialog of a parent window).
class QMEscapeDismissWindow : public QDialog {
    Q_OBJECT
  public:
    using QDialog::QDialog;
    bool isSheet() const;
    void qm_dismiss();
    void cancelOperation() { qm_dismiss(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};
