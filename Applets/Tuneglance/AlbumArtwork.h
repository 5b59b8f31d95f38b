#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

// The album artwork a player names by address ("mpris:artUrl"): a file: URL
// of a regular file of at most kMaximumFileBytes, read and decoded here; an
// http or https address fetched in the background by the applets' picture
// cache (nothing until it has arrived). Any other address, or a picture that
// cannot be read or would need more than kDecodeLimitMB to decode, gives
// nothing, and the caller shows its empty cover.
class AlbumArtwork {
public:
    static constexpr qint64 kMaximumFileBytes = 8 * 1024 * 1024;
    static constexpr int kDecodeLimitMB = 64;

    QImage picture(const QString& address);

private:
    // The last file decoded, read again only when it changed.
    QString mFile;
    QDateTime mModified;
    qint64 mSize = -1;
    QImage mPicture;
};
