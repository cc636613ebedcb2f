#pragma once
// Publishing sets: each save of a published set puts its UUID on a pending
// list (kept in the settings, so a crash loses nothing), and the list is
// published when the application stops being the active one and when it
// quits. The file is written with QSaveFile on a worker thread; afterwards
// its modification date is checked against the set's publication date and
// the post-publishing script, if any, runs with the file's path as its only
// argument and a time limit.
//
// Where to publish and which script to run are settings of this host, not of
// the set: the set's records travel to other machines and in set files, and
// a set that arrived from elsewhere must not make this machine write into a
// folder or run a program. A script runs only when the user chose and
// confirmed it on this host.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>

#include "model/AbbreviationSet.h"

class QGuiApplication;

namespace PublicationSettings {

QString publishingPath(const AbbreviationSet& set);
void setPublishingPath(const AbbreviationSet& set, const QString& path);
bool isPublished(const AbbreviationSet& set);
// The script the user chose and confirmed on this host; empty when none.
QString publishingScriptPath(const AbbreviationSet& set);
// Only a script the user confirmed is kept; confirmed false forgets it.
void choosePublicationScript(const AbbreviationSet& set, const QString& path, bool confirmedByUser);
bool usePublicationScript(const AbbreviationSet& set);
void setUsePublicationScript(const AbbreviationSet& set, bool use);

}  // namespace PublicationSettings

class SetPublisher : public QObject {
    Q_OBJECT
  public:
    struct Services {
        // The set of the set list with the UUID, or null (built elsewhere).
        std::function<AbbreviationSetPtr(const QString& uuid)> setForUuid;
        // Runs the script with the file as its only argument; answers its output.
        std::function<std::optional<QString>(const QString& script, const QString& file)> runScript;
    };
    static constexpr double scriptTimeoutSeconds = 5.0;

    explicit SetPublisher(Services services);
    ~SetPublisher() override { pool_.waitForDone(); }
    static SetPublisher& shared();
    void setServices(Services services) { services_ = std::move(services); }

    // Publishes when the application resigns active and before it quits.
    void connectToApplication(QGuiApplication& application);

    void addToPublishedSetsPending(const AbbreviationSet& set);
    QStringList pendingSetUuids() const;
    // Publishes every pending set, then empties the list; with wait, returns
    // only when every file is written and checked (quitting).
    void publishPendingSets(bool wait = false);
    // The outcome line of each set of the last run, for the log and tests.
    const QStringList& lastMessages() const { return lastMessages_; }

  Q_SIGNALS:
    void publishingFinished();

  private:
    void verifyAndRunScript(const AbbreviationSetPtr& set, const QString& file, const QString& writeError);

    Services services_;
    QStringList lastMessages_;
    int running_ = 0;
    QThreadPool pool_;  // the writes, one after the other
};
