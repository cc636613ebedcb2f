#pragma once
// A UUID as a rule keeps it: the form the program makes and stores (8-4-4-4-12
// hexadecimal digits, all in lower or all in upper case) as its 16 bytes and
// the case, a third of what the text takes in a string of its own (a large
// base holds one per rule). Texts in any other form are not packed: the
// holder keeps them as they are.
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

class PackedUuid {
  public:
    PackedUuid() = default;

    // Holds the text when it is a UUID in the packed form and answers true;
    // holds nothing and answers false otherwise.
    bool pack(QStringView text);
    void clear() { *this = PackedUuid(); }
    bool isPacked() const { return letters_ != Letters::None; }
    // The text packed, exactly as it was given; empty when nothing is held.
    QString text() const;
    // Whether the text is the one held (the same text, case included).
    bool holds(QStringView text) const;

    friend bool operator==(const PackedUuid&, const PackedUuid&) = default;

  private:
    enum class Letters : std::uint8_t { None, Lower, Upper };
    std::array<std::uint8_t, 16> bytes_{};
    Letters letters_ = Letters::None;
};
