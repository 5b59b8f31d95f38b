/*
 * Loads pictures for the menu and prepares the widgets and the drawing target that show it.
 * MenuPicture turns a bare name into a path in the resource folder and passes it to LoadListIcon,
 * which reads the file and has it decoded. Failures come back as a null QImage, which
 * SetupMenuPicture accepts. The caller owns the widgets; the functions here only set them up.
 */
#include "UIController/Menu/LCDMenuArt.h"

#include "Server/QVPictures.h"
#include "Server/QVResults.h"
#include "Server/QVUtilities.h"

#include "LCDBitmap.h"
#include "LCDGfx.h"
#include "LCDScrollingText.h"

#include <QByteArray>
#include <QFile>
#include <QDir>


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint32_t kMenuFrameTime = 322;
constexpr uint32_t kMenuScrollSpeed = 8;
constexpr int kColorTextPoints = 12;
} // namespace

QImage MenuPicture(const QString& name)
{
    // Bare file names only: "../a" or "sub/a" would lead out of the folder itself, and a leading
    // dot is refused as well.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return QImage();
    const QDir folder(GetBundleResourcePath());
    // The name as given wins: "clock" tries "clock" first, then "clock.png".
    for (const QString& file : {name, name + QStringLiteral(".png")}) {
        const QImage picture = LoadListIcon(folder.filePath(file));
        if (!picture.isNull())
            return picture;
    }
    return QImage();
}

QImage LoadListIcon(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    // Opened without blocking, then checked on the open descriptor, so that
    // nothing put there between a check and the read can stall us.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QImage();
    QByteArray data;
    struct stat info {};
    // The size is checked before the buffer is allocated, and only a regular file has a size that
    // tells how much there is to read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxListIconBytes) {
        data.resize(static_cast<qsizetype>(info.st_size));
        qsizetype done = 0;
        // A read may return fewer bytes than asked for, so it goes on from where the last one
        // ended; 0 (the file shrank) or an error ends it.
        while (done < data.size()) {
            const ssize_t got = ::read(fd, data.data() + done, static_cast<size_t>(data.size() - done));
            if (got <= 0)
                break;
            done += got;
        }
        // Cuts off the part that was never filled. If nothing was read, data is empty and the
        // result is a null image.
        data.truncate(done);
    }
    ::close(fd);
    return data.isEmpty() ? QImage() : DecodePicture(data, path);
}

void SetupMenuPicture(CLCDAnimatedBitmap& widget, const QImage& picture, int x, int y, int side)
{
    widget.Initialize();
    widget.SetOrigin(x, y);
    widget.SetSize(side, side);
    // With a null picture the widget is still placed and shown, just without a bitmap set here.
    if (!picture.isNull())
        widget.SetBitmap(picture);
    widget.SetSubpicWidth(static_cast<uint32_t>(side));
    widget.SetAnimationRate(kMenuFrameTime);
    widget.Show(true);
}

void SetupMenuScrollingText(CLCDScrollingText& widget, int x, int y, int width, int height)
{
    widget.Initialize();
    widget.SetOrigin(x, y);
    widget.SetSize(width, height);
    widget.SetWordWrap(false);
    widget.SetScrollDirection(CLCDScrollingText::SCROLL_HORZ);
    widget.SetSpeed(kMenuScrollSpeed);
}

void SetupColorMenuText(CLCDText& widget, bool teal)
{
    widget.SetFontPointSize(kColorTextPoints);
    // Otherwise the widget keeps the font color it has.
    if (teal)
        widget.SetFontColor(MenuTitleColor());
}

void CreateMenuPageTarget(bool color, std::unique_ptr<CLCDGfxBase>& gfx)
{
    // The assignment destroys any target that gfx held before.
    if (color)
        gfx = std::make_unique<CLCDGfxColor>();
    else
        gfx = std::make_unique<CLCDGfxMono>();
    gfx->Initialize();
}
