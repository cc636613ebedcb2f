#pragma once
// Connects the posting queue to the platform's key output: plain keys go out
// as keys, text parts as text (or through the paste fallback when the layout
// cannot type them), and the output run is opened when the queue pauses and
// closed when the queue goes idle, so the user's keys and Caps Lock are
// always given back.
#include <functional>

#include "keystroke/LWPostingQueue.h"
#include "platform/KeyOutput.h"

namespace keystroke {

class LWOutputSink final : public PostingSink {
  public:
    using TextFallback = std::function<void(const QString&)>;
    using UserReplay = std::function<void(const PostedKey&)>;

    LWOutputSink(platform::KeyOutput& output, TextFallback paste, UserReplay replay)
        : output_(output), paste_(std::move(paste)), replay_(std::move(replay)) {}
    ~LWOutputSink() override {
        idle_ = nullptr;
        outputFinished();
    }

    bool canPost() const override { return true; }
    void postKey(const PostedKey& key) override;
    void replayUserEvent(const PostedKey& key) override {
        if (replay_)
            replay_(key);
    }
    void prepareText(const QString& text) override { output_.prepareText(text); }
    // With a paste fallback every text can be inserted; without one only
    // what the output can type.
    bool canInsertText(const QString& text) override {
        return paste_ ? true : output_.canTypeText(text);
    }
    // Text parts that reached neither the keys nor a paste (the layout
    // changed between queueing and playing, and no paste is set up).
    std::size_t lostTextParts() const { return lostTextParts_; }
    void outputStarting() override {
        if (!output_.isInOutputRun())
            output_.beginOutputRun();
    }
    void outputContinues(std::chrono::nanoseconds left) override {
        if (output_.isInOutputRun())
            output_.keepRunFor(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    void outputFinished() override;
    // Hears when the queue has gone idle and the output run is closed (the
    // user's held keys given back): the program has played out.
    void setIdleHandler(std::function<void()> handler) { idle_ = std::move(handler); }
    // Hears when the queue has played out, before the run is closed and the
    // user's held keys are given back.
    void setPlayedHandler(std::function<void()> handler) { played_ = std::move(handler); }

  private:
    platform::KeyOutput& output_;
    TextFallback paste_;
    UserReplay replay_;
    std::size_t lostTextParts_ = 0;
    std::function<void()> idle_;
    std::function<void()> played_;
};

}  // namespace keystroke
