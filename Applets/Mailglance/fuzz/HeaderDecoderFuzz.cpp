#include "Mailglance/MessageHeaderDecoder.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every refused value logs a line; the fuzzer refuses thousands a second.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Header lines reach the decoder as UTF-8 text when they are valid, else
    // read byte for byte; both shapes are tried.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CMessageHeaderDecoder decoder;
    QString decoded;
    (void)decoder.Decode(QString::fromUtf8(bytes), &decoded);
    (void)decoder.Decode(QString::fromLatin1(bytes), &decoded);
    (void)CMessageHeaderDecoder::DecodeForDisplay(QString::fromUtf8(bytes), 128);
    return 0;
}
