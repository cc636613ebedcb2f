#pragma once
// The clipboard of the simulated session: an owner, a change count that moves
// with every change, and data of lazy types produced only when a reader asks.
// A test plays the other applications: it copies as another owner and sets
// how long that owner takes to answer a request.
#include <chrono>
#include <functional>
#include <vector>

#include "platform/Clipboard.h"

namespace platform::sim {

class ClipboardSim final : public Clipboard {
  public:
    static constexpr const char* kOwnOwner = "quillmate";

    long changeCount() const override { return changeCount_; }
    bool isOwner() const override { return owner_ == QLatin1String(kOwnOwner); }
    std::optional<ClipboardContents> save(std::chrono::milliseconds deadline) override;
    long publish(const ClipboardContents& contents, const QStringList& lazyTypes = {},
                 LazyProvider provider = {}) override;
    long restore(const ClipboardContents& saved) override;
    // Fails when the owner's response time passes the limit for one type
    // or, over all types, the total. Deferred saves wait for the test.
    void saveInBackground(ClipboardSaveLimits limits,
                          std::function<void(ClipboardSaveResult)> done) override;
    void setDeferredSaves(bool deferred) { deferred_ = deferred; }
    // Answers the deferred saves with the contents of this moment.
    void completePendingSaves();
    int saveCount() const { return saves_; }

    // Another application copies; its owner answers each request after the
    // response time.
    void copyAsOtherApplication(const ClipboardContents& contents, const QString& owner,
                                std::chrono::milliseconds responseTime = {});
    // What a reader gets for a type, producing lazy data on request.
    QByteArray read(const QString& mimeType);
    // A paste: the data is asked for now and handed to `arrive`, at once or,
    // while answers travel, when the test lets them arrive (an X reader gets
    // its answer through the server, where a key sent meanwhile on another
    // connection may come first).
    void readForPaste(const QString& mimeType, std::function<void(const QByteArray&)> arrive);
    void setAnswersTravel(bool travel) { answersTravel_ = travel; }
    void answersArrive();
    bool answersInFlight() override { return !travelling_.empty(); }
    QString owner() const { return owner_; }
    int lazyRequestCount() const { return lazyRequests_; }
    QStringList types() const;
    // Another application highlights text (an empty owner: no one owns it).
    void setPrimarySelection(const QString& owner, const QString& text) {
        primaryOwner_ = owner;
        primaryText_ = text;
    }
    std::optional<QString> primarySelectionText() override {
        if (primaryOwner_.isEmpty() || primaryText_.isEmpty())
            return std::nullopt;
        return primaryText_;
    }

  private:
    ClipboardContents contents_;
    QStringList lazyTypes_;
    LazyProvider provider_;
    QString owner_;
    std::chrono::milliseconds responseTime_{0};
    long changeCount_ = 0;
    int lazyRequests_ = 0;
    int saves_ = 0;
    bool deferred_ = false;
    bool answersTravel_ = false;
    std::vector<std::function<void()>> travelling_;
    std::vector<std::pair<ClipboardSaveLimits, std::function<void(ClipboardSaveResult)>>> pending_;
    QString primaryOwner_;
    QString primaryText_;
};

}  // namespace platform::sim
