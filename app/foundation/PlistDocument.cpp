#include "foundation/PlistDocument.h"

#include <algorithm>
#include <cstring>

namespace PlistDocument {

bool looksLikeBinary(QByteArrayView bytes) {
    // Any version: only "00" is read, the others are refused with their reason.
    return bytes.startsWith("bplist");
}

bool looksLikeXml(QByteArrayView bytes) {
    const QByteArrayView head = bytes.first(std::min<qsizetype>(bytes.size(), 64)).trimmed();
    // A byte-order mark may come first.
    const QByteArrayView text = head.startsWith("\xEF\xBB\xBF") ? head.sliced(3).trimmed() : head;
    return text.startsWith("<?xml") || text.startsWith("<plist") || text.startsWith("<!DOCTYPE");
}

ReadResult read(const QByteArray& bytes, const Limits& limits) {
    if (bytes.size() > limits.maxBytes) {
        ReadResult refused;
        refused.error = QStringLiteral("the property list has %1 bytes, more than the %2 allowed")
                            .arg(bytes.size())
                            .arg(limits.maxBytes);
        return refused;
    }
    if (looksLikeBinary(bytes)) {
        return internal::readBinary(bytes, limits);
    }
    if (looksLikeXml(bytes)) {
        return internal::readXml(bytes, limits);
    }
    ReadResult refused;
    refused.error = QStringLiteral("the data is not a binary or XML property list");
    return refused;
}

QString Document::text(std::uint32_t index) const {
    const Node& n = nodes[index];
    if (n.kind != Kind::Text) {
        return {};
    }
    const char* bytes = storage.constData() + n.first;
    if (n.encoding == TextEncoding::Utf8) {
        return QString::fromUtf8(bytes, static_cast<qsizetype>(n.count));
    }
    QString out(static_cast<qsizetype>(n.count / 2), Qt::Uninitialized);
    if (n.encoding == TextEncoding::Utf16Native) {
        std::memcpy(out.data(), bytes, static_cast<std::size_t>(out.size()) * 2);
        return out;
    }
    char16_t* units = reinterpret_cast<char16_t*>(out.data());
    for (std::uint32_t i = 0; i + 1 < n.count; i += 2) {
        units[i / 2] = static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                             static_cast<unsigned char>(bytes[i + 1]));
    }
    return out;
}

QByteArray Document::data(std::uint32_t index) const {
    const Node& n = nodes[index];
    if (n.kind != Kind::Data) {
        return {};
    }
    return storage.mid(n.first, n.count);
}

bool Document::textEquals(std::uint32_t index, QLatin1StringView expected) const {
    const Node& n = nodes[index];
    if (n.kind != Kind::Text) {
        return false;
    }
    const char* bytes = storage.constData() + n.first;
    if (n.encoding == TextEncoding::Utf8) {
        // The keys looked up are ASCII, whose UTF-8 is the same bytes.
        return QByteArrayView(bytes, n.count) == QByteArrayView(expected.data(), expected.size());
    }
    if (n.count != 2 * static_cast<std::uint64_t>(expected.size())) {
        return false;
    }
    for (qsizetype i = 0; i < expected.size(); ++i) {
        char16_t unit = 0;
        if (n.encoding == TextEncoding::Utf16Native) {
            std::memcpy(&unit, bytes + 2 * i, 2);
        } else {
            unit = static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]));
        }
        if (unit != static_cast<unsigned char>(expected.data()[i])) {
            return false;
        }
    }
    return true;
}

bool Document::find(const Node& dictionary, QLatin1StringView key, std::uint32_t* value) const {
    if (dictionary.kind != Kind::Dictionary) {
        return false;
    }
    for (std::uint32_t i = 0; i < dictionary.count; ++i) {
        if (textEquals(keyAt(dictionary, i), key)) {
            *value = valueAt(dictionary, i);
            return true;
        }
    }
    return false;
}

namespace internal {

void measure(Document& document, const Limits& limits, QString* error) {
    enum : std::uint8_t { Unseen, Open, Measured };
    const std::size_t count = document.nodes.size();
    std::vector<std::uint8_t> state(count, Unseen);
    std::vector<std::uint8_t> height(count, 0);     // nesting below and at a node
    std::vector<std::uint64_t> expanded(count, 1);  // values a node stands for
    // Past this the count stops growing: the sum cannot overflow, and the
    // file is refused anyway.
    const std::uint64_t cap = limits.maxExpandedValues == unlimitedValues
                                  ? unlimitedValues / 4
                                  : limits.maxExpandedValues + 1;
    auto members = [](const Node& n) {
        return n.kind == Kind::Dictionary ? 2 * n.count : n.kind == Kind::Array ? n.count : 0u;
    };
    struct Frame {
        std::uint32_t index;
        std::uint32_t next;  // the member to visit next
    };
    // An explicit stack: the nesting may be anything the file says, and is
    // refused once it passes the limit, not when the process stack runs out.
    std::vector<Frame> stack;
    auto enter = [&](std::uint32_t index) -> bool {
        const Node& n = document.nodes[index];
        if (n.kind != Kind::Array && n.kind != Kind::Dictionary) {
            state[index] = Measured;
            return true;
        }
        if (stack.size() >= static_cast<std::size_t>(limits.maxDepth)) {
            *error = QStringLiteral("the property list is nested deeper than %1 levels")
                         .arg(limits.maxDepth);
            return false;
        }
        state[index] = Open;
        stack.push_back({index, 0});
        return true;
    };
    if (!enter(document.root)) {
        return;
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Node& n = document.nodes[top.index];
        if (top.next < members(n)) {
            const std::uint32_t member = document.refs[n.first + top.next];
            ++top.next;
            if (state[member] == Open) {
                *error =
                    QStringLiteral("the property list contains itself (object %1)").arg(member);
                return;
            }
            if (state[member] == Unseen && !enter(member)) {
                return;
            }
            continue;
        }
        // Every member is measured: so is the container.
        std::uint64_t total = 1;
        int deepest = 0;
        for (std::uint32_t i = 0; i < members(n); ++i) {
            const std::uint32_t member = document.refs[n.first + i];
            total = std::min(cap, total + expanded[member]);
            deepest = std::max<int>(deepest, height[member]);
        }
        const std::uint32_t done = top.index;
        stack.pop_back();
        expanded[done] = total;
        height[done] = static_cast<std::uint8_t>(std::min(deepest + 1, 255));
        state[done] = Measured;
        // A member measured before, through another reference, may nest
        // deeper than the path that found it first.
        if (static_cast<std::size_t>(height[done]) + stack.size() >
            static_cast<std::size_t>(limits.maxDepth)) {
            *error = QStringLiteral("the property list is nested deeper than %1 levels")
                         .arg(limits.maxDepth);
            return;
        }
        if (total > limits.maxExpandedValues) {
            *error = QStringLiteral(
                         "the property list holds more than %1 values (a shared value counts at "
                         "every use)")
                         .arg(limits.maxExpandedValues);
            return;
        }
    }
    document.expandedValues = expanded[document.root];
}

}  // namespace internal

}  // namespace PlistDocument
