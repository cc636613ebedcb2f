#pragma once
// The registry of URL commands ("quillmate://<command>?<parameters>"): the
// host of a URL names the command; a name that is not registered falls back to
// registered keys made of a shortened name and "*", down to "*" alone. A
// command's answer is shown to the user as an HTML page written to a private
// folder.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

// Where a URL came from: a link opened by the desktop (any web page or
// program may have made it), or a second start of the program by this user,
// handed over the per-user local socket.
enum class QMURLOrigin { Link, LocalSocket };

// What running a command may do. A command that changes settings or files, or
// quits the program, runs for a link only after the user agreed.
enum class QMURLCommandEffect { ReadOnly, Changes };

class QMURLCommands {
  public:
    // Answers a value to show, or nothing.
    using Command = std::function<std::optional<QVariant>(const QUrl& url, QMURLOrigin origin)>;
    // Opens the page written for a result; tests replace it.
    using PageOpener = std::function<void(const QString& path)>;
    // Asks the user a yes-or-no question; true when the user agreed.
    using Confirmer = std::function<bool(const QString& question)>;

    static QMURLCommands& handler();

    void registerCommand(const QString& name, Command command,
                         QMURLCommandEffect effect = QMURLCommandEffect::ReadOnly);
    // Removes exactly this key (callers pass the lower-case name).
    void unregisterCommand(const QString& name);
    bool isRegistered(const QString& key) const { return commands_.contains(key); }

    // The registered key that a URL's command name reaches, or nothing.
    std::optional<QString> keyForCommandName(const QString& name) const;
    // Runs the command of the URL; answers whether one ran.
    bool dispatch(const QUrl& url, QMURLOrigin origin);

    void setPageOpener(PageOpener opener) { opener_ = std::move(opener); }
    // Without a confirmer, changing commands from links are refused.
    void setConfirmer(Confirmer confirmer) { confirmer_ = std::move(confirmer); }
    // The question put to the user before a link runs a changing command.
    static QString confirmationQuestion(const QString& key, const QUrl& url);
    // The private folder result pages are written to; empty: the per-user
    // runtime folder.
    void setPageFolder(const QString& folder) { pageFolder_ = folder; }
    QString lastPagePath() const { return lastPage_; }

    // The URL's query as parameters: pieces without "=" or with an empty key,
    // and pieces that do not decode to text, are skipped; a later key wins.
    static QMap<QString, QString> parameterDictionary(const QUrl& url);
    static std::optional<QString> percentDecoded(const QString& text);
    static QString htmlPageForText(const QString& text);

  private:
    struct Entry {
        Command command;
        QMURLCommandEffect effect = QMURLCommandEffect::ReadOnly;
    };
    QMap<QString, Entry> commands_;
    PageOpener opener_;
    Confirmer confirmer_;
    QString pageFolder_;
    QString lastPage_;
};
