#include "expansion/FormKeyLogic.h"

#include <algorithm>

FormReturnKeyAction formReturnKeyAction(const FormReturnKeyFacts& facts) {
    if (facts.menuOpen) {
        return FormReturnKeyAction::PassOn;
    }
    if (facts.comboListOpen) {
        return facts.isKeypadEnter ? FormReturnKeyAction::PassOnAsReturn
                                   : FormReturnKeyAction::PassOn;
    }
    switch (facts.focus) {
        case FormFocusKind::MultiLineField:
            if (facts.composing) {
                return FormReturnKeyAction::PassOn;
            }
            return facts.isKeypadEnter ? FormReturnKeyAction::Confirm
                                       : FormReturnKeyAction::InsertLineFeed;
        case FormFocusKind::SingleLineField:
            return facts.composing ? FormReturnKeyAction::PassOn : FormReturnKeyAction::Confirm;
        default:
            return FormReturnKeyAction::Confirm;
    }
}

void FormInitialKeyFilter::begin(unsigned long openTime, QSet<unsigned> heldKeycodes) {
    active_ = true;
    openTime_ = openTime;
    held_ = std::move(heldKeycodes);
}

bool FormInitialKeyFilter::shouldDrop(Event event, unsigned long timestamp, bool autoRepeat,
                                      unsigned keycode) {
    if (!active_) {
        return false;
    }
    if (event == Event::KeyPress &&
        (timestamp < openTime_ || autoRepeat || (keycode != 0 && held_.contains(keycode)))) {
        return true;
    }
    // The desktop may send a held key's repeats as release and press pairs:
    // such a release is no real one.
    if (event == Event::KeyRelease && autoRepeat) {
        return true;
    }
    active_ = false;
    return false;
}

std::optional<int> FormTypeToSelect::keyTyped(const QString& characters, double seconds,
                                              const QStringList& titles) {
    const double since = lastKeystroke_ ? seconds - *lastKeystroke_ : 99.0;
    lastKeystroke_ = seconds;
    if (since > resetSeconds) {
        typed_.clear();
    }
    if (characters.size() != 1 || !characters.at(0).isPrint()) {
        typed_.clear();
        return std::nullopt;
    }
    typed_ = (typed_ + characters).toLower();
    for (int i = 0; i < titles.size(); ++i) {
        if (titles[i].toLower().startsWith(typed_)) {
            return i;
        }
    }
    const bool digits = std::all_of(typed_.begin(), typed_.end(),
                                    [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (digits && !titles.isEmpty()) {
        // Long runs of digits saturate instead of overflowing.
        const qlonglong n = typed_.size() > 9 ? qlonglong(titles.size()) : typed_.toLongLong();
        const qlonglong number = std::clamp<qlonglong>(n, 1, titles.size());
        return int(number - 1);
    }
    return std::nullopt;
}

void FormEventLog::start() {
    exists_ = true;
    text_.clear();
    last_ = QChar();
    count_ = 0;
}

void FormEventLog::log(QChar character) {
    if (!exists_) {
        return;
    }
    if (!character.isNull() && character == last_) {
        ++count_;
        return;
    }
    if (!last_.isNull()) {
        if (count_ > 1) {
            text_ += QString::number(qulonglong(count_));
        }
        text_ += last_;
    }
    last_ = character;
    count_ = character.isNull() ? 0 : 1;
}
