#include "keystroke/LWOutputSink.h"

#include "foundation/Logger.h"

namespace keystroke {

void LWOutputSink::postKey(const PostedKey& key) {
    if (!output_.isInOutputRun())
        output_.beginOutputRun();
    if (!key.text.isEmpty()) {
        // A text part goes out whole on its key-down; the key-up carries
        // the same text and adds nothing.
        if (!key.down)
            return;
        if (output_.postText(key.text) == platform::TextOutcome::NeedsPaste) {
            if (paste_)
                paste_(key.text);
            else {
                ++lostTextParts_;
                Logger::logWithLevel(Logger::Warning,
                                     "text part of %lld characters could not be typed and no "
                                     "paste is set up",
                                     static_cast<long long>(key.text.size()));
            }
        }
        return;
    }
    output_.postKey(key.keyCode, key.eventFlags,
                    key.down ? platform::KeyDirection::Down : platform::KeyDirection::Up);
}

void LWOutputSink::outputFinished() {
    if (played_)
        played_();
    if (output_.isInOutputRun())
        output_.endOutputRun();
    if (idle_)
        idle_();
}

}  // namespace keystroke
