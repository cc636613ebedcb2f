#include "keystroke/shell/PauseStates.h"

#include <QStringList>

namespace keystroke::shell {

QString normalizedPauseSound(const QString& setting) {
    static const QStringList known = {QStringLiteral("all"), QStringLiteral("next"),
                                      QStringLiteral("hotkey"), QStringLiteral("none")};
    return known.contains(setting) ? setting : QStringLiteral("all");
}

PauseStep togglePause(PauseFlags flags, PauseSender sender, bool sheetAttached,
                      const QString& pauseSoundSetting) {
    PauseStep step;
    const bool userOrScript = sender == PauseSender::Menu || sender == PauseSender::HotKey ||
                              sender == PauseSender::Script;
    if (sheetAttached && userOrScript) {
        step.flags = flags;
        step.refused = true;
        return step;
    }
    if (flags.paused()) {
        step.flags = PauseFlags{};
    } else {
        step.flags = PauseFlags{true, false};
    }
    if (sender == PauseSender::PauseEnded || sender == PauseSender::HotKey) {
        const QString setting = normalizedPauseSound(pauseSoundSetting);
        const bool plays = setting == QLatin1String("all") ||
                           (setting == QLatin1String("next") && sender == PauseSender::PauseEnded) ||
                           (setting == QLatin1String("hotkey") && sender == PauseSender::HotKey);
        if (plays) {
            step.sound = step.flags.manual ? QStringLiteral("Down") : QStringLiteral("Up");
        }
    }
    return step;
}

PauseFlags pauseTemporarily(PauseFlags) {
    return PauseFlags{false, true};
}

}  // namespace keystroke::shell
