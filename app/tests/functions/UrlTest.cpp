// "/Url" against a loopback HTTP server: fetched within a time limit and a
// size cap, refused for other schemes, for untrusted sets and while the
// user's keys are held. The expansion waits on the main thread, so the
// server runs on a thread of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/LogCapture.h"
#include "expansion/ExpansionTestSupport.h"
#include "expansion/functions/IncludeUrl.h"

namespace expansion_test {
namespace {

// Answers every request on 127.0.0.1 the way `mode` says.
class LoopbackServer {
  public:
    enum class Mode { text, silent, large, redirectToFile };

    explicit LoopbackServer(Mode mode) : mode_(mode) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    QString address(const char* path = "/doc") const {
        return QStringLiteral("127.0.0.1:%1%2").arg(port_).arg(QString::fromLatin1(path));
    }
    int connections() const { return connections_; }

  private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            ++connections_;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            respond(client);
            ::close(client);
        }
    }

    void respond(int client) {
        std::string response;
        switch (mode_) {
            case Mode::text:
                response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Content-Length: 13\r\nConnection: close\r\n\r\nGr\xC3\xBC\xC3\x9F" "e, ihr!";
                break;
            case Mode::silent:
                while (!stopping_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                return;
            case Mode::large:
                response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n"
                           "Connection: close\r\n\r\n" + std::string(100000, 'x');
                break;
            case Mode::redirectToFile:
                response = "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n";
                break;
        }
        ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    }

    Mode mode_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

class HeldKeysHost final : public ExpansionHost {
  public:
    bool userKeysHeld() override { return true; }
};

class Url : public ExpansionFixture {};

TEST_F(Url, FetchesTheDocumentOfAWebAddress) {
    LoopbackServer server(LoopbackServer::Mode::text);
    const QString expected = QString::fromUtf8("Grüße, ihr!");
    EXPECT_EQ(evaluate(QStringLiteral("{/Url %1}").arg(server.address())), expected);
    EXPECT_EQ(evaluate(QStringLiteral("{/url http://%1}").arg(server.address())), expected);
    // Markers in the address are evaluated first.
    ExpansionContext::setContextObjectForKey(server.address(), QStringLiteral("where"));
    app_test::LogCapture log;
    EXPECT_EQ(evaluate(QStringLiteral("{/Url {{where}}}")), expected);
    // The log has lengths, not the document.
    EXPECT_TRUE(log.contains(QStringLiteral("URL result: 11 characters")));
    EXPECT_FALSE(log.all().contains(expected));
}

TEST_F(Url, TimeLimitAndSizeCap) {
    {
        LoopbackServer server(LoopbackServer::Mode::silent);
        const auto start = std::chrono::steady_clock::now();
        const IncludeUrl::Outcome outcome = IncludeUrl::fetch(
            *IncludeUrl::addressFor(server.address()), std::chrono::milliseconds(300));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(outcome.text);
        EXPECT_TRUE(outcome.error.contains(QLatin1String("did not answer"))) << outcome.error.toStdString();
    }
    {
        LoopbackServer server(LoopbackServer::Mode::large);
        const IncludeUrl::Outcome capped = IncludeUrl::fetch(*IncludeUrl::addressFor(server.address()),
                                                             std::chrono::milliseconds(5000), 1000);
        EXPECT_FALSE(capped.text);
        EXPECT_TRUE(capped.error.contains(QLatin1String("larger than 1000 bytes")));
        const IncludeUrl::Outcome whole = IncludeUrl::fetch(*IncludeUrl::addressFor(server.address()));
        ASSERT_TRUE(whole.text);
        EXPECT_EQ(whole.text->size(), 100000);
    }
}

TEST_F(Url, OnlyHttpAndHttps) {
    const struct {
        const char* text;
        const char* url;  // empty: refused
    } cases[] = {
        {"example.com/a", "http://example.com/a"},
        {"HTTPS://example.com", "https://example.com"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {"file:///etc/passwd", ""},
        {"file:/etc/passwd", ""},
        {"ftp://example.com/x", ""},
        {"data:text/plain,hi", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::optional<QUrl> url = IncludeUrl::addressFor(QString::fromLatin1(c.text));
        EXPECT_EQ(url ? url->toString() : QString(), QString::fromLatin1(c.url)) << c.text;
    }
    app_test::LogCapture log(Logger::Warning);
    EXPECT_EQ(evaluate(QStringLiteral("{/Url file:///etc/hostname}")), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("no http or https address")));
    // A redirect to a file is not followed.
    LoopbackServer server(LoopbackServer::Mode::redirectToFile);
    const IncludeUrl::Outcome outcome = IncludeUrl::fetch(*IncludeUrl::addressFor(server.address()));
    EXPECT_FALSE(outcome.text && !outcome.text->isEmpty());
}

TEST_F(Url, RefusedForUntrustedSetsAndWhileKeysAreHeld) {
    LoopbackServer server(LoopbackServer::Mode::text);
    host->clipboard = QStringLiteral("secret");
    ExpansionRule untrusted = plainRule(QString());
    untrusted.trusted = false;
    app_test::LogCapture log(Logger::Warning);
    EXPECT_EQ(evaluate(QStringLiteral("{/Url %1?d={clip}}").arg(server.address()), untrusted), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("not trusted")));
    EXPECT_EQ(host->clipboardReads, 0);  // nothing was read to be sent

    ExpansionServices services = ExpansionProcessor::services();
    services.host = std::make_shared<HeldKeysHost>();
    ExpansionProcessor::setServices(services);
    EXPECT_EQ(evaluate(QStringLiteral("{/Url %1}").arg(server.address())), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("keys are held")));
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace expansion_test
