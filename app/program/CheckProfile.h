#pragma once
// A check start (--check-hooks) composes the whole program, and a composed
// program reads and writes its profile: the settings, the sets (a start
// without sets would put its first sets there), the logs, the desktop's
// link-handler entry, the control sockets. The check runs in a profile of
// its own instead, made empty in a private temporary folder and removed
// when the check ends, so that the user's profile is neither read nor
// changed and a first start after it is still a first start.
#include <memory>
#include <string>

namespace program {

class CheckProfile {
  public:
    // Points HOME and the XDG folders of this process at a new empty
    // profile; null (and the reason on standard error) when none could be
    // made. Call before anything reads a path of the profile.
    static std::unique_ptr<CheckProfile> enter();
    ~CheckProfile();

    CheckProfile(const CheckProfile&) = delete;
    CheckProfile& operator=(const CheckProfile&) = delete;

    const std::string& folder() const { return folder_; }

  private:
    explicit CheckProfile(std::string folder) : folder_(std::move(folder)) {}
    std::string folder_;
};

}  // namespace program
