#include "foundation/text/TextCodec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace TextCodec {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first invalid or unmappable sequence.
Converter openStrict(const QByteArray& name) {
    if (name.isEmpty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.constData(), &status));
    if (U_FAILURE(status)) {
        return {};
    }
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    return U_SUCCESS(status) ? std::move(converter) : Converter();
}

}  // namespace

bool isKnownEncoding(const QByteArray& name) {
    return static_cast<bool>(openStrict(name));
}

QByteArray canonicalName(const QByteArray& name) {
    Converter converter = openStrict(name);
    if (!converter) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(converter.get(), &status);
    return U_SUCCESS(status) && canonical != nullptr ? QByteArray(canonical) : QByteArray();
}

std::optional<QString> decode(const QByteArray& bytes, const QByteArray& encoding) {
    Converter converter = openStrict(encoding);
    if (!converter) {
        return std::nullopt;
    }
    // At most two UTF-16 units per input byte, plus room for a signature.
    QString text(bytes.size() * 2 + 2, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), bytes.constData(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    text.truncate(length);
    return text;
}

std::optional<QByteArray> encode(const QString& text, const QByteArray& encoding) {
    Converter converter = openStrict(encoding);
    if (!converter) {
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(UCNV_GET_MAX_BYTES_FOR_STRING(
                         text.size() + 1, ucnv_getMaxCharSize(converter.get()))),
                     Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_fromUChars(converter.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                        reinterpret_cast<const UChar*>(text.constData()),
                        static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    bytes.truncate(length);
    return bytes;
}

}  // namespace TextCodec
