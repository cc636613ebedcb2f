#pragma once
// A run of the import sheet that reads on a thread of its own, so that the
// window stays responsive while a large file is read (and while the core
// imports the files it reads itself). Each file is placed into the set list
// on the main thread once read, in the order given, and each placed file
// moves the progress on. A cancelled run reads no further file and places
// none of those read meanwhile, except a file whose sets were already stored
// while reading (placing it keeps the list and the store alike); the files
// placed before stay.
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

#include "exchange/ImportOutcome.h"
#include "exchange/SetListImport.h"

namespace exchange {

class ImportRunner : public QObject {
    Q_OBJECT
  public:
    // The placed files so far and the files of the run.
    using Progress = std::function<void(qsizetype placed, qsizetype total)>;
    using Finished = std::function<void(QMImportOutcome outcome)>;

    explicit ImportRunner(SetListImport& import, QObject* parent = nullptr);
    // Waits for a file being read; nothing more is placed.
    ~ImportRunner() override;

    // Starts a run; false while one runs. `finished` comes on the main
    // thread after the last file (at once for an empty list).
    bool start(const QStringList& paths, qsizetype beforeRow, Progress progress, Finished finished);
    void cancel();
    bool isRunning() const { return running_; }

  private:
    void placeRead(ReadImportFile read);
    void finishRun();
    void endOwnWrite();

    SetListImport& import_;
    std::thread reader_;
    std::atomic<bool> cancelled_{false};
    bool running_ = false;
    // The run's reading counts as an own write of the core until it has ended.
    bool writesTheCore_ = false;
    qsizetype placed_ = 0;
    qsizetype total_ = 0;
    Progress progress_;
    Finished finished_;
};

}  // namespace exchange
