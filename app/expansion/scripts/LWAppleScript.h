#pragma once
// One AppleScript as the application keeps it: its source text and the
// error of its last run. This system has no AppleScript, so a wrapper keeps
// the source (the set editor shows it, files keep it) and every run answers
// no result with the error "AppleScript is not available on this system"
// (number -1), which the callers turn into their error texts.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class LWAppleScript {
  public:
    static const QString briefMessageKey;  // "NSAppleScriptErrorBriefMessage"
    static const QString numberKey;        // "NSAppleScriptErrorNumber"
    static QString unavailableMessage();   // "AppleScript is not available on this system"

    // Nothing for a missing source ("nil source" is logged).
    static std::optional<LWAppleScript> scriptWithSource(const std::optional<QString>& source);
    // A compiled script file (".scpt", a ".scptd" bundle) or a source file:
    // nothing when it cannot be read. Source text is kept when the file
    // holds text; a compiled script keeps the empty source.
    static std::optional<LWAppleScript> scriptWithPath(const QString& path);

    const QString& source() const { return source_; }
    const std::optional<QVariantMap>& error() const { return lastError_; }
    void setError(const std::optional<QVariantMap>& error) { lastError_ = error; }

    // The script's result text, or nothing with error() set.
    std::optional<QString> run();
    std::optional<QString> runHandler(const QString& name, const std::optional<QStringList>& parameters);

  private:
    explicit LWAppleScript(QString source) : source_(std::move(source)) {}
    std::optional<QString> unavailable();

    QString source_;
    std::optional<QVariantMap> lastError_;
};
