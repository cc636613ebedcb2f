#include "windows/updates/UpdateWindows.h"

#include <QLocale>

#include "updates/VersionChecker.h"
#include "updates/WhatsNew.h"
#include "windows/updates/DownloadWindow.h"
#include "windows/updates/NewVersionAlertBox.h"
#include "windows/updates/WhatsNewWindow.h"

namespace updates {

void installUpdateWindows(QMVersionChecker& checker, std::function<QWidget*()> listWindow,
                          std::shared_ptr<PackageHandOff> handOff) {
    checker.setPresenter(std::make_shared<NewVersionAlertBox>(listWindow));
    checker.setActions(
        [&checker, listWindow, handOff] {
            if (QWidget* window = listWindow ? listWindow() : nullptr) {
                window->close();
            }
            DownloadWindow::shared(handOff)->startForChecker(checker);
        },
        [&checker] {
            const QStringList languages = QLocale().uiLanguages();
            WhatsNewWindow::shared()->showFor(
                checker, whatsNewLanguageCode(languages.isEmpty() ? QString() : languages.first()));
        });
}

}  // namespace updates
