#include "ViewControllers/ZKCompressedPicture.h"

#include <QPainter>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Rows per band: small enough that a key's repaint inflates a few tens of
// kilobytes, large enough that the bands compress well.
constexpr int kRowsPerBand = 16;

// Drawn as the raster engine draws a pixmap of a picture with alpha.
constexpr QImage::Format kBandFormat = QImage::Format_ARGB32_Premultiplied;

// The stored form: this mark; the source file's size and CRC-32; the
// picture's width, height, rows per band and number of bands; then each
// band as its length and its bytes (qCompress's: the inflated size, big
// endian, then the deflated rows). Every number is 32 bits, big endian.
constexpr char kStoredMark[8] = {'Z', 'K', 'B', 'A', 'N', 'D', 'S', '1'};
constexpr int kStoredNumbers = 6;
// Far above any picture of ours; keeps a damaged header from promising bands
// of gigabytes.
constexpr quint32 kLargestSide = 16384;

quint32 checksumOf(QByteArrayView bytes)
{
    uLong sum = crc32(0, nullptr, 0);
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    for (qsizetype left = bytes.size(); left > 0;) {
        const auto piece = static_cast<uInt>(std::min<qsizetype>(left, std::numeric_limits<uInt>::max()));
        sum = crc32(sum, data, piece);
        data += piece;
        left -= piece;
    }
    return static_cast<quint32>(sum);
}

void appendNumber(QByteArray& bytes, quint32 number)
{
    const quint32 stored = qToBigEndian(number);
    bytes.append(reinterpret_cast<const char*>(&stored), sizeof stored);
}

// Reads the stored form front to back; false once it runs short.
class StoredReader
{
public:
    explicit StoredReader(QByteArrayView bytes) : mBytes(bytes) {}

    bool number(quint32& value)
    {
        if (mBytes.size() - mAt < qsizetype(sizeof value))
            return false;
        value = qFromBigEndian<quint32>(mBytes.data() + mAt);
        mAt += qsizetype(sizeof value);
        return true;
    }
    bool take(qsizetype count, QByteArrayView& piece)
    {
        if (count < 0 || mBytes.size() - mAt < count)
            return false;
        piece = mBytes.sliced(mAt, count);
        mAt += count;
        return true;
    }
    bool atEnd() const { return mAt == mBytes.size(); }

private:
    QByteArrayView mBytes;
    qsizetype mAt = 0;
};

} // namespace

ZKCompressedPicture::ZKCompressedPicture(QImage picture)
{
    if (picture.isNull())
        return;
    picture.convertTo(kBandFormat);
    const QImage& drawn = picture;
    mSize = drawn.size();
    const qsizetype lineBytes = static_cast<qsizetype>(mSize.width()) * 4;
    for (int top = 0; top < mSize.height(); top += kRowsPerBand) {
        const int rows = std::min(kRowsPerBand, mSize.height() - top);
        QByteArray raw;
        raw.reserve(lineBytes * rows);
        for (int row = top; row < top + rows; ++row)
            raw.append(reinterpret_cast<const char*>(drawn.constScanLine(row)), lineBytes);
        // The fastest level: the art is flat colour and gradients, which it
        // still packs some sixtyfold.
        QByteArray compressed = qCompress(raw, 1);
        // qCompress leaves room for bytes that did not compress.
        compressed.squeeze();
        mBands.push_back(std::move(compressed));
    }
}

int ZKCompressedPicture::bandRows(std::size_t index) const
{
    return std::min(kRowsPerBand, mSize.height() - static_cast<int>(index) * kRowsPerBand);
}

QImage ZKCompressedPicture::band(std::size_t index) const
{
    const int rows = bandRows(index);
    const QByteArray raw = qUncompress(mBands[index]);
    if (raw.size() != static_cast<qsizetype>(mSize.width()) * 4 * rows)
        return {};
    // Copied out of the inflated bytes, which end with this call.
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), mSize.width(), rows, mSize.width() * 4, kBandFormat)
        .copy();
}

QImage ZKCompressedPicture::toImage() const
{
    if (isNull())
        return {};
    QImage whole(mSize, kBandFormat);
    whole.fill(Qt::transparent);
    QPainter painter(&whole);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (std::size_t index = 0; index < mBands.size(); ++index)
        painter.drawImage(QPoint(0, static_cast<int>(index) * kRowsPerBand), band(index));
    return whole;
}

void ZKCompressedPicture::draw(QPainter& painter, const QPoint& origin, const QRect& area) const
{
    if (isNull())
        return;
    if (painter.transform().type() > QTransform::TxTranslate) {
        painter.drawImage(origin, toImage());
        return;
    }
    const QRect shown = area.intersected(QRect(origin, mSize));
    if (shown.isEmpty())
        return;
    const int first = (shown.top() - origin.y()) / kRowsPerBand;
    const int last = (shown.bottom() - origin.y()) / kRowsPerBand;
    for (int index = first; index <= last; ++index)
        painter.drawImage(origin + QPoint(0, index * kRowsPerBand), band(static_cast<std::size_t>(index)));
}

QByteArray ZKCompressedPicture::storedForm(QByteArrayView source) const
{
    QByteArray stored(kStoredMark, sizeof kStoredMark);
    appendNumber(stored, static_cast<quint32>(source.size()));
    appendNumber(stored, checksumOf(source));
    appendNumber(stored, static_cast<quint32>(mSize.width()));
    appendNumber(stored, static_cast<quint32>(mSize.height()));
    appendNumber(stored, kRowsPerBand);
    appendNumber(stored, static_cast<quint32>(mBands.size()));
    for (const QByteArray& band : mBands) {
        appendNumber(stored, static_cast<quint32>(band.size()));
        stored.append(band);
    }
    return stored;
}

ZKCompressedPicture ZKCompressedPicture::fromStoredForm(QByteArrayView stored, QByteArrayView source)
{
    StoredReader reader(stored);
    QByteArrayView mark;
    quint32 numbers[kStoredNumbers] = {};
    if (!reader.take(sizeof kStoredMark, mark) || std::memcmp(mark.data(), kStoredMark, sizeof kStoredMark) != 0)
        return {};
    for (quint32& number : numbers) {
        if (!reader.number(number))
            return {};
    }
    const auto [sourceSize, sourceChecksum, width, height, rowsPerBand, bandCount] = numbers;
    if (sourceSize != quint64(source.size()) || sourceChecksum != checksumOf(source))
        return {};
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide || rowsPerBand != kRowsPerBand
        || bandCount != (height + kRowsPerBand - 1) / kRowsPerBand)
        return {};
    ZKCompressedPicture picture;
    picture.mSize = QSize(int(width), int(height));
    picture.mBands.reserve(bandCount);
    for (std::size_t index = 0; index < bandCount; ++index) {
        quint32 length = 0;
        QByteArrayView band;
        quint32 inflated = 0;
        // Each band must promise exactly its rows, so that inflating it
        // never asks for more room than the picture has.
        if (!reader.number(length) || !reader.take(length, band) || band.size() <= qsizetype(sizeof inflated))
            return {};
        inflated = qFromBigEndian<quint32>(band.data());
        if (inflated != width * 4 * quint32(picture.bandRows(index)))
            return {};
        picture.mBands.emplace_back(band.toByteArray());
    }
    if (!reader.atEnd())
        return {};
    return picture;
}
