#pragma once
// The digest a rule's expansion is stored under, kept small: a large base
// holds one per rule, so the usual form (64 lower-case hexadecimal digits) is
// kept as its 32 bytes. Texts in any other form are not packed: the holder
// keeps them as they are.
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

class ExpansionDigest {
  public:
    ExpansionDigest() = default;

    // Holds the text when it is a digest in the usual form and answers true;
    // holds nothing and answers false otherwise.
    bool pack(QStringView text);
    void clear() { *this = ExpansionDigest(); }
    bool isPacked() const { return packed_; }
    // The digest as it was given; empty when nothing is held.
    QString text() const;

    friend bool operator==(const ExpansionDigest&, const ExpansionDigest&) = default;

  private:
    std::array<std::uint8_t, 32> bytes_{};
    bool packed_ = false;
};
