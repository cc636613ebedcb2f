// quillmate-js: runs one JavaScript for an expansion and prints what it
// gave. The program starts it as a child process, one per script, the next
// one ahead of its use (expansion/scripts/JavaScriptHelpers), so that the
// program never loads the engine, and a script that loops or grows without
// end costs this process, never the program.
//
// Once its engine is ready it writes a line end, then reads standard input:
// one JSON object, the request
//   {"script": text, "environment": {name: text, ...}, "timeout": seconds,
//    "expansion": text, "maxPairs": number}
// where "expansion" is present for a preprocessing script (the rest of the
// expansion, readable by the script as `expansion`), with the most pairs
// the program takes. Standard output: one
// JSON object, the answer
//   {"result": text}            the value as text; absent for undefined/null
//   {"pairs": [[key, value]], "pairsGiven": n}
//                               a preprocessing script's replacements, at
//                               most maxPairs of the n it gave
//   {"error": text}             the exception the script threw
//   {"timedOut": true}          the time-out interrupted it
//   {"log": [line, ...]}        what it wrote with console.log and its kin
// Exit status 0 with an answer, 2 when the request cannot be read.
//
// The engine is Qt's ECMAScript engine alone: no QML types, no network, no
// file or process functions are installed, so a script computes and
// nothing more. Its value is the script's completion value: the value of
// the last statement that gives one (`6*7`, or `(function () { return x; })()`).
#include <QCoreApplication>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Address space for the engine, the libraries and the script's values: an
// ordinary script uses a few MiB, and an allocation past this fails inside
// this process.
constexpr rlim_t kAddressSpaceBytes = rlim_t(512) << 20;
constexpr qsizetype kMaximumRequestBytes = 16 * 1024 * 1024;
constexpr int kMaximumLogLines = 200;
constexpr int kMaximumLogLineLength = 2000;

void limitResources() {
    const rlimit memory{kAddressSpaceBytes, kAddressSpaceBytes};
    ::setrlimit(RLIMIT_AS, &memory);
    // A script that runs out of memory ends this process: no core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

// Interrupts the engine once the time is up, unless stopped before.
class Watchdog {
  public:
    Watchdog(QJSEngine& engine, double seconds)
        : thread_([this, &engine, seconds] {
              std::unique_lock lock(mutex_);
              // A day at most: a longer wait would overflow the clock's count.
              const auto limit = std::chrono::duration<double>(std::min(seconds, 86400.0));
              if (!stopped_.wait_for(lock, limit, [this] { return done_; })) {
                  fired_ = true;
                  engine.setInterrupted(true);
              }
          }) {}
    ~Watchdog() { stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void stop() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// `console` whose lines are collected for the answer (the program writes
// them to its log), never printed where they could become typed text.
QJSValue installConsole(QJSEngine& engine) {
    const QJSValue made = engine.evaluate(QStringLiteral(
        "(function (maximumLines, maximumLength) {"
        "  const lines = [];"
        "  const write = function () {"
        "    if (lines.length >= maximumLines) return;"
        "    lines.push(Array.prototype.map.call(arguments, String).join(' ').slice(0, maximumLength));"
        "  };"
        "  const console = {};"
        "  for (const name of ['log', 'info', 'debug', 'warn', 'error', 'trace'])"
        "    console[name] = write;"
        "  return {console: console, lines: lines};"
        "})(%1, %2)")
                                            .arg(kMaximumLogLines)
                                            .arg(kMaximumLogLineLength));
    engine.globalObject().setProperty(QStringLiteral("console"), made.property(QStringLiteral("console")));
    return made.property(QStringLiteral("lines"));
}

void installEnvironment(QJSEngine& engine, const QJsonObject& environment) {
    QJSValue object = engine.newObject();
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        object.setProperty(it.key(), it.value().toString());
    }
    engine.globalObject().setProperty(QStringLiteral("environment"), object);
}

// The pairs read from a preprocessing script's value, and how many it gave.
struct GivenPairs {
    QJsonArray pairs;
    qint64 given = 0;
};

// The list of pairs from a preprocessing script's value: the first
// element of an array that is itself an array of even, non-zero length,
// read as key, value, key, value; or an object's own keys and values.
// Pairs whose key or value is undefined or null are left out. No more than
// `maximum` pairs are read: the program takes no more, and reading (and
// sending) the rest would only cost its wait.
GivenPairs pairsFrom(QJSEngine& engine, const QJSValue& value, qint64 maximum) {
    GivenPairs read;
    const auto add = [&read](const QJSValue& key, const QJSValue& text) {
        if (key.isUndefined() || key.isNull() || text.isUndefined() || text.isNull()) {
            return;
        }
        read.pairs.append(QJsonArray{key.toString(), text.toString()});
    };
    if (value.isArray()) {
        const qint32 count = value.property(QStringLiteral("length")).toInt();
        for (qint32 i = 0; i < count; ++i) {
            const QJSValue item = value.property(quint32(i));
            if (!item.isArray()) {
                continue;
            }
            const qint32 length = item.property(QStringLiteral("length")).toInt();
            if (length > 0 && length % 2 == 0) {
                read.given = length / 2;
                for (qint32 k = 0; k < length && read.pairs.size() < maximum; k += 2) {
                    add(item.property(quint32(k)), item.property(quint32(k + 1)));
                }
                break;
            }
        }
        return read;
    }
    if (value.isObject() && !value.isCallable()) {
        const QJSValue keys = engine.globalObject()
                                  .property(QStringLiteral("Object"))
                                  .property(QStringLiteral("keys"))
                                  .call({value});
        const qint32 count = keys.property(QStringLiteral("length")).toInt();
        read.given = count;
        for (qint32 i = 0; i < count && read.pairs.size() < maximum; ++i) {
            const QJSValue key = keys.property(quint32(i));
            add(key, value.property(key.toString()));
        }
    }
    return read;
}

// Standard input to its end; nothing when it is longer than a request may be.
std::optional<QByteArray> readRequest() {
    QByteArray text;
    char buffer[65536];
    for (;;) {
        const size_t count = std::fread(buffer, 1, sizeof buffer, stdin);
        if (count == 0) {
            return text;
        }
        if (text.size() + qsizetype(count) > kMaximumRequestBytes) {
            return std::nullopt;
        }
        text.append(buffer, qsizetype(count));
    }
}

void writeAnswer(const QJsonObject& answer) {
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    limitResources();
    QCoreApplication application(argc, argv);

    // The engine is made before the request is read: the program starts the
    // helper ahead of its use, and then a script waits only for its own run.
    // A line end tells that the helper is ready (it leads the answer, where
    // JSON allows white space).
    QJSEngine engine;
    const QJSValue lines = installConsole(engine);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    const std::optional<QByteArray> requestText = readRequest();
    if (!requestText) {
        std::fputs("quillmate-js: the request is too long\n", stderr);
        return 2;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*requestText, &parseError);
    const QJsonObject request = document.object();
    if (parseError.error != QJsonParseError::NoError || !request.value(QStringLiteral("script")).isString()) {
        std::fputs("quillmate-js: the request is not a script request\n", stderr);
        return 2;
    }
    const bool preprocessing = request.contains(QStringLiteral("expansion"));
    const double timeout = request.value(QStringLiteral("timeout")).toDouble(5.0);

    installEnvironment(engine, request.value(QStringLiteral("environment")).toObject());
    if (preprocessing) {
        engine.globalObject().setProperty(QStringLiteral("expansion"),
                                          request.value(QStringLiteral("expansion")).toString());
    }

    // The value is read while the watchdog still runs: turning it into text
    // may call the script's own functions (toString, getters).
    QJsonObject answer;
    {
        Watchdog watchdog(engine, timeout > 0 ? timeout : 5.0);
        QStringList thrown;
        const QJSValue value = engine.evaluate(request.value(QStringLiteral("script")).toString(),
                                               QStringLiteral("script"), 1, &thrown);
        if (!thrown.isEmpty()) {
            answer.insert(QStringLiteral("error"), value.toString());
        } else if (preprocessing) {
            // A request without a bound (an older program) takes them all.
            const double bound = request.value(QStringLiteral("maxPairs")).toDouble(0);
            const GivenPairs read = pairsFrom(
                engine, value, bound >= 1 ? qint64(bound) : std::numeric_limits<qint64>::max());
            answer.insert(QStringLiteral("pairs"), read.pairs);
            answer.insert(QStringLiteral("pairsGiven"), double(read.given));
        } else if (!value.isUndefined() && !value.isNull()) {
            answer.insert(QStringLiteral("result"), value.toString());
        }
        watchdog.stop();
        if (watchdog.fired()) {
            answer = QJsonObject{{QStringLiteral("timedOut"), true}};
        }
    }
    QJsonArray log;
    const qint32 count = lines.property(QStringLiteral("length")).toInt();
    for (qint32 i = 0; i < count; ++i) {
        log.append(lines.property(quint32(i)).toString());
    }
    if (!log.isEmpty()) {
        answer.insert(QStringLiteral("log"), log);
    }
    writeAnswer(answer);
    // The program waits for this process's end: tearing the engine down
    // first would only add to every script's time.
    std::_Exit(0);
}
