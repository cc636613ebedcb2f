#include "exchange/ImportRunner.h"

#include <QMetaObject>

#include <vector>

#include "foundation/Logger.h"
#include "model/sync/CoreDirectoryWatch.h"

namespace exchange {

ImportRunner::ImportRunner(SetListImport& import, QObject* parent) : QObject(parent), import_(import) {}

ImportRunner::~ImportRunner() {
    cancelled_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
    endOwnWrite();
}

void ImportRunner::endOwnWrite() {
    if (writesTheCore_) {
        writesTheCore_ = false;
        CoreDirectoryWatch::endOwnWriteElsewhere();
    }
}

bool ImportRunner::start(const QStringList& paths, qsizetype beforeRow, Progress progress, Finished finished) {
    if (running_) {
        return false;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    running_ = true;
    cancelled_ = false;
    placed_ = 0;
    total_ = paths.size();
    progress_ = std::move(progress);
    finished_ = std::move(finished);
    // The kinds are chosen here: what a folder is depends on the set list's options.
    std::vector<ReadImportFile> prepared;
    prepared.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        prepared.push_back(import_.prepareFile(path));
    }
    // A single set file goes to the row asked for: its set is stored where
    // it is read with the rank and ID it takes there, so that placing it
    // sends no change the core would rebuild its rules' index for.
    if (prepared.size() == 1) {
        import_.planPlacement(prepared.front(), beforeRow);
    }
    import_.beginFiles(beforeRow);
    // The reader writes the core, which holds the core's lock for as long as
    // the write and the reload that follows take (seconds in a large base):
    // the directory watch's poll, which asks the core on this thread whether
    // its files changed, waits until the run has ended instead of waiting
    // for the lock here. The run's own writes are no change to look for.
    CoreDirectoryWatch::beginOwnWriteElsewhere();
    writesTheCore_ = true;
    reader_ = std::thread([this, prepared = std::move(prepared), core = import_.coreServices()]() mutable {
        for (ReadImportFile& file : prepared) {
            if (cancelled_) {
                break;
            }
            ReadImportFile read = readImportFile(std::move(file), core);
            QMetaObject::invokeMethod(
                this, [this, read = std::move(read)]() mutable { placeRead(std::move(read)); },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(this, [this] { finishRun(); }, Qt::QueuedConnection);
    });
    return true;
}

void ImportRunner::cancel() {
    if (running_ && !cancelled_) {
        Logger::logWithLevel(Logger::Info, "import run cancelled after %@ of %@ files", placed_, total_);
        cancelled_ = true;
    }
}

void ImportRunner::placeRead(ReadImportFile read) {
    if (!running_) {
        return;
    }
    if (cancelled_ && !read.coreAnswer && !read.storedOnRead) {
        return;
    }
    import_.placeFile(std::move(read));
    ++placed_;
    if (progress_) {
        progress_(placed_, total_);
    }
}

void ImportRunner::finishRun() {
    if (reader_.joinable()) {
        reader_.join();
    }
    endOwnWrite();
    if (!running_) {
        return;
    }
    running_ = false;
    QMImportOutcome outcome = import_.endFiles();
    outcome.cancelled = cancelled_;
    Finished finished = std::move(finished_);
    progress_ = nullptr;
    if (finished) {
        finished(std::move(outcome));
    }
}

}  // namespace exchange
