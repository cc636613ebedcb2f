#include "windows/editor/ListWindowStartup.h"

#include <QJsonArray>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "keystroke/shell/ControlServer.h"

namespace editor {

StartDecision startDecision(bool captureWorks, bool openAtStart, const QStringList& arguments) {
    if (!captureWorks) {
        return StartDecision::Open;
    }
    if (arguments.contains(QStringLiteral("-relaunch"))) {
        return StartDecision::StayHiddenAfterRelaunch;
    }
    if (arguments.contains(QStringLiteral("-migrationRelaunch")) || openAtStart) {
        return StartDecision::Open;
    }
    return StartDecision::StayHidden;
}

ListWindowHost::ListWindowHost(SetStorage& storage, LWDefaults& defaults, bool captureWorks,
                               const QStringList& arguments)
    : sets_(storage) {
    controller_ = std::make_unique<ListController>(sets_, defaults, &storage);
    decision_ = startDecision(captureWorks, defaults.boolForKey(QStringLiteral("Open Window at Start")),
                              arguments);
    switch (decision_) {
    case StartDecision::Open:
        controller_->open();
        break;
    case StartDecision::StayHiddenAfterRelaunch:
        // The start has recorded the relaunch already, before its crash
        // guard read the dates: once, and in one form.
    case StartDecision::StayHidden:
        break;
    }
    Logger::logWithLevel(-1, "AXAPIEnabled=%d", captureWorks ? 1 : 0);
}

void ListWindowHost::registerOpenCommands(keystroke::shell::ControlServer* control,
                                          std::function<void(const QStringList&)> secondStart) {
    ListController* controller = controller_.get();
    if (control == nullptr) {
        return;
    }
    control->registerCommand(
        QStringLiteral("activate"),
        [controller, secondStart = std::move(secondStart)](const QJsonObject& request) {
            QStringList arguments;
            for (const QJsonValue& value : request.value(QStringLiteral("arguments")).toArray()) {
                arguments << value.toString();
            }
            if (secondStart) {
                secondStart(arguments);
            }
            controller->open();
            return QJsonObject{};
        });
}

}  // namespace editor
