#include "windows/editor/ListWindowStartup.h"

#include <QDateTime>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"

namespace editor {

StartDecision startDecision(bool captureWorks, bool openAtStart, const QStringList& arguments) {
    if (!captureWorks) {
        return StartDecision::Open;
    }
    if (arguments.contains(QStringLiteral("-relaunch"))) {
        return StartDecision::RecordRelaunchAndStayHidden;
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
    case StartDecision::RecordRelaunchAndStayHidden: {
        QVariantList dates = defaults.objectForKey(QStringLiteral("RelaunchDates")).toList();
        dates.append(QDateTime::currentDateTime().toString(Qt::TextDate));
        Logger::logWithLevel(-1, "relaunched (%d)", static_cast<int>(dates.size()));
        defaults.setObjectForKey(dates, QStringLiteral("RelaunchDates"));
        break;
    }
    case StartDecision::StayHidden:
        break;
    }
    Logger::logWithLevel(-1, "AXAPIEnabled=%d", captureWorks ? 1 : 0);
}

}  // namespace editor
