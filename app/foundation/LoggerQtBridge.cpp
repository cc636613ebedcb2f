#include "foundation/LoggerQtBridge.h"

#include <QLoggingCategory>
#include <QString>

#include <cstdio>
#include <cstring>

#include "foundation/Logger.h"

namespace {

bool bridgeInstalled = false;
QtMessageHandler previousHandler = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;

bool isOurs(const char* category) {
    return category != nullptr && std::strncmp(category, "quillmate.", 10) == 0;
}

std::int64_t levelOf(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return Logger::Trace;
        case QtInfoMsg:
            return Logger::Info;
        case QtWarningMsg:
            return Logger::Warning;
        case QtCriticalMsg:
        case QtFatalMsg:
            break;
    }
    return Logger::Error;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!isOurs(context.category)) {
        if (previousHandler != nullptr) {
            previousHandler(type, context, message);
        } else {
            // Qt's default output, which it offers no call for.
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        }
        return;
    }
    Logger::logMessage(levelOf(type), message);
}

// Our categories pass every level on to Logger, whose threshold decides.
void filter(QLoggingCategory* category) {
    if (previousFilter != nullptr) {
        previousFilter(category);
    }
    if (isOurs(category->categoryName())) {
        category->setEnabled(QtDebugMsg, true);
        category->setEnabled(QtInfoMsg, true);
    }
}

}  // namespace

namespace LoggerQtBridge {

void install() {
    if (bridgeInstalled) {
        return;
    }
    bridgeInstalled = true;
    previousHandler = qInstallMessageHandler(handler);
    previousFilter = QLoggingCategory::installFilter(filter);
}

bool writes(QtMsgType type) {
    return !bridgeInstalled || Logger::isEnabled(levelOf(type));
}

}  // namespace LoggerQtBridge
