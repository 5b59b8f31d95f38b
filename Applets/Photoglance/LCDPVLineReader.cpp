/*
 * Reads a PNG, BMP or TIFF picture a line, a strip or a row of tiles at a time and shrinks it on
 * the way, so that the decoding buffers stay within the caller's bound. The entry point at the end
 * picks a reader by the file's first bytes. The reader checks the header against the target size
 * and the bound, turns each line into 8-bit RGBA and hands it to one accumulator, which averages
 * it into the target. Other formats, pictures smaller than the target, buffers over the bound and
 * failed reads give a null image.
 */
#include "LCDPVLineReader.h"

#include <QFile>
#include <QtEndian>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The smaller picture the file's lines are folded into, one line at a time
// in either order; the lines are 8-bit RGBA.
class FoldedPicture {
public:
    // The target must be no larger than the source either way, as the readers check, or some
    // target columns would get no pixel and stay black. m_column is worked out once for all lines:
    // from 1000 columns to 320, columns 0 to 3 go to 0 and column 4 goes to 1.
    FoldedPicture(QSize source, QSize target)
        : m_source(source)
        , m_picture(target, QImage::Format_RGB32)
        , m_sums(static_cast<size_t>(target.width()) * 3)
        , m_counts(static_cast<size_t>(target.width()))
        , m_column(static_cast<size_t>(source.width()))
    {
        m_picture.fill(Qt::black);
        for (int x = 0; x < source.width(); ++x)
            m_column[static_cast<size_t>(x)] = static_cast<int>(qint64(x) * target.width() / source.width());
    }

    void addLine(int y, const uchar* rgba)
    {
        const int row = static_cast<int>(qint64(y) * m_picture.height() / m_source.height());
        if (row != m_row) {
            flush();
            m_row = row;
        }
        for (int x = 0; x < m_source.width(); ++x, rgba += 4) {
            // On black, as the picture is shown.
            const auto column = static_cast<size_t>(m_column[static_cast<size_t>(x)]);
            const unsigned alpha = rgba[3];
            // A value of 200 at alpha 128 adds 200 * 128 / 255 = 100, while the pixel still counts
            // as a whole one, so transparency darkens the average.
            m_sums[column * 3] += rgba[0] * alpha / 255;
            m_sums[column * 3 + 1] += rgba[1] * alpha / 255;
            m_sums[column * 3 + 2] += rgba[2] * alpha / 255;
            ++m_counts[column];
        }
    }

    QImage finish()
    {
        flush();
        return m_picture;
    }

private:
    void flush()
    {
        // A row of -1 means that no line is pending, as before the first line and after each
        // flush.
        if (m_row < 0)
            return;
        auto* line = reinterpret_cast<QRgb*>(m_picture.scanLine(m_row));
        for (size_t x = 0; x < m_counts.size(); ++x) {
            if (m_counts[x] == 0)
                continue;
            const quint64 count = m_counts[x];
            line[x] = qRgb(static_cast<int>(m_sums[x * 3] / count), static_cast<int>(m_sums[x * 3 + 1] / count),
                           static_cast<int>(m_sums[x * 3 + 2] / count));
        }
        std::fill(m_sums.begin(), m_sums.end(), 0);
        std::fill(m_counts.begin(), m_counts.end(), 0);
        m_row = -1;
    }

    QSize m_source;
    QImage m_picture;
    std::vector<quint64> m_sums;
    std::vector<quint64> m_counts;
    std::vector<int> m_column;
    int m_row = -1;
};

// Tells whether this many lines of four-byte pixels fit the bound: 1000 pixels by 16 lines take
// 64000 bytes. Callers pass the lines their buffers hold.
bool fitsBound(qint64 width, qint64 lines, qint64 boundBytes)
{
    return width > 0 && lines > 0 && width * lines * 4 <= boundBytes;
}

// PNG. libpng reports errors by a long jump: what lives across it is on
// the heap, reached from the frame that set the jump, and the frames it
// leaves hold nothing that needs destroying.
struct PngRead {
    QFile file;
    QSize size;
    qint64 boundBytes = 0;
    std::optional<FoldedPicture> folded;
    std::vector<png_byte> line;
    QImage result;
};

// libpng's read callback. It must not return after a short read, as libpng would go on with bytes
// that were never filled in; png_error leaves by the long jump instead.
void readPngInput(png_structp png, png_bytep data, size_t length)
{
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (read->file.read(reinterpret_cast<char*>(data), static_cast<qint64>(length)) != static_cast<qint64>(length))
        png_error(png, "the file ends early");
}

// Runs under the jump set in readPng, so a libpng call here may leave without returning. The
// result is set only after the last row and so stays null on an error or early return.
void readPngLines(png_structp png, png_infop info, PngRead& read)
{
    png_set_read_fn(png, &read, readPngInput);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Together these bring the picture to four bytes a pixel: palette and low-bit grey expanded,
    // 16-bit samples cut to 8, grey made RGB, opaque alpha added where there is none.
    // png_read_update_info must follow, or png_get_rowbytes would still describe the stored
    // layout.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    // An interlaced picture's first pass is the picture at an eighth of its
    // size each way, read before anything else.
    const png_uint_32 columns = interlaced ? PNG_PASS_COLS(width, 0) : width;
    // The pass size rounds up: 2553 columns give 320, but 2552 give 319, which the check below
    // refuses for a target 320 wide.
    const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, 0) : height;
    if (png_get_rowbytes(png, info) != size_t(width) * 4 || !fitsBound(width, 1, read.boundBytes)
        || columns < static_cast<png_uint_32>(read.size.width()) || rows < static_cast<png_uint_32>(read.size.height()))
        return;
    read.line.resize(size_t(width) * 4);
    read.folded.emplace(QSize(static_cast<int>(columns), static_cast<int>(rows)), read.size);
    for (png_uint_32 y = 0; y < rows; ++y) {
        png_read_row(png, read.line.data(), nullptr);
        read.folded->addLine(static_cast<int>(y), read.line.data());
    }
    read.result = read.folded->finish();
}

QImage readPng(const QString& path, QSize size, qint64 boundBytes)
{
    auto read = std::make_unique<PngRead>();
    read->file.setFileName(path);
    read->size = size;
    read->boundBytes = boundBytes;
    if (!read->file.open(QIODevice::ReadOnly))
        return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                             [](png_structp, png_const_charp) {});
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error comes back here with a nonzero setjmp, skips the reading and goes on to the
    // clean-up, so both ways free the structures.
    if (info && setjmp(png_jmpbuf(png)) == 0)
        readPngLines(png, info, *read);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return read->result;
}

// BMP, uncompressed, 8 bits with a palette or 24 and 32 bits.
QImage readBmp(const QString& path, QSize size, qint64 boundBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // These are 14 bytes of file header and 40 of info header. Longer info headers begin with the
    // same fields, so the offsets hold for them too; shorter ones are refused below.
    const QByteArray head = file.read(54);
    if (head.size() < 54 || !head.startsWith("BM"))
        return {};
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(head.constData() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(head.constData() + at); };
    const quint32 pixelsAt = u32(10);
    const quint32 headerSize = u32(14);
    const qint64 width = qFromLittleEndian<qint32>(head.constData() + 18);
    const qint64 signedHeight = qFromLittleEndian<qint32>(head.constData() + 22);
    const int bits = u16(28);
    const quint32 compression = u32(30);
    const qint64 height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (headerSize < 40 || compression != 0 || (bits != 8 && bits != 24 && bits != 32) || width <= 0 || height <= 0
        || width < size.width() || height < size.height())
        return {};
    // Stored rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, and
    // (120 + 31) / 32 * 4 gives 16.
    const qint64 stride = (width * bits + 31) / 32 * 4;
    if (!fitsBound(width, 2, boundBytes))
        return {};
    std::vector<QRgb> palette;
    if (bits == 8) {
        const quint32 used = u32(46);
        const quint32 colours = used == 0 || used > 256 ? 256 : used;
        if (!file.seek(14 + headerSize))
            return {};
        const QByteArray entries = file.read(colours * 4);
        if (entries.size() != static_cast<qsizetype>(colours * 4))
            return {};
        for (quint32 i = 0; i < colours; ++i) {
            const auto* entry = reinterpret_cast<const uchar*>(entries.constData()) + i * 4;
            palette.push_back(qRgb(entry[2], entry[1], entry[0]));
        }
        // Filled up to 256 entries so that any byte in a row is a valid index; colours the file
        // leaves out are black.
        palette.resize(256, qRgb(0, 0, 0));
    }
    if (!file.seek(pixelsAt))
        return {};
    FoldedPicture folded(QSize(static_cast<int>(width), static_cast<int>(height)), size);
    std::vector<uchar> stored(static_cast<size_t>(stride));
    std::vector<uchar> line(static_cast<size_t>(width) * 4);
    for (qint64 i = 0; i < height; ++i) {
        if (file.read(reinterpret_cast<char*>(stored.data()), stride) != stride)
            return {};
        for (qint64 x = 0; x < width; ++x) {
            uchar* out = &line[static_cast<size_t>(x) * 4];
            if (bits == 8) {
                const QRgb colour = palette[stored[static_cast<size_t>(x)]];
                out[0] = static_cast<uchar>(qRed(colour));
                out[1] = static_cast<uchar>(qGreen(colour));
                out[2] = static_cast<uchar>(qBlue(colour));
            } else {
                const uchar* in = &stored[static_cast<size_t>(x * (bits / 8))];
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            out[3] = 255;
        }
        // Stored from the bottom up unless its height is negative.
        folded.addLine(static_cast<int>(signedHeight > 0 ? height - 1 - i : i), line.data());
    }
    return folded.finish();
}

// TIFF, through libtiff's RGBA reading of a strip or a row of tiles.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

void tiffLineToRgba(const uint32_t* in, qint64 width, uchar* out)
{
    for (qint64 x = 0; x < width; ++x, out += 4) {
        out[0] = static_cast<uchar>(TIFFGetR(in[x]));
        out[1] = static_cast<uchar>(TIFFGetG(in[x]));
        out[2] = static_cast<uchar>(TIFFGetB(in[x]));
        out[3] = static_cast<uchar>(TIFFGetA(in[x]));
    }
}

QImage readTiff(const QString& path, QSize size, qint64 boundBytes)
{
    // Its messages would go to standard error for every picture.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    if (!tiff)
        return {};
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)
        || width < static_cast<uint32_t>(size.width()) || height < static_cast<uint32_t>(size.height()))
        return {};
    FoldedPicture folded(QSize(static_cast<int>(width), static_cast<int>(height)), size);
    std::vector<uchar> line(size_t(width) * 4);
    if (TIFFIsTiled(tiff.get())) {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &tileHeight);
        // The bound covers one tile and the band together: at width 1000 with tiles of 256 by 256,
        // (1000 + 256) * 256 * 4 = 1286144 bytes.
        if (tileWidth == 0 || tileHeight == 0 || !fitsBound(qint64(width) + tileWidth, tileHeight, boundBytes))
            return {};
        std::vector<uint32_t> tile(size_t(tileWidth) * tileHeight);
        std::vector<uint32_t> band(size_t(width) * tileHeight);
        // Lines are folded whole, so a row of tiles is first gathered side by side in the band.
        for (uint32_t top = 0; top < height; top += tileHeight) {
            const uint32_t rows = std::min(tileHeight, height - top);
            for (uint32_t left = 0; left < width; left += tileWidth) {
                if (!TIFFReadRGBATile(tiff.get(), left, top, tile.data()))
                    return {};
                // Edge tiles reach past the picture: at width 1000, the tile starting at 768 gives
                // only 232 columns. Its raster still has the full tile size, so the flip below
                // counts from tileHeight, not from rows.
                const uint32_t columns = std::min(tileWidth, width - left);
                // The tile's raster starts at its bottom left.
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(&band[size_t(r) * width + left], &tile[size_t(tileHeight - 1 - r) * tileWidth],
                                columns * sizeof(uint32_t));
            }
            for (uint32_t r = 0; r < rows; ++r) {
                tiffLineToRgba(&band[size_t(r) * width], width, line.data());
                folded.addLine(static_cast<int>(top + r), line.data());
            }
        }
        return folded.finish();
    }
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Without the tag libtiff gives its largest value, which becomes one strip of the whole
    // height; a 0 becomes 1, or the loop below would not advance. The size check above has made
    // height at least 1, as the clamp needs.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    if (!fitsBound(width, rowsPerStrip, boundBytes))
        return {};
    std::vector<uint32_t> strip(size_t(width) * rowsPerStrip);
    for (uint32_t top = 0; top < height; top += rowsPerStrip) {
        if (!TIFFReadRGBAStrip(tiff.get(), top, strip.data()))
            return {};
        const uint32_t rows = std::min(rowsPerStrip, height - top);
        // The strip's raster starts at its bottom left.
        for (uint32_t r = 0; r < rows; ++r) {
            // Unlike a tile, a short last strip fills only its own rows, so the flip counts from
            // rows.
            tiffLineToRgba(&strip[size_t(rows - 1 - r) * width], width, line.data());
            folded.addLine(static_cast<int>(top + r), line.data());
        }
    }
    return folded.finish();
}

} // namespace

// Goes by the file's first bytes, not its name. The readers count on a non-empty size: comparing
// the source with it also rules out a zero width or height, by which the folding divides.
QImage readPictureLineByLine(const QString& path, QSize size, qint64 boundBytes)
{
    if (size.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray magic = file.read(4);
    file.close();
    if (magic.startsWith("\x89PNG"))
        return readPng(path, size, boundBytes);
    if (magic.startsWith("BM"))
        return readBmp(path, size, boundBytes);
    // The lengths are given because both marks contain a zero byte, which would otherwise end the
    // array early.
    if (magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4))
        return readTiff(path, size, boundBytes);
    return {};
}
