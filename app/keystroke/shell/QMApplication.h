#pragma once
// The application object. Besides the toolkit's behaviour it filters key
// events before they are dispatched (quick search takes its keys first;
// Super-Tab is swallowed; Super-= in the expansion editor inserts the cursor
// marker), answers the usage statistics for the about box and the
// diagnostics, and quits only after the pending published sets are written.
#include <QApplication>
#include <QString>

#include <functional>

class QKeyEvent;

namespace keystroke::shell {

class QMApplication : public QApplication {
    Q_OBJECT
  public:
    // Filled by the windows that own these keys; empty ones take nothing.
    struct KeyHooks {
        std::function<bool(QKeyEvent&)> quickSearchHandleKey;
        std::function<bool()> expansionFieldHasFocus;
        std::function<void(const QString& marker)> insertMarker;
        std::function<void()> publishPendingSets;
    };

    QMApplication(int& argc, char** argv);
    ~QMApplication() override;
    static QMApplication* application();

    void setKeyHooks(KeyHooks hooks) { hooks_ = std::move(hooks); }
    // True when the key event is consumed before dispatch.
    bool filterKeyEvent(QKeyEvent& event) { return filterKeyEventWithHooks(event, hooks_); }
    static bool filterKeyEventWithHooks(QKeyEvent& event, const KeyHooks& hooks);

    bool isScriptRunningFromExpansion() const { return scriptRunningFromExpansion_; }
    void setScriptRunningFromExpansion(bool running) { scriptRunningFromExpansion_ = running; }

    // Usage figures from the settings written by the rule objects.
    static int nTotalExpansions();
    static int nTotalCorrections();
    static int totalSavedKeystrokes();
    // "%d corrections, %d expansions", with the time saved when any
    // expansion was counted; typing speed in keystrokes per minute.
    static QString statisticsText(int expansions, int corrections, int input, int output,
                                  int correctionOutput, double keystrokesPerMinute);
    QString statistics() const;

    // Writes pending published sets, then quits.
    void terminate();

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    KeyHooks hooks_;
    bool scriptRunningFromExpansion_ = false;
};

}  // namespace keystroke::shell
