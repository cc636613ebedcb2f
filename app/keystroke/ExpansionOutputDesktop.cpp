#include "keystroke/ExpansionOutputDesktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "expansion/ExpansionProcessor.h"
#include "expansion/HeldBackNotices.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/accessibility/AXObject.h"
#include "foundation/sound/SoundExtensions.h"
#include "foundation/system/LWUtilities.h"
#include "platform/x11/PointerButtonsX11.h"

namespace keystroke {

namespace {

constexpr qint64 kMaxPageBytes = 2 * 1024 * 1024;

QMap<QString, QString>& recordedOptions() {
    static QMap<QString, QString> options;
    return options;
}

QNetworkAccessManager& network() {
    static QNetworkAccessManager* const manager = new QNetworkAccessManager;
    return *manager;
}

const char* consentName(OutputConsentKind kind) {
    switch (kind) {
        case OutputConsentKind::OpenFiles:
            return "open";
        case OutputConsentKind::PasteFiles:
            return "files";
        case OutputConsentKind::FetchAddresses:
            return "web";
    }
    return "";
}

}  // namespace

void clearRecordedExpansionOptions() {
    recordedOptions().clear();
}

void recordExpansionOption(const QString& key, const std::optional<QString>& value) {
    if (value)
        recordedOptions().insert(key, *value);
    else
        recordedOptions().remove(key);
}

QMap<QString, QString> recordedExpansionOptions() {
    return recordedOptions();
}

ProcessedExpansion processWithExpansionProcessor(const ExpansionRule& rule, const QString& pattern) {
    clearRecordedExpansionOptions();
    ExpansionProcessor::resetBackspacesFromScripts();
    ExpansionProcessor::setExpansionCancellationType(std::nullopt);
    ExpansionProcessor processor(rule, pattern);
    ProcessedExpansion processed;
    processed.text = processor.processExpansion();
    processed.cancellation = ExpansionProcessor::expansionCancellationType();
    processed.backspacesFromScripts = ExpansionProcessor::backspacesFromScripts();
    processed.options = recordedOptions();
    ExpansionProcessor::enableAndDisableSets();
    return processed;
}

void fetchWebPage(const QString& address, std::chrono::milliseconds limit,
                  std::function<void(std::optional<QByteArray>, QString)> done) {
    fetchWebPageWithin(address, limit, webPageTotalLimit, std::move(done));
}

void fetchWebPageWithin(const QString& address, std::chrono::milliseconds limit,
                        std::chrono::milliseconds totalLimit,
                        std::function<void(std::optional<QByteArray>, QString)> done) {
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        done(std::nullopt, QStringLiteral("not a web address"));
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(limit.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network().get(request);
    auto callback = std::make_shared<std::function<void(std::optional<QByteArray>, QString)>>(
        std::move(done));
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxPageBytes)
            reply->abort();
    });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    auto late = std::make_shared<bool>(false);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, late] {
        *late = true;
        reply->abort();
    });
    deadline->start(totalLimit);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, callback, late, deadline, totalLimit] {
        deadline->stop();
        reply->deleteLater();
        if (*late) {
            (*callback)(std::nullopt, QStringLiteral("the page did not arrive within %1 ms")
                                          .arg(static_cast<long long>(totalLimit.count())));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            // The error's text can name the address: only its code is told.
            (*callback)(std::nullopt,
                        QStringLiteral("network error %1").arg(int(reply->error())));
            return;
        }
        (*callback)(reply->read(kMaxPageBytes), QString());
    });
}

bool openWithDesktop(const QString& line) {
    if (QFileInfo::exists(line))
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(line).absoluteFilePath()));
    const QUrl url(line, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1)
        return QDesktopServices::openUrl(url);
    return false;
}

bool mayUseWithConsent(OutputConsentKind kind, const ExpansionRule& rule,
                       const std::function<bool(const QString&)>& confirm) {
    if (!rule.trusted) {
        Logger::logMessage(Logger::Info,
                           QStringLiteral("refused for an imported or subscribed set until the "
                                          "user allows it"));
        HeldBackNotices::noteHeldBack(rule.setName, rule.setUUID);
        return false;
    }
    LWDefaults& defaults = LWDefaults::userDefaults();
    const QString key = QStringLiteral("outputConsent.%1.%2")
                            .arg(rule.setUUID.isEmpty() ? QStringLiteral("unknown") : rule.setUUID,
                                 QLatin1String(consentName(kind)));
    if (defaults.boolForKey(key))
        return true;
    if (!confirm)
        return false;
    QString question;
    switch (kind) {
        case OutputConsentKind::OpenFiles:
            question = QStringLiteral("The set \"%1\" opens files and programs when its rules "
                                      "expand. Allow it?");
            break;
        case OutputConsentKind::PasteFiles:
            question = QStringLiteral("The set \"%1\" pastes local files when its rules expand. "
                                      "Allow it?");
            break;
        case OutputConsentKind::FetchAddresses:
            question = QStringLiteral("The set \"%1\" loads web pages when its rules expand. "
                                      "Allow it?");
            break;
    }
    if (!confirm(question.arg(rule.setName)))
        return false;
    defaults.setBoolForKey(true, key);
    return true;
}

ExpansionOutputEnvironment desktopOutputEnvironment(
    std::function<bool(const QString&)> canTypeText,
    std::function<bool(const QString& question)> confirm,
    std::function<bool(const QString&)> expandByName) {
    ExpansionOutputEnvironment environment;
    environment.process = processWithExpansionProcessor;
    environment.settings = outputSettingsForFrontApplication;
    environment.canTypeText = std::move(canTypeText);
    environment.mayUse = [confirm = std::move(confirm)](OutputConsentKind kind,
                                                        const ExpansionRule& rule) {
        return mayUseWithConsent(kind, rule, confirm);
    };
    environment.fetchWebPage = fetchWebPage;
    environment.open = openWithDesktop;
    environment.pressMenuItem = [](const QString& path) {
        const AXObject::Pointer application = AXObject::frontApplication();
        const AXObject::Pointer item = application ? application->menuItemAtPath(path) : nullptr;
        return item && item->performAction(QStringLiteral("AXPress"));
    };
    environment.pasteMenuPath = []() -> std::optional<QString> {
        const AXObject::Pointer application = AXObject::frontApplication();
        if (!application)
            return std::nullopt;
        const QString path = QStringLiteral("Edit::Paste");
        if (application->menuItemAtPath(path))
            return path;
        return std::nullopt;
    };
    environment.pointerButtonPressed = [] {
        return platform::x11::anyPointerButtonPressed(qgetenv("DISPLAY"));
    };
    environment.expandByName = std::move(expandByName);
    // Held back during Do Not Disturb when the user muted sounds for it, as
    // the program's other sounds are.
    environment.playSound = [](const QString& name) {
        static const platform::SystemClock clock;
        const bool muteDND = LWDefaults::userDefaults().boolForKey(QStringLiteral("muteDND"));
        QMUtilitiesSounds::playSoundInBackgroundIfNotDND(name, muteDND,
                                                         muteDND && LWUtilities::doNotDisturbMode(), clock);
    };
    return environment;
}

}  // namespace keystroke
