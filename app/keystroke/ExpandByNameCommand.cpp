#include "keystroke/ExpandByNameCommand.h"

#include "foundation/QMURLCommands.h"
#include "keystroke/KeystrokeLog.h"
#include "keystroke/KeystrokeStateMachine.h"

namespace keystroke {

void registerExpandByNameCommand(QMURLCommands& commands, KeystrokeStateMachine& machine) {
    commands.registerCommand(
        QString::fromLatin1(kExpandCommandName),
        [&machine](const QUrl& url, QMURLOrigin origin) -> std::optional<QVariant> {
            if (origin != QMURLOrigin::LocalSocket) {
                log(1, QStringLiteral("expand command refused: it did not come from this user"));
                return QVariant(QStringLiteral("Expanding by name is only possible from this user's own commands."));
            }
            const QString abbreviation =
                QMURLCommands::parameterDictionary(url).value(QStringLiteral("abbreviation"));
            if (!machine.expandByName(abbreviation)) {
                log(0, QStringLiteral("expand command: no active rule for an abbreviation of %1 units")
                           .arg(abbreviation.size()));
                return QVariant(QStringLiteral("No active rule has that abbreviation."));
            }
            return std::nullopt;
        },
        QMURLCommandEffect::Changes);
}

}  // namespace keystroke
