#pragma once
// Key output into the simulated session. Characters of the layout go out as
// their keys (dead keys included); up to 19 distinct other characters go out
// on spare keycodes, as the X11 output does; more than that answers
// NeedsPaste. A run holds the user's keys back and gives them back at its end.
#include "platform/KeyOutput.h"
#include "platform/sim/InputSimSession.h"

namespace platform::sim {

class KeyOutputSim final : public KeyOutput {
  public:
    static constexpr int kSpareKeycodes = 19;

    explicit KeyOutputSim(InputSimSession& session) : session_(session) {}

    bool beginOutputRun() override;
    void endOutputRun() override;
    bool isInOutputRun() const override { return inRun_; }
    bool postKey(int keyCode, std::uint64_t modifierFlags, KeyDirection direction) override;
    TextOutcome postText(const QString& text) override;
    bool canTypeText(const QString& text) override;
    int postedKeyCount() const { return postedKeys_; }

  private:
    InputSimSession& session_;
    bool inRun_ = false;
    int postedKeys_ = 0;
};

}  // namespace platform::sim
