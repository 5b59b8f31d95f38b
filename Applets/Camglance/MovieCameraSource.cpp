/*
 * Plays a movie file in place of a camera. Opening creates the picture reader, starting stores the
 * frame handler and begins a repeating timer, and each tick decodes one picture and delivers it
 * unless paused. Stopping drops the reader, so another start needs a new open first.
 */
#include "MovieCameraSource.h"

#include "LCDWCConstants.h"
#include "Movieglance/LCDMVMovieDecoder.h"

#include <cerrno>

struct MovieCameraSource::Movie {
    std::unique_ptr<MoviePictureReader> reader;
};

MovieCameraSource::MovieCameraSource(applet::AppletClock& clock) : m_clock(clock) {}

MovieCameraSource::~MovieCameraSource() = default;

int MovieCameraSource::open(const QVariantMap& description)
{
    auto movie = std::make_unique<Movie>();
    QString why;
    bool missing = false;
    movie->reader = openMoviePictureReader(description.value(kSGDevicenameKey).toString(), &why, &missing);
    // The member is replaced only after a reader exists, so a failed open leaves it as it was.
    // ENOENT tells a missing file from one that cannot be read as a movie.
    if (!movie->reader) {
        qCWarning(lcCamglance) << "The test camera's movie:" << why;
        return missing ? ENOENT : ENODEV;
    }
    m_movie = std::move(movie);
    m_error = 0;
    return 0;
}

bool MovieCameraSource::start(QSize, FrameHandler frames)
{
    // A running timer means the movie is already playing; a second start is refused and the first
    // handler stays.
    if (!m_movie || m_timer)
        return false;
    m_frames = std::move(frames);
    m_timer = m_clock.repeat(kFrameInterval, [this] { tick(); });
    return true;
}

void MovieCameraSource::tick()
{
    // Like a camera, the movie runs on while paused; its pictures are not
    // delivered.
    if (!m_movie->reader->decodeNext()) {
        qCInfo(lcCamglance) << "The test camera's movie ended.";
        m_error = ENODEV;
        m_timer.reset();
        return;
    }
    MoviePictureReader::Picture picture;
    if (!m_paused && m_movie->reader->convert(picture) && m_frames) {
        CameraFrame frame{picture.rgb, picture.width, picture.height, picture.stride};
        m_frames(frame);
    }
}

bool MovieCameraSource::setPaused(bool paused)
{
    m_paused = paused;
    return true;
}

void MovieCameraSource::stop()
{
    // The timer goes first because tick() uses the movie without checking it.
    m_timer.reset();
    m_frames = nullptr;
    m_movie.reset();
}
