#pragma once
// The input form's window side: builds one row of label and control per form
// row (text fields, multi-line fields, pop-up menus, combo boxes, check boxes,
// headings, descriptions, separators), lays them out and sizes and places the
// window, runs it modally, takes the keyboard with the user's key time and
// keeps keys typed before the form out of it, turns Return and Enter into
// confirmation or a new line as the focused control asks, keeps the focused
// control visible, and reads the values back when the user confirms.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>
#include <functional>
#include <memory>

#include "expansion/FormKeyLogic.h"
#include "expansion/FormRowModel.h"
#include "expansion/InputFormSession.h"

class FormPanel;
class LWDefaults;
class QWidget;

namespace platform {
class FocusControl;
}

class FormController final : public QObject, public InputFormPresenter {
    Q_OBJECT
  public:
    static constexpr int controlWidth = 400;
    // How often an open form looks whether the user's window still exists.
    static constexpr std::chrono::milliseconds kWindowWatchInterval{250};

    // Without a focus backend the toolkit activates the window itself.
    explicit FormController(std::shared_ptr<platform::FocusControl> focus = nullptr,
                            LWDefaults* defaults = nullptr);
    ~FormController() override;

    InputFormResult runForm(const InputFormRun& run) override;

    // The input form the expansion processor uses: a session over a new
    // controller. Hooks left empty get the application's own waiting (the
    // event loop keeps running) and failure sound.
    static std::shared_ptr<InputFormSession> makeInputForm(
        std::shared_ptr<platform::FocusControl> focus, InputFormHooks hooks,
        LWDefaults* defaults = nullptr);

    // The steps of a run, also for tests.
    void setPlaceholdersToEdit(const QList<FormRow>& rows);
    void openWindow(unsigned long userTime, const InputFormHooks* hooks = nullptr);
    InputFormResult readValues() const;
    void closeWindow();
    // Highlights the confirm button briefly and confirms.
    void pushOKButton();
    void cancel();
    void scrollCurrentFocusIntoView();

    FormPanel* window() const { return panel_; }
    bool hasOpenWindow() const;
    const QList<FormRow>& rows() const { return rows_; }
    const QList<QWidget*>& labelFields() const { return labelFields_; }
    const QList<QWidget*>& editableFields() const { return editableFields_; }
    // The zoom of fonts and heights: the form zoom times the scroll zoom.
    double zoom() const { return zoom_; }
    int labelColumnWidth() const { return labelColumnWidth_; }
    int formHeight() const { return formHeight_; }
    bool windowWasSwitched() const { return windowWasSwitched_; }
    const FormEventLog& eventLog() const { return eventLog_; }
    // The key under which the window's place is remembered for this screen
    // size and window height.
    QString positionKey() const;

    // Runs once the form is open and ready for keys (tests type then).
    std::function<void()> onOpened;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void clearRows();
    void addRow(const FormRow& row, const QFont& labelFont, double systemFontSize);
    void layOutRows();
    void sizeAndPlaceWindow();
    bool handleReturnKey(QObject* watched, class QKeyEvent* key);
    FormFocusKind focusKind(QWidget* widget) const;
    void focusChanged(QWidget* now);
    // The person confirmed with the key or click at `serverTime`: their keys
    // are held for after the expansion from then on (once per run).
    void holdKeysFromConfirmation(unsigned long serverTime);
    LWDefaults& defaults() const;

    std::shared_ptr<platform::FocusControl> focus_;
    LWDefaults* defaults_;
    FormPanel* panel_ = nullptr;
    QList<FormRow> rows_;
    QList<QWidget*> labelFields_;
    QList<QWidget*> editableFields_;
    QList<int> textHeights_;  // per row: the description's or text field's height
    QPointer<QWidget> currentFocus_;
    double zoom_ = 1;
    double scrollZoom_ = 1;
    double systemFontSize_ = 13;
    int labelColumnWidth_ = 0;
    int formHeight_ = 10;
    bool windowWasSwitched_ = false;
    bool composing_ = false;
    bool open_ = false;
    bool finishing_ = false;  // confirmed or cancelled: losing the keyboard is ours
    // A quick person confirms while the form is still waiting for the
    // keyboard's hand-over: the form is done before it runs modally.
    std::optional<int> finishedWhileOpening_;
    // Confirmed: keys that still reach the form were typed on for the
    // user's window, and change no field.
    bool confirming_ = false;
    unsigned long lastInputTime_ = 0;  // the server time of the last key or click in the form
    FormEventLog eventLog_;
    FormInitialKeyFilter initialKeys_;
    const InputFormHooks* hooks_ = nullptr;
};
