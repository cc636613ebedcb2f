#include "foundation/QMURLCommands.h"

#include <QDesktopServices>
#include <QDir>
#include <QSaveFile>
#include <QStringDecoder>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"

QMURLCommands& QMURLCommands::handler() {
    static QMURLCommands shared;
    return shared;
}

void QMURLCommands::registerCommand(const QString& name, Command command,
                                    QMURLCommandEffect effect) {
    if (!command) {
        unregisterCommand(name);
        return;
    }
    commands_.insert(name.toLower(), Entry{std::move(command), effect});
}

QString QMURLCommands::confirmationQuestion(const QString& key, const QUrl& url) {
    return LWFormat::format(
        "A link asks Quillmate to run the command \"%@\", which changes settings or files or "
        "quits the program:\n\n%@\n\nRun it?",
        key, url.toDisplayString());
}

void QMURLCommands::unregisterCommand(const QString& name) {
    commands_.remove(name);
}

std::optional<QString> QMURLCommands::keyForCommandName(const QString& name) const {
    if (commands_.contains(name)) {
        return name;
    }
    if (name.isEmpty()) {
        return std::nullopt;  // no host: the catch-all is not consulted
    }
    // The first of name.left(keep) + "*" for keep from name.size() - 1 down
    // to 0 that is registered is the registered pattern with the longest
    // prefix of the name that is shorter than the name. Asking the few
    // patterns instead of building every shortened name keeps a link with a
    // long host from costing time in the square of its length.
    std::optional<QString> best;
    qsizetype bestPrefixLength = -1;
    for (auto it = commands_.keyBegin(); it != commands_.keyEnd(); ++it) {
        const QString& key = *it;
        if (!key.endsWith(u'*')) {
            continue;
        }
        const QStringView prefix = QStringView(key).chopped(1);
        if (prefix.size() > bestPrefixLength && prefix.size() < name.size() &&
            name.startsWith(prefix)) {
            best = key;
            bestPrefixLength = prefix.size();
        }
    }
    return best;
}

bool QMURLCommands::dispatch(const QUrl& url, QMURLOrigin origin) {
    const QString name = url.isValid() ? url.host().toLower() : QString();
    const auto key = keyForCommandName(name);
    if (!key) {
        return false;
    }
    Logger::logWithLevel(Logger::Trace, "url = %@", url.toString());
    const Entry entry = commands_.value(*key);
    // Any web page can open a link: what changes settings or files, or
    // quits, needs the user's yes first.
    if (entry.effect == QMURLCommandEffect::Changes && origin == QMURLOrigin::Link) {
        if (!confirmer_ || !confirmer_(confirmationQuestion(*key, url))) {
            Logger::logWithLevel(Logger::Info, "URL command %@ not confirmed", *key);
            return true;
        }
    }
    const auto result = entry.command(url, origin);
    if (!result || !result->isValid()) {
        return true;
    }
    const QString text = LWFormat::format("%@", *result);
    Logger::logWithLevel(Logger::Trace, "msg = %@", text);
    // The page goes to this user's private folder under a fresh name, never to
    // a fixed name in the shared temporary folder where another user could
    // have put a link in its place.
    QString folder = pageFolder_;
    if (folder.isEmpty()) {
        folder = QDir(QMPaths::privateRuntimeDirectory()).filePath(QStringLiteral("pages"));
    }
    if (!QMPaths::makePrivateDirectory(folder)) {
        Logger::logWithLevel(Logger::Error, "cannot create the folder %@", folder);
        return true;
    }
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("quillmate") : url.scheme();
    const QString path = QDir(folder).filePath(scheme + QStringLiteral(".html"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(htmlPageForText(text).toUtf8()) < 0 ||
        !file.commit()) {
        Logger::logWithLevel(Logger::Error, "cannot write %@: %@", path, file.errorString());
        return true;
    }
    lastPage_ = path;
    Logger::logWithLevel(Logger::Trace, "htmlPath=%@", path);
    if (opener_) {
        opener_(path);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    return true;
}

std::optional<QString> QMURLCommands::percentDecoded(const QString& text) {
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= utf8.size() || !std::isxdigit(static_cast<unsigned char>(utf8.at(i + 1))) ||
            !std::isxdigit(static_cast<unsigned char>(utf8.at(i + 2)))) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(utf8.mid(i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return out;
}

QMap<QString, QString> QMURLCommands::parameterDictionary(const QUrl& url) {
    QMap<QString, QString> params;
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty()) {
        return params;
    }
    for (const QString& piece : query.split(u'&')) {
        const qsizetype eq = piece.indexOf(u'=');
        if (eq <= 0) {
            continue;
        }
        const auto key = percentDecoded(piece.left(eq));
        const auto value = percentDecoded(piece.mid(eq + 1));
        if (!key || !value) {
            continue;
        }
        params.insert(*key, *value);
    }
    return params;
}

QString QMURLCommands::htmlPageForText(const QString& text) {
    QString body = text.toHtmlEscaped();
    body.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    body.replace(u'\r', QStringLiteral("<br>"));
    body.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral(
               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>"
               "<body style=\"font-family: system-ui, sans-serif\">%1</body></html>\n")
        .arg(body);
}
