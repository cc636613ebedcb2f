#include "keystroke/shell/ControlCommandLine.h"

#include <QJsonDocument>

#include <cstdio>

#include "keystroke/shell/ControlServer.h"

namespace keystroke::shell {

namespace {

// Long enough for a command that opens a window on a busy machine.
constexpr int kReplyMilliseconds = 10000;
constexpr int kRestoreReplyMilliseconds = 300000;

}  // namespace

std::optional<QJsonObject> controlRequestFromArguments(const QStringList& words, QString* error) {
    if (words.isEmpty() || words.first().isEmpty()) {
        *error = QStringLiteral("--command needs a command name, for example: --command status");
        return std::nullopt;
    }
    if (words.first().startsWith(u'{')) {
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(words.first().toUtf8(), &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject() || words.size() > 1) {
            *error = QStringLiteral("the request is not one JSON object");
            return std::nullopt;
        }
        return document.object();
    }
    QJsonObject request{{QStringLiteral("command"), words.first()}};
    QJsonObject fields;
    for (const QString& word : words.mid(1)) {
        const qsizetype equals = word.indexOf(u'=');
        if (equals <= 0) {
            *error = QStringLiteral("\"%1\" is not KEY=VALUE").arg(word.left(64));
            return std::nullopt;
        }
        fields.insert(word.left(equals), word.mid(equals + 1));
    }
    if (words.first() == QLatin1String("pref")) {
        if (!fields.isEmpty()) {
            request.insert(QStringLiteral("settings"), fields);
        }
        return request;
    }
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (it.key() != QLatin1String("command")) {
            request.insert(it.key(), it.value());
        }
    }
    return request;
}

int runControlCommand(const QStringList& words) {
    QString error;
    const std::optional<QJsonObject> request = controlRequestFromArguments(words, &error);
    if (!request) {
        std::fprintf(stderr, "quillmate: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    // A restore of many kept rules answers when it is done.
    const bool restores = request->value(QStringLiteral("command")).toString() ==
                          QLatin1String("restoreUnsavedChanges");
    const std::optional<QJsonObject> reply =
        ControlServer::send(*request, restores ? kRestoreReplyMilliseconds : kReplyMilliseconds);
    if (!reply) {
        std::fprintf(stderr, "quillmate: no running Quillmate of this user answered\n");
        return 2;
    }
    std::printf("%s\n", QJsonDocument(*reply).toJson(QJsonDocument::Compact).constData());
    return reply->value(QStringLiteral("ok")).toBool() ? 0 : 1;
}

}  // namespace keystroke::shell
