#pragma once
// One update of a set subscribed to an HTTPS address: a HEAD request first,
// and when the server's stamp (Last-Modified, else ETag) equals the one of
// the last import, nothing is downloaded; otherwise the first bytes are
// fetched to read the edition header, and when its publication date equals
// the imported edition's, nothing more is downloaded either; otherwise the
// whole file is fetched and read as a foreign set file. The new edition is
// made safe before anything is stored: identities of other sets are
// replaced, time stamps clamped, rules the subscriber disabled stay
// disabled, identities reconciled with the previous edition, and new or
// changed code-bearing rules arrive disabled until the user approves them.
//
// Storing the new edition, replacing the set in the set list and
// tombstoning the stale rules are the caller's (the set list's).
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "model/AbbreviationSet.h"
#include "model/subscriptions/QMDataDownloader.h"

class SubscriptionDownload : public QObject {
    Q_OBJECT
  public:
    struct Result {
        enum class Outcome { Unchanged, Updated, Failed } outcome = Outcome::Failed;
        AbbreviationSetPtr set;              // the new edition (Updated)
        QList<AbbreviationPtr> staleRules;   // previous rules to tombstone (Updated)
        QList<AbbreviationPtr> heldBack;     // code-bearing rules waiting for approval
        QString serverStamp;                 // to store as "serverStamp"
        QString error;                       // why it failed (Failed)
        // What failed: the server's answer (its status kept), the connection,
        // or reading the published file.
        enum class Failure { None, Status, Connection, Unreadable } failure = Failure::None;
        int status = 0;                      // the failing answer's HTTP status
        int downloads = 0;                   // requests made (HEAD, probe, body)
    };
    using Completion = std::function<void(const Result& result)>;

    // Starts the update of `subscribed` from `url`; `done` is called once, on
    // the main thread. The object deletes itself afterwards.
    static SubscriptionDownload* start(AbbreviationSetPtr subscribed, const QUrl& url,
                                       const QMDataDownloader::Policy& policy, Completion done);

    // The download limits for the subscription: HTTPS only unless the user
    // allowed plain HTTP for it on this host.
    static QMDataDownloader::Policy policyForSubscription(const AbbreviationSet& subscribed);

    // Reads a published file's bytes as the next edition of `subscribed`:
    // identities secured and reconciled, code-bearing rules held back. Also
    // used for subscriptions to files.
    static Result takeInEdition(const AbbreviationSetPtr& subscribed, const QByteArray& data,
                                const QString& serverStamp = {});

    // The default cap of a published set's size.
    static constexpr qint64 downloadLimit = 64LL * 1024 * 1024;

    // How many first bytes the probe asks for.
    static constexpr qint64 probeBytes = 512;

  private:
    SubscriptionDownload(AbbreviationSetPtr subscribed, const QUrl& url,
                         const QMDataDownloader::Policy& policy, Completion done);
    void request(const QString& kind, std::function<void(QMDataDownloader&)> next);
    void afterHead(QMDataDownloader& head);
    void afterProbe(QMDataDownloader& probe);
    void afterBody(QMDataDownloader& body);
    void finish();
    void failWith(const QString& error, Result::Failure failure = Result::Failure::Connection);
    bool statusOk(QMDataDownloader& downloader);

    AbbreviationSetPtr subscribed_;
    QUrl url_;
    QMDataDownloader::Policy policy_;
    Completion done_;
    Result result_;
    std::shared_ptr<QMDataDownloader> current_;
};
