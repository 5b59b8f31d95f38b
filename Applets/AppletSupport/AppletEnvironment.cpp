/*
 * Prepares an applet's process and answers its lookups for texts, pictures and whole-number
 * settings. The install prefix is worked out from the program's own folder and handed on through
 * environment variables, so PrepareAppletProcess() has to run before any code that reads them. The
 * picture and setting lookups keep no state, and give a null picture or the default value when
 * nothing usable is found.
 */
#include "AppletEnvironment.h"

#include "platform/PngImage.h"
#include "platform/Places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>

#include <unistd.h>

namespace applet {

namespace {

// The install prefix when the program runs from the applets' folder.
QString prefixAboveAppletFolder()
{
    // From /opt/lib/SUITE_NAME/Applets/Color Only the walk drops "Color Only", checks "Applets"
    // and the suite name on its way up, then passes lib to reach /opt. The name of the lib folder
    // itself is not checked.
    QDir folder(platform::Places::executableFolder());
    if (folder.dirName() == QLatin1String("Color Only"))
        folder.cdUp();
    if (folder.dirName() != QLatin1String("Applets") || !folder.cdUp() || folder.dirName() != QLatin1String(SUITE_NAME)
        || !folder.cdUp() || !folder.cdUp())
        return {};
    return folder.absolutePath();
}

void interruptAsTermination(int)
{
    ::kill(::getpid(), SIGTERM);
}

} // namespace

void PrepareAppletProcess()
{
    const QString prefix = prefixAboveAppletFolder();
    if (!prefix.isEmpty()) {
        // A variable that is set but empty counts as given and is left alone.
        if (!qEnvironmentVariableIsSet("SUITE_DATA_DIR"))
            qputenv("SUITE_DATA_DIR", QFile::encodeName(prefix + "/share/" SUITE_NAME));
        if (!qEnvironmentVariableIsSet("SUITE_QVLCD_LIBRARY"))
            qputenv("SUITE_QVLCD_LIBRARY", QFile::encodeName(prefix + "/lib/" SUITE_NAME "/libqvlcd.so"));
        if (!qEnvironmentVariableIsSet("SUITE_MOVIE_DECODER_MODULE"))
            qputenv("SUITE_MOVIE_DECODER_MODULE", QFile::encodeName(prefix + "/lib/" SUITE_NAME "/MovieDecoder.so"));
    }
    struct sigaction action {};
    action.sa_handler = interruptAsTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

bool ClaimSingleInstance(const QString& applet)
{
    const QString path = platform::Places::temporaryItemsFolder() + QStringLiteral("/%1.applet.lock").arg(applet);
    // Kept open, and so locked, until the process ends.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return true; // no lock to be had: run rather than never
    // LOCK_NB makes a second copy fail at once instead of waiting for the first one to end.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    return true;
}

platform::StringTable AppletStrings(const QString& applet)
{
    return platform::StringTable::load(applet);
}

QImage AppletPicture(const QString& applet, const QString& name)
{
    const QString folder = platform::Places::programDataFolder(applet);
    const QFileInfo info(name);
    // A name with a slash is refused, so the lookup stays inside the applet's own folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    QStringList candidates;
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("png") || suffix == QLatin1String("jpg"))
        candidates << name;
    else if (suffix.isEmpty())
        candidates << name + QStringLiteral(".png");
    else
        candidates << info.completeBaseName() + QStringLiteral(".png") << name;
    // The first candidate that can be read wins: "clock.tif" is tried as clock.png and then as
    // clock.tif, "clock" only as clock.png.
    for (const QString& candidate : candidates) {
        const QImage picture = platform::readPicture(folder + QLatin1Char('/') + candidate);
        if (!picture.isNull())
            return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return {};
}

int SettingInteger(const QVariantMap& settings, const QString& key, int defaultValue, int minimum, int maximum)
{
    const QVariant value = settings.value(key);
    bool isNumber = false;
    // A text value such as "5" counts as no number, though QVariant could convert it. The range is
    // checked in 64 bits, so a huge value cannot wrap into the range when it is narrowed to int.
    const qlonglong number = value.typeId() == QMetaType::QString ? 0 : value.toLongLong(&isNumber);
    if (!value.isValid() || !isNumber || number < minimum || number > maximum)
        return defaultValue;
    return static_cast<int>(number);
}

} // namespace applet
