#include "foundation/text/IndexSetExtensions.h"

#include <QLoggingCategory>

#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcText)

namespace IndexSetExtensions {

namespace {

constexpr char alphabet[] = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz!%&+-/<=>$";
static_assert(sizeof(alphabet) == 65);

// Writes the blocks: repetitions of the block written last are counted and
// flushed as that block's character (one) or a digit (two to eleven).
class Writer {
  public:
    void close(unsigned mask, bool last) {
        if (mask == written_) {
            if (++repeats_ == 11) {
                text_ += QLatin1Char('9');
                repeats_ = 0;
            }
            return;
        }
        if (last && mask == 0) {
            return;
        }
        flushRepeats();
        text_ += QLatin1Char(alphabet[mask]);
        written_ = mask;
    }

    QString finish() {
        flushRepeats();
        return text_;
    }

  private:
    void flushRepeats() {
        if (repeats_ == 1) {
            text_ += QLatin1Char(alphabet[written_]);
        } else if (repeats_ >= 2) {
            text_ += QLatin1Char(static_cast<char>('0' + repeats_ - 2));
        }
        repeats_ = 0;
    }

    QString text_;
    unsigned written_ = 0;
    int repeats_ = 0;
};

}  // namespace

QString compactStringRepresentation(const IndexSet& indexes) {
    qCDebug(lcText) << "n Encoding =" << 64;
    Writer writer;
    std::uint64_t block = 0;
    unsigned mask = 0;
    for (std::uint64_t index : indexes) {
        while (index / 6 > block) {
            writer.close(mask, false);
            mask = 0;
            ++block;
        }
        mask |= 1u << (index % 6);
    }
    writer.close(mask, true);
    QString text = writer.finish();
    // The empty set still needs one character to be read back as a set.
    return text.isEmpty() ? QStringLiteral("@") : text;
}

IndexSet indexSetFromCompactStringRepresentation(const QString& text) {
    IndexSet indexes;
    std::uint64_t offset = 0;
    unsigned lastMask = 0;
    const auto addMask = [&](unsigned mask) {
        for (unsigned bit = 0; bit < 6; ++bit) {
            if (mask & (1u << bit)) {
                indexes.insert(offset + bit);
            }
        }
        offset += 6;
    };
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9') {
            for (int k = 0; k < u - '0' + 2; ++k) {
                addMask(lastMask);
            }
            continue;
        }
        const char* found =
            u < 0x80 && u != 0 ? std::strchr(alphabet, static_cast<char>(u)) : nullptr;
        lastMask = found != nullptr ? static_cast<unsigned>(found - alphabet) : 0;
        addMask(lastMask);
    }
    return indexes;
}

}  // namespace IndexSetExtensions
