#pragma once
// The crash- and usage-reporting client, kept local: it starts only when the
// user allowed sharing information with the developers (or when forced),
// keeps its scope tags for the diagnostics report, and sends nothing
// anywhere. The status supervision updates the tags "enabled",
// "secureInputHolder" and "secureInputCategory" while the application runs.
#include <QMap>
#include <QString>

namespace keystroke::shell::CrashReporting {

struct ScopeFacts {
    int updateInterval = 0;  // 1 daily, 2 weekly, 3 monthly, else never
    QString keyboardSource;
    QList<int> rulesPerSet;  // one entry per set without header rows
    bool enabled = false;
    QString customSyncPath;
    bool disableFocusedProcess = false;
    bool setAssignmentsInUse = false;
    bool quickExpansion = false;
};

// Starts the client unless the setting "shareInfoWithDevelopers" is off and
// force is false; sets the scope tags. True when it runs.
bool start(bool force, const ScopeFacts& facts);
void stop();
bool isRunning();
void setTag(const QString& tag, const QString& value);
QMap<QString, QString> tags();

}  // namespace keystroke::shell::CrashReporting
