#pragma once
// The digest a rule's expansion is stored under, kept small: a large base
// holds one per rule, so the usual form (64 lower-case hexadecimal digits)
// is kept as its 32 bytes; any other text is kept as it was given.
#include <QString>

#include <array>
#include <cstdint>

class ExpansionDigest {
  public:
    ExpansionDigest() = default;
    explicit ExpansionDigest(const QString& text);

    // The digest as it was given.
    QString text() const;
    bool isEmpty() const { return !packed_ && other_.isEmpty(); }

    friend bool operator==(const ExpansionDigest&, const ExpansionDigest&) = default;

  private:
    std::array<std::uint8_t, 32> bytes_{};
    bool packed_ = false;
    QString other_;
};
