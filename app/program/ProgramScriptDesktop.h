#pragma once
// The desktop that scripts of an expansion reach in the running program:
// the pause of expansion around include items, the window in front that a
// script may have covered, the alert for a missing interpreter (over the
// window the person types in, without taking its keys), the tray's message
// for notices, and the application's flag that a
// script runs for an expansion. Each service is given by the composition;
// an empty one leaves the default answer.
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

#include "expansion/scripts/ScriptDesktop.h"

namespace program {

class ProgramScriptDesktop final : public ScriptDesktop {
  public:
    struct Services {
        std::function<Pause()> pauseState;
        std::function<void(Pause)> setPauseState;
        std::function<std::optional<QString>()> frontWindow;
        // Where the window the person types in is on the screen; empty when
        // none is known (the alert then comes up in the screen's middle).
        std::function<QRect()> frontWindowArea;
        std::function<void(const QString& token)> raiseWindow;
        std::function<void(const QString& title, const QString& text)> notify;
        std::function<void(bool running)> scriptRunning;
    };

    explicit ProgramScriptDesktop(Services services) : services_(std::move(services)) {}

    Pause pauseState() override;
    void setPauseState(Pause pause) override;
    std::optional<QString> frontWindow() override;
    void raiseWindow(const QString& token) override;
    void showMissingInterpreterAlert(const QString& family) override;
    void showNotice(const QString& message) override;
    void setScriptRunningFromExpansion(bool running) override;

  private:
    Services services_;
    // The alert shown for each interpreter family while it is open.
    QMap<QString, QPointer<QMessageBox>> alerts_;
};

}  // namespace program
