#pragma once
// Key output on X11 through XTest. Characters of the current layout go out as
// their keys and levels; other characters go on spare keycodes (keycodes
// without symbols in every group), one per distinct character, mapped before
// posting and cleared again after a settle time or at the next run. Caps Lock
// is unlocked for the run and locked again after it, so letters keep their
// case. Every event is announced to the capture first, so it drops exactly
// our echo, and the capture holds the user's keys for the run.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/KeyOutput.h"
#include "platform/KeyboardLayout.h"

struct _XDisplay;

namespace platform::x11 {

class InputCaptureX11;

class KeyOutputX11 final : public QObject, public KeyOutput {
    Q_OBJECT
  public:
    static constexpr int kSettleMilliseconds = 1200;

    // Null with the reason when the display or XTest is missing. The record
    // file lists the spare keycodes in use, so that a restart after a crash
    // clears them.
    static std::unique_ptr<KeyOutputX11> open(const QByteArray& displayName,
                                              const KeyboardLayoutSource& layouts,
                                              InputCaptureX11* capture, const QString& recordFile,
                                              QString* error);
    ~KeyOutputX11() override;

    bool beginOutputRun() override;
    void endOutputRun() override;
    bool isInOutputRun() const override { return inRun_; }
    bool postKey(int keyCode, std::uint64_t modifierFlags, KeyDirection direction) override;
    TextOutcome postText(const QString& text) override;
    void prepareText(const QString& text) override;
    bool canTypeText(const QString& text) override;
    // The hold ends this long after the last scheduled output should have
    // played: time for the receiver to catch up, and the guard against an
    // output that got stuck.
    static constexpr std::chrono::milliseconds kHoldMargin{2000};
    void keepRunFor(std::chrono::milliseconds scheduled) override;

    std::size_t spareKeycodeCount() const { return spares_.size(); }
    // Keycodes that still carry a character of ours.
    std::size_t mappedSpareCount() const { return mapped_.size(); }
    // Clears every spare keycode we mapped (also run by the settle timer).
    void restoreSpareKeycodes();

  private:
    KeyOutputX11(const KeyboardLayoutSource& layouts, InputCaptureX11* capture, QString recordFile);
    struct TextPlan {
        QList<uint> characters;             // code points
        std::map<char32_t, KeyPress> ways;  // characters typed by a key of the layout
        std::set<char32_t> missing;         // characters that need a spare keycode
    };
    bool planText(const QString& text, TextPlan& plan);
    // Puts every missing character on a spare keycode in one change; false
    // (nothing changed) when there are not enough of them.
    bool mapCharacters(const std::set<char32_t>& missing);
    void findSpareKeycodes();
    void clearRecordedKeycodes();
    void writeRecord() const;
    // Gives each keycode its character (an X keysym), or clears it when the
    // keysym is 0, in one change of the keyboard mapping.
    bool setSpareSymbols(const std::vector<std::pair<std::uint32_t, unsigned long>>& symbols);
    bool setSpareSymbolsOn(unsigned device,
                           const std::vector<std::pair<std::uint32_t, unsigned long>>& symbols);
    void fakeKey(std::uint32_t keycode, bool down);
    void pressModifiers(std::uint64_t flags, bool down);

    _XDisplay* display_ = nullptr;
    const KeyboardLayoutSource& layouts_;
    InputCaptureX11* capture_;
    QString recordFile_;
    bool inRun_ = false;
    bool capsWasLocked_ = false;
    std::vector<std::uint32_t> spares_;
    std::map<char32_t, std::uint32_t> mapped_;  // character -> spare keycode
    std::set<char32_t> mappedThisRun_;
    // The one-key ways of the layout last typed with.
    std::shared_ptr<const KeyboardLayout> tableLayout_;
    std::unordered_map<char32_t, KeyPress> singleKeys_;
    std::uint64_t settleGeneration_ = 0;
};

}  // namespace platform::x11
