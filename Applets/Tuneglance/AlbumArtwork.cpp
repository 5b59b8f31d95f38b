/*
 * Chooses the source by the address's scheme and remembers the last local picture, so asking again
 * for an unchanged file costs a look at its time and size.
 */
#include "AlbumArtwork.h"

#include "FeedFetching/FeedFetcher.h"

#include "platform/FileContents.h"

#include <QFileInfo>
#include <QUrl>

QImage AlbumArtwork::picture(const QString& address)
{
    const QUrl url(address);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        return feeds::PictureCache::shared().picture(address);
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    const QFileInfo file(path);
    if (path == mFile && file.lastModified() == mModified && file.size() == mSize)
        return mPicture;
    // Noted before the read, so a file that fails is remembered as a null picture and not tried
    // again until it changes.
    mFile = path;
    mModified = file.lastModified();
    mSize = file.size();
    const std::optional<QByteArray> bytes = platform::readFileContents(path, kMaximumFileBytes);
    mPicture = bytes ? feeds::decodePicture(*bytes, kDecodeLimitMB) : QImage();
    return mPicture;
}
