#pragma once
// The text the user has typed into the front application since the last
// reset, as far as the keyboard can tell: the text before the caret, with
// marker characters for events that end a word without ordinary text. The
// matcher compares its end with the abbreviations. Alongside it the buffer
// keeps an optional recording copy (written only while the user has turned
// recording on, to a file only the user can read) and a histogram of the
// time between keystrokes for the typing-speed statistics.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/text/LWIntegerArray.h"

class LWDefaults;
#include "platform/Clock.h"

namespace platform {
class InputCapture;
}

// What the buffer needs of its neighbours: the expander's facts about the
// last expansion, the matcher's modifier texts, the hidden recording option,
// the stored histogram and the controller's monitor field. The defaults stand
// for "nothing known" until those pieces are wired in.
class TypingBufferEnvironment {
  public:
    struct LastExpansion {
        QString stringResult;
        bool wasCorrection = false;
        bool wasRegex = false;
        bool chainWithNext = false;
        int lengthOfMatch = 0;
    };

    virtual ~TypingBufferEnvironment() = default;
    virtual LastExpansion lastExpansion() const { return {}; }
    virtual QStringList activeModifierBufferStrings() const { return {}; }
    virtual bool recordingEnabled() const { return false; }
    // The folder of the recording file; created 0700 when missing.
    virtual QString recordingFolder() const;
    virtual QByteArray storedTimingProfile() const { return {}; }
    virtual void storeTimingProfile(const QByteArray&) {}
    virtual void updateMonitorField() {}
};

// The part of the environment that the settings answer: the hidden option
// " recording" turns the recording copy on, and the typing-speed histogram
// lives in the settings store under "Timing Profile". The expander's and the
// controller's parts keep their neutral answers until those pieces derive
// from this class.
class SettingsTypingBufferEnvironment : public TypingBufferEnvironment {
  public:
    static constexpr const char* kTimingProfileKey = "Timing Profile";

    // The store defaults to the user's settings.
    explicit SettingsTypingBufferEnvironment(LWDefaults* defaults = nullptr);
    bool recordingEnabled() const override;
    QByteArray storedTimingProfile() const override;
    void storeTimingProfile(const QByteArray& data) override;

  private:
    LWDefaults& defaults() const;
    LWDefaults* defaults_;
};

class TypingBuffer {
  public:
    static constexpr char16_t kExpansionMarker = 0x2042;
    static constexpr char16_t kEnterMarker = 0x2305;
    static constexpr char16_t kTabMarker = 0x21E5;
    static constexpr char16_t kReturnMarker = 0x21A9;
    static constexpr char16_t kRecordedDeletion = 0x232B;
    static constexpr char16_t kRecordedExpansion = 0x212E;
    static constexpr int kBuckets = 200;

    TypingBuffer(std::shared_ptr<TypingBufferEnvironment> environment,
                 const platform::Clock& clock);
    ~TypingBuffer();
    TypingBuffer(const TypingBuffer&) = delete;
    TypingBuffer& operator=(const TypingBuffer&) = delete;

    // The one buffer of the process, on the system clock; its environment
    // can be replaced when the neighbours are wired. A new environment's
    // stored histogram is taken over, with what was counted before it.
    static TypingBuffer& buffer();
    void setEnvironment(std::shared_ptr<TypingBufferEnvironment> environment);

    // While secure input holds, the capture passes no key on; what was
    // typed before it (perhaps the start of a password) must not stay
    // either: the buffer is cleared when secure input begins.
    void clearOnSecureInput(platform::InputCapture& capture);
    // The same, and the handler hears every change after the buffer did.
    void clearOnSecureInput(platform::InputCapture& capture, std::function<void(bool)> also);

    static QString expansionMarker();
    static QString controlCharacterMarker(char16_t character);

    const QString& string() const { return buffer_; }
    QString shortString() const;
    const QString& recordingBuffer() const { return recordingBuffer_; }
    bool isRecordingFileOpen() const { return recordingFile_ >= 0; }

    void addCharacter(char16_t character);
    void addString(const QString& text);
    void addControlCharacterMarker(char16_t character);
    void clear(bool afterExpansion);
    void removeExpansionMarker();
    bool bufferEndsWithMarker() const;
    void deleteLastCharacter();

    void addKeystrokeTiming();
    void resetKeystrokeTiming();
    double keystrokesPerMinute() const;
    static double sharedKeystrokesPerMinute();
    // The histogram as stored: big-endian 32-bit counters, bucket 0 first.
    QByteArray timingProfileData() const;

  private:
    bool openRecordingFile();
    void closeRecordingFile();
    void writeRecording();

    std::shared_ptr<TypingBufferEnvironment> environment_;
    const platform::Clock& clock_;
    QString buffer_;
    QString recordingBuffer_;
    int recordingFile_ = -1;
    mutable std::mutex timingLock_;
    std::optional<platform::Clock::Monotonic> lastKeystrokeTime_;
    LWIntegerArray timingProfile_;
    bool newTimingAdded_ = false;
};
