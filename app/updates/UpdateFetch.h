#pragma once
// Fetching from the update server. Only https, only the configured host (a
// redirect may move within that host, never off it or to plain http),
// certificates checked as usual, and a cap on what a reply may hold.
#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

namespace updates {

struct FetchPolicy {
    QString host;  // the update server
    int port = -1;  // -1: the https default
    // The TLS settings of every request; tests trust only their own
    // certificate here. Nothing: the system's defaults.
    std::optional<QSslConfiguration> ssl;
    int timeoutMilliseconds = 60000;
};

struct FetchResult {
    std::optional<QByteArray> data;  // nothing when the fetch failed
    QString error;                   // why it failed, for the log
};

// Why the address may not be fetched under the policy; empty when it may.
QString refusalReason(const QUrl& url, const FetchPolicy& policy);

// Fetches the address and waits for it: for worker threads only (it runs its
// own event loop). A reply larger than maxBytes fails.
FetchResult fetchBlocking(const QUrl& url, const FetchPolicy& policy, qint64 maxBytes);

// What the update check fetches through; a fake in tests.
class UpdateServer {
  public:
    virtual ~UpdateServer() = default;
    // Blocking; called on worker threads.
    virtual FetchResult fetch(const QUrl& url, qint64 maxBytes) = 0;
};

class HttpsUpdateServer final : public UpdateServer {
  public:
    explicit HttpsUpdateServer(FetchPolicy policy) : policy_(std::move(policy)) {}
    FetchResult fetch(const QUrl& url, qint64 maxBytes) override {
        return fetchBlocking(url, policy_, maxBytes);
    }
    const FetchPolicy& policy() const { return policy_; }

  private:
    FetchPolicy policy_;
};

}  // namespace updates
