/*
 * Puts a decoder module, loaded at run time, behind LCDMVMovieDecoder. movieDecoderModule() loads
 * and checks the module once per process; the decoder, the sound sink and the picture reader each
 * start by asking it for the module's function table. A movie file is opened here first and the
 * module gets the name of the open descriptor instead of the path, while a network address is
 * passed on as it is. The engine that the module returns does the playing, and without one the
 * playback calls do nothing.
 */
#include "Movieglance/LCDMVMovieDecoder.h"

#include "platform/FileContents.h"
#include "platform/Places.h"
#include "platform/TrustedLibrary.h"

#include <QFileInfo>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace {

QString moduleFile()
{
    // Unset and empty count the same. A value that names a missing file does not fall back to the
    // installed module; loading then fails with that name in the reason.
    const QByteArray moved = qgetenv("SUITE_MOVIE_DECODER_MODULE");
    if (!moved.isEmpty())
        return QString::fromLocal8Bit(moved);
    return QFileInfo(platform::Places::executableFolder() + QStringLiteral("/../lib/" SUITE_NAME "/MovieDecoder.so"))
        .absoluteFilePath();
}

// A movie file chosen by the user, opened for the module only when it is a
// regular file, looked at and opened without waiting: a FIFO would hold the
// opening thread until someone writes to it, a device node or a folder is no
// movie. The module reads that very file through the descriptor's name, so
// nothing put in its place since is read.
class RegularMovieFile {
public:
    RegularMovieFile(const QString& path, QString* error)
    {
        struct stat status {};
        m_descriptor = platform::openRegularFile(QFileInfo(path).absoluteFilePath(), status, error);
    }
    ~RegularMovieFile()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    // A copy would close the same descriptor a second time.
    RegularMovieFile(const RegularMovieFile&) = delete;
    RegularMovieFile& operator=(const RegularMovieFile&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    // Descriptor 7 gives "/proc/self/fd/7". The name is good only while this object lives;
    // afterwards it leads nowhere, or to another file that was given the same number.
    QString name() const { return QStringLiteral("/proc/self/fd/%1").arg(m_descriptor); }

private:
    int m_descriptor = -1;
};

} // namespace

const MovieDecoderModule* movieDecoderModule(QString* problem)
{
    // Loaded once; a module that cannot be loaded is not tried again.
    static std::once_flag once;
    // Both are written only inside call_once, which makes other threads wait for the first caller,
    // so reading them afterwards needs no lock. The reason is kept because later callers get the
    // same answer without a new attempt.
    static const MovieDecoderModule* module = nullptr;
    static QString why;
    std::call_once(once, [] {
        const QString path = moduleFile();
        if (!QFileInfo::exists(path)) {
            why = QStringLiteral("The movie decoder is not installed: %1 is missing.").arg(path);
            return;
        }
        void* library = platform::loadTrustedLibrary(path, &why);
        if (!library)
            return;
        const auto* table = static_cast<const MovieDecoderModule*>(::dlsym(library, MOVIE_DECODER_MODULE_SYMBOL));
        // The version is compared before the function pointers are read, as a table of another
        // version may be laid out differently.
        if (!table || table->version != MOVIE_DECODER_MODULE_VERSION || !table->openFile || !table->openAddress
            || !table->openSoundServer || !table->openPictureReader) {
            why = QStringLiteral("%1 is not a movie decoder module of this version.").arg(path);
            return;
        }
        // Set only after the checks, so whoever gets a module that is not null may call these four
        // functions without testing them.
        module = table;
    });
    if (!module && problem)
        *problem = why;
    return module;
}

std::unique_ptr<AudioSink> makePulseAudioSink(const char* applicationName)
{
    // The reason for a failed load is not passed on here; the caller just gets null.
    const MovieDecoderModule* module = movieDecoderModule();
    return module ? module->openSoundServer(applicationName) : nullptr;
}

std::unique_ptr<MoviePictureReader> openMoviePictureReader(const QString& path, QString* error, bool* missing)
{
    const MovieDecoderModule* module = movieDecoderModule(error);
    if (!module) {
        // Tells a decoder that could not be loaded from a movie that could not be opened: false
        // here, where the file was never tried, and true below, also for a folder or a FIFO.
        if (missing)
            *missing = false;
        return nullptr;
    }
    const RegularMovieFile file(path, error);
    if (!file.isOpen()) {
        if (missing)
            *missing = true;
        return nullptr;
    }
    // The descriptor is closed only after this call has returned, so the reader can open the name
    // during it.
    return module->openPictureReader(file.name(), error, missing);
}

LCDMVMovieDecoder::LCDMVMovieDecoder(const QString& path, QString* error, MovieDecoderOptions options)
{
    const MovieDecoderModule* module = movieDecoderModule(error);
    if (!module)
        return;
    // Closed again when the constructor ends, so the module has to open the name within
    // openFile(). If the file is refused, mEngine stays null and hasMovie() is false.
    const RegularMovieFile file(path, error);
    if (file.isOpen())
        mEngine = module->openFile(file.name(), error, std::move(options));
}

LCDMVMovieDecoder::LCDMVMovieDecoder(const QUrl& address, MovieDecoderOptions options)
{
    QString problem;
    const MovieDecoderModule* module = movieDecoderModule(&problem);
    if (!module) {
        // Emitted directly, the signal would reach nobody, since the caller cannot connect before
        // the constructor returns. Queued, it comes from the event loop, and it is dropped if this
        // object is destroyed first.
        QMetaObject::invokeMethod(this, [this, problem] { emit failed(problem); }, Qt::QueuedConnection);
        return;
    }
    MovieDecoderReports reports;
    reports.opened = [this](double seconds) { emit opened(seconds); };
    reports.failed = [this](const QString& why) { emit failed(why); };
    mEngine = module->openAddress(address, std::move(options), std::move(reports));
}

// The engine goes first: its thread ends before the reports' receiver.
LCDMVMovieDecoder::~LCDMVMovieDecoder()
{
    mEngine.reset();
}

void LCDMVMovieDecoder::setDelegate(LCDMVMovieDecoderDelegate* delegate)
{
    // Kept here as well, so delegate() answers even without an engine.
    mDelegate = delegate;
    if (mEngine)
        mEngine->setDelegate(delegate);
}

void LCDMVMovieDecoder::resumeMovie()
{
    if (mEngine)
        mEngine->resumeMovie();
}

void LCDMVMovieDecoder::pauseMovie()
{
    if (mEngine)
        mEngine->pauseMovie();
}

void LCDMVMovieDecoder::stopMovie()
{
    if (mEngine)
        mEngine->stopMovie();
}

void LCDMVMovieDecoder::forward()
{
    if (mEngine)
        mEngine->forward();
}

void LCDMVMovieDecoder::backward()
{
    if (mEngine)
        mEngine->backward();
}

void LCDMVMovieDecoder::seekToSeconds(double seconds)
{
    if (mEngine)
        mEngine->seekToSeconds(seconds);
}

void LCDMVMovieDecoder::muteVolume(bool muted)
{
    if (mEngine)
        mEngine->muteVolume(muted);
}

void LCDMVMovieDecoder::increaseVolume()
{
    // A step of a tenth that stops at full volume: 0.95 would become 1.05 and is cut to 1. Without
    // an engine movieVolume() reads 1 and the result goes nowhere.
    setMovieVolume(static_cast<float>(std::min(1.0, static_cast<double>(movieVolume()) + 0.1)));
}

void LCDMVMovieDecoder::decreaseVolume()
{
    // The same step down, stopping at silence: 0.05 would become -0.05 and is raised to 0.
    setMovieVolume(static_cast<float>(std::max(0.0, static_cast<double>(movieVolume()) - 0.1)));
}

void LCDMVMovieDecoder::setMovieVolume(float volume)
{
    // Direct callers are held to the range too: 1.5 becomes 1.
    if (mEngine)
        mEngine->setMovieVolume(std::clamp(volume, 0.0f, 1.0f));
}
