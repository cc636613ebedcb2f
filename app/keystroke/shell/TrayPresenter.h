#pragma once
// The status in the desktop's tray: one icon whose look follows the state
// and whose tooltip says why expansion is off. Without a tray host the
// application keeps running and looks again every few seconds, so the icon
// appears once a panel starts.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "keystroke/shell/AppController.h"

class QMenu;
class QSystemTrayIcon;

namespace keystroke::shell {

class StatusMenu;

class TrayPresenter final : public QObject, public StatusPresenter {
    Q_OBJECT
  public:
    static constexpr std::chrono::seconds kHostRetryInterval{5};

    explicit TrayPresenter(QObject* parent = nullptr);
    ~TrayPresenter() override;

    void showStatus(const QString& iconName, const QString& userText) override;
    void showMessage(const QString& title, const QString& text) override;
    // A message whose click opens what it tells about.
    void showMessage(const QString& title, const QString& text, std::function<void()> clicked);
    // The user clicked the message shown last.
    void messageClicked();

    bool hasTrayIcon() const override;
    // The menu's actions: pause or resume, quit.
    void setActions(std::function<void()> togglePause, std::function<void()> quit);
    // What a click on the icon with Shift held does (quick search).
    void setShiftClickAction(std::function<void()> action) { shiftClick_ = std::move(action); }

    // The tray menu with its tagged items: it replaces the plain menu, and
    // learns which status icon needs an explanation.
    void setStatusMenu(StatusMenu* statusMenu);
    // Whether a status icon tells of expansion being off for a reason the
    // menu explains.
    static bool needsExplanation(const QString& iconName);

    // The drawn icon for a status icon name.
    static QIcon iconForName(const QString& name);
    // How long a balloon with that text stays: long enough to read it (the
    // first start's note about the demo set runs to several lines).
    static int messageMilliseconds(const QString& text);

  private:
    void ensureIcon();

    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QTimer retry_;
    QString iconName_ = QStringLiteral("Qsmall");
    QString text_;
    std::function<void()> togglePause_;
    std::function<void()> quit_;
    std::function<void()> shiftClick_;
    std::function<void()> messageClicked_;
    bool reportedMissingHost_ = false;
    QPointer<StatusMenu> statusMenu_;
};

}  // namespace keystroke::shell
