#include "keystroke/shell/KeyboardServicesX11.h"

#include <QDir>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/KeyOutputX11.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"

namespace keystroke::shell {

namespace {

KeyboardServicesX11::KeyHandler& keyHandler() {
    static KeyboardServicesX11::KeyHandler handler;
    return handler;
}

}  // namespace

QString KeyboardServicesX11::defaultRecordFile() {
    const QString folder = QMPaths::stateDirectory();
    QMPaths::makePrivateDirectory(folder);
    return QDir(folder).filePath(QStringLiteral("spare-keycodes"));
}

KeyboardServicesX11::KeyboardServicesX11(const QByteArray& displayName,
                                         const platform::Clock& clock,
                                         const QString& recordFile) {
    QString error;
    layouts_ = platform::x11::KeyboardLayoutSourceX11::open(displayName, &error);
    if (!layouts_) {
        problem_ = error;
        return;
    }
    capture_ = platform::x11::InputCaptureX11::open(displayName, clock, &error);
    if (!capture_) {
        problem_ = error;
    }
    output_ = platform::x11::KeyOutputX11::open(displayName, *layouts_, capture_.get(), recordFile,
                                                &error);
    if (!output_ && problem_.isEmpty()) {
        problem_ = error;
    }
    // The start tells the user in its own words why nothing expands.
    if (!problem_.isEmpty()) {
        Logger::logWithLevel(Logger::Info, "keyboard: %@", problem_);
    }
}

KeyboardServicesX11::~KeyboardServicesX11() {
    remove();
    output_.reset();
    capture_.reset();
}

void KeyboardServicesX11::setKeyHandler(KeyHandler handler) {
    keyHandler() = std::move(handler);
}

bool KeyboardServicesX11::install() {
    if (installed_) {
        return true;
    }
    if (!capture_) {
        return false;
    }
    if (start_) {
        installed_ = start_();
    } else {
        installed_ = capture_->start([](const platform::InputEvent& event) {
            if (keyHandler()) {
                keyHandler()(event);
            }
        });
    }
    Logger::logWithLevel(Logger::Info, "install taps: %@",
                         installed_ ? QStringLiteral("valid") : QStringLiteral("FAILED"));
    return installed_;
}

void KeyboardServicesX11::remove() {
    if (!installed_) {
        return;
    }
    Logger::logWithLevel(Logger::Info, "remove taps");
    if (stop_) {
        stop_();
    } else if (capture_) {
        capture_->stop();
    }
    installed_ = false;
}

bool KeyboardServicesX11::isHealthy() {
    return capture_ && capture_->isRunning() && capture_->selectionIntact();
}

bool KeyboardServicesX11::repair() {
    if (!capture_) {
        return false;
    }
    remove();
    return install();
}

QString KeyboardServicesX11::diagnosticStatus() const {
    if (!capture_) {
        return QStringLiteral("none installed (%1)").arg(problem_);
    }
    return installed_ && capture_->isRunning() ? QStringLiteral("running")
                                               : QStringLiteral("stopped");
}

}  // namespace keystroke::shell
