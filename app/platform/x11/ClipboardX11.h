#pragma once
// The system clipboard through Qt: on X11 Qt's clipboard follows the
// CLIPBOARD selection and reports every change of owner (XFixes), which is
// what the change count counts. Our own contents are published as a mime
// data object whose lazy types are produced only when a reader asks.
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include "platform/Clipboard.h"

class QClipboard;
class QMimeData;

namespace platform::x11 {

class SelectionAnswerWatch;

class ClipboardX11 final : public QObject, public Clipboard {
    Q_OBJECT
  public:
    // The application's clipboard by default.
    explicit ClipboardX11(QClipboard* clipboard = nullptr);
    ~ClipboardX11() override;

    long changeCount() const override { return changeCount_; }
    bool isOwner() const override;
    // Qt waits for a slow owner with its own time-out; contents that arrive
    // after the deadline are not trusted and nothing is answered.
    std::optional<ClipboardContents> save(std::chrono::milliseconds deadline) override;
    long publish(const ClipboardContents& contents, const QStringList& lazyTypes = {},
                 LazyProvider provider = {}) override;
    long restore(const ClipboardContents& saved) override;
    // The PRIMARY selection gets the same mime data, until it is released
    // while still ours.
    void publishPrimary(const ClipboardContents& contents, const QStringList& lazyTypes = {},
                        LazyProvider provider = {}) override;
    void releasePrimary() override;
    // Until each reader of our data deleted the property it was written to.
    bool answersInFlight() override;
    // Through Qt's reader of the PRIMARY selection (which waits for a slow
    // owner with its own time-out).
    std::optional<QString> primarySelectionText() override;
    // Reads the owner's types on a worker thread with a connection of its
    // own (the display of DISPLAY); `done` runs on this object's thread.
    void saveInBackground(ClipboardSaveLimits limits,
                          std::function<void(ClipboardSaveResult)> done) override;
    bool hasPrimary() const override;
    long primaryChangeCount() const override { return primaryChangeCount_; }
    void savePrimaryInBackground(ClipboardSaveLimits limits,
                                 std::function<void(ClipboardSaveResult)> done) override;
    void restorePrimary(const ClipboardContents& saved) override;
    // A round trip on the application's own connection, so that a restore
    // sent right after it follows it in the server's order.
    bool primaryHasOwnerNow() const override;

  private:
    // `selection` names a selection atom and lives for the program's time.
    void readInBackground(const char* selection, ClipboardSaveLimits limits,
                          std::function<void(ClipboardSaveResult)> done);
    QMimeData* makeMimeData(const ClipboardContents& contents, const QStringList& lazyTypes,
                            LazyProvider provider) const;

    QClipboard* clipboard_;
    QPointer<QMimeData> published_;
    QPointer<QMimeData> publishedPrimary_;
    // When the published primary selection was taken, as its owner (this
    // program's toolkit) answers: letting go of it with that time leaves a
    // selection another program took since alone, whatever its time.
    std::optional<unsigned long> publishedPrimaryTakenAt_;
    unsigned publishedPrimaryNumber_ = 0;
    long changeCount_ = 0;
    long primaryChangeCount_ = 0;
    std::unique_ptr<SelectionAnswerWatch> answers_;
};

}  // namespace platform::x11
