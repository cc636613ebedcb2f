#include "expansion/scripts/ScriptDesktop.h"

#include "foundation/Logger.h"

namespace {

std::shared_ptr<ScriptDesktop>& installedDesktop() {
    static std::shared_ptr<ScriptDesktop> desktop = std::make_shared<ScriptDesktop>();
    return desktop;
}

}  // namespace

void ScriptDesktop::showMissingInterpreterAlert(const QString& family) {
    Logger::logWithLevel(Logger::Warning, "%@ is not available; no window to show the alert in",
                         family);
}

void ScriptDesktop::showNotice(const QString& message) {
    Logger::logWithLevel(Logger::Warning, "notice of length %d not shown: no window",
                         static_cast<int>(message.size()));
}

ScriptDesktop& ScriptDesktop::shared() {
    return *installedDesktop();
}

void ScriptDesktop::install(std::shared_ptr<ScriptDesktop> desktop) {
    installedDesktop() = desktop ? std::move(desktop) : std::make_shared<ScriptDesktop>();
}

MissingInterpreterAlert missingInterpreterAlert(const QString& family) {
    MissingInterpreterAlert alert;
    alert.message = QStringLiteral("%1 is not available.").arg(family);
    alert.informativeText =
        QStringLiteral("To use %1 scripts in Quillmate, you need to install %1. Click “More…” for "
                       "installation instructions.")
            .arg(family);
    alert.firstButton = QStringLiteral("OK");
    alert.secondButton = QStringLiteral("More…");
    alert.moreAddress = QStringLiteral("https://www.quillmate.app/products/tips/install-%1-on-linux.php")
                            .arg(family.toLower());
    return alert;
}

ScopedScriptPause::ScopedScriptPause() {
    ScriptDesktop& desktop = ScriptDesktop::shared();
    previous_ = desktop.pauseState();
    front_ = desktop.frontWindow();
    if (previous_ == ScriptDesktop::Pause::none) {
        desktop.setPauseState(ScriptDesktop::Pause::manual);
    }
}

ScopedScriptPause::~ScopedScriptPause() {
    ScriptDesktop& desktop = ScriptDesktop::shared();
    if (front_ && desktop.frontWindow() != front_) {
        desktop.raiseWindow(*front_);
    }
    if (desktop.pauseState() != previous_) {
        desktop.setPauseState(previous_);
    }
}
