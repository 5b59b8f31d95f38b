/*
 * Finds Video4Linux2 capture devices and streams RGB24 pictures from a chosen one. The lister
 * scans a folder and makes one description per input of each device; the source opens such a
 * description, agrees on a format, maps the driver's buffers and reads frames when a socket
 * notifier fires. Buffers go round in a circle: dequeued, shown to the frame handler, queued
 * again. A start needs a successful open before it, and stopping also closes the device. The
 * source works through libv4l2, which can convert other formats to RGB24, while the lister needs
 * only plain system calls.
 */
#include "V4L2Camera.h"

#include "LCDWCConstants.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Inputs listed per device at most; a driver answering without end stops here.
constexpr uint32_t kMaxInputs = 32;
constexpr uint32_t kBufferCount = 4;

// Returns the error it was given, so a caller can log and pass it on in one expression. Taking
// errno as an argument saves its value before the logging can change it.
int logged(const char* call, int error)
{
    qCWarning(lcCamglance, "%s returned %d (%s)", call, error, std::strerror(error));
    return error;
}

// A signal can interrupt the call with EINTR, which is no answer from the device, so the request
// is repeated.
int plainIoctl(int fd, unsigned long request, void* argument)
{
    int result = 0;
    do
        result = ::ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

// The same retry for descriptors from v4l2_open(), whose requests must pass through the library
// for its format conversion to work.
int v4l2Ioctl(int fd, unsigned long request, void* argument)
{
    int result = 0;
    do
        result = v4l2_ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

// The capabilities field describes the whole physical device, device_caps just the opened node.
// Without this choice, a camera's metadata node could pass for a capture node.
uint32_t deviceCapabilities(const v4l2_capability& capability)
{
    return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
}

// The driver's text may fill the array without a terminating zero, so the length is limited to N.
template <size_t N>
QString fixedText(const uint8_t (&text)[N])
{
    const auto* bytes = reinterpret_cast<const char*>(text);
    return QString::fromUtf8(bytes, static_cast<qsizetype>(strnlen(bytes, N))).trimmed();
}

uint32_t controlId(CameraControl control)
{
    return control == CameraControl::Brightness ? V4L2_CID_BRIGHTNESS : V4L2_CID_CONTRAST;
}

// The descriptions of one node, none when it is no capture device.
QList<QVariantMap> describeNode(const QString& path, const QString& name)
{
    const QByteArray node = QFile::encodeName(path);
    const int fd = ::open(node.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    // Closes the descriptor on every way out of the function, the early returns included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The check is made on the opened descriptor, so it holds even if the path has come to name
    // something else since the scan.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        return {};
    v4l2_capability capability{};
    if (plainIoctl(fd, VIDIOC_QUERYCAP, &capability) < 0
        || !(deviceCapabilities(capability) & V4L2_CAP_VIDEO_CAPTURE))
        return {};
    QString card = fixedText(capability.card);
    if (card.isEmpty())
        card = name;
    QStringList inputs;
    for (uint32_t index = 0; index < kMaxInputs; ++index) {
        v4l2_input input{};
        input.index = index;
        if (plainIoctl(fd, VIDIOC_ENUMINPUT, &input) < 0)
            break;
        inputs << fixedText(input.name);
    }
    // A device that lists no inputs still gets one description, with index 0.
    if (inputs.isEmpty())
        inputs << QString();
    QList<QVariantMap> descriptions;
    for (int index = 0; index < inputs.size(); ++index) {
        // A card "Cam" with inputs "A" and "B" gives "Cam (A)" and "Cam (B)"; with a single input
        // it is just "Cam".
        const QString shown = inputs.size() == 1 || inputs[index].isEmpty()
                                  ? card
                                  : QStringLiteral("%1 (%2)").arg(card, inputs[index]);
        descriptions.append(
            {{kSGDevicenameKey, path}, {kSGDisplaynameKey, shown}, {kSGDeviceIndexKey, index}});
    }
    return descriptions;
}

} // namespace

// The lister.

V4L2CameraLister::V4L2CameraLister(QString folder) : m_folder(std::move(folder)) {}

QString V4L2CameraLister::defaultFolder()
{
    const QString folder = qEnvironmentVariable("SUITE_V4L2_DEVICE_DIR");
    return folder.isEmpty() ? QStringLiteral("/dev") : folder;
}

QList<QVariantMap> V4L2CameraLister::cameras()
{
    // One read of the folder's names, with no look at any entry but a
    // character device named as a camera: /dev may hold many entries, and
    // whatever else lies there (pipes, links that lead nowhere) is never
    // opened.
    std::vector<std::pair<int, QString>> nodes;
    const QByteArray folderPath = QFile::encodeName(m_folder);
    DIR* folderStream = ::opendir(folderPath.constData());
    if (!folderStream)
        return {};
    const int folderFd = ::dirfd(folderStream);
    while (const dirent* entry = ::readdir(folderStream)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, "video", 5) != 0)
            continue;
        // One to six digits must follow: "video10" passes, "video" and "video1a" do not. The limit
        // of six keeps atoi() within the range of int.
        const char* digits = name + 5;
        const size_t count = std::strlen(digits);
        if (count == 0 || count > 6 || std::strspn(digits, "0123456789") != count)
            continue;
        if (entry->d_type != DT_CHR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        // Some file systems report no entry type, and a link says nothing of its target. With
        // flags 0, fstatat() follows links, so a link to a character device counts and a dangling
        // one fails.
        struct stat status {};
        if (entry->d_type != DT_CHR && (::fstatat(folderFd, name, &status, 0) != 0 || !S_ISCHR(status.st_mode)))
            continue;
        nodes.emplace_back(std::atoi(digits), QFile::decodeName(name));
    }
    ::closedir(folderStream);
    // readdir() promises no order. Sorting by number puts video2 before video10, which sorting by
    // name would not.
    std::sort(nodes.begin(), nodes.end());
    const QDir folder(m_folder);
    QList<QVariantMap> cameras;
    for (const auto& [number, name] : nodes)
        cameras += describeNode(folder.filePath(name), name);
    return cameras;
}

// The source.

V4L2CameraSource::V4L2CameraSource() = default;

V4L2CameraSource::~V4L2CameraSource()
{
    stop();
}

// Returns 0 or an errno value. Each failure after the device was opened closes it again, so m_fd
// is then -1 and start() refuses.
int V4L2CameraSource::open(const QVariantMap& description)
{
    close();
    m_path = description.value(kSGDevicenameKey).toString();
    int input = description.value(kSGDeviceIndexKey).toInt();
    const QByteArray node = QFile::encodeName(m_path);
    m_fd = v4l2_open(node.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return logged("v4l2_open()", errno);
    v4l2_capability capability{};
    if (v4l2Ioctl(m_fd, VIDIOC_QUERYCAP, &capability) < 0) {
        const int error = logged("VIDIOC_QUERYCAP", errno);
        close();
        return error;
    }
    const uint32_t capabilities = deviceCapabilities(capability);
    // Streaming is required as well as capture, because frames are taken only through mapped
    // buffers, never with read().
    if (!(capabilities & V4L2_CAP_VIDEO_CAPTURE) || !(capabilities & V4L2_CAP_STREAMING)) {
        qCWarning(lcCamglance, "%s cannot stream video", node.constData());
        close();
        return ENODEV;
    }
    // A device of a single input may not know how to select it.
    if (v4l2Ioctl(m_fd, VIDIOC_S_INPUT, &input) < 0 && !(input == 0 && errno == ENOTTY)) {
        const int error = logged("VIDIOC_S_INPUT", errno);
        close();
        return error;
    }
    // Another program capturing holds the format: asking for one tells.
    if (const int error = setFormat(QSize(320, 240))) {
        close();
        return error;
    }
    // The answers are kept for hasControl(), so the device is asked once per opening. A control
    // the driver marks as disabled counts as absent.
    for (const CameraControl control : {CameraControl::Brightness, CameraControl::Contrast}) {
        v4l2_queryctrl query{};
        query.id = controlId(control);
        m_controls[static_cast<int>(control)] =
            v4l2Ioctl(m_fd, VIDIOC_QUERYCTRL, &query) == 0 && !(query.flags & V4L2_CTRL_FLAG_DISABLED);
    }
    return 0;
}

int V4L2CameraSource::setFormat(QSize size)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(size.width());
    format.fmt.pix.height = static_cast<uint32_t>(size.height());
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (v4l2Ioctl(m_fd, VIDIOC_S_FMT, &format) < 0)
        return logged("VIDIOC_S_FMT", errno);
    // The driver may succeed and still change the request, so the format it wrote back is checked,
    // and its size is the one kept.
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24 || format.fmt.pix.width == 0 || format.fmt.pix.height == 0) {
        qCWarning(lcCamglance, "VIDIOC_S_FMT gave no RGB24 pictures");
        return EINVAL;
    }
    m_width = static_cast<int>(format.fmt.pix.width);
    m_height = static_cast<int>(format.fmt.pix.height);
    // Rows may be padded, so a larger reported stride is kept. A stride too small for the width is
    // raised: at 320 pixels it is at least 960 bytes.
    m_bytesPerLine = std::max(static_cast<int>(format.fmt.pix.bytesperline), m_width * 3);
    return 0;
}

// The format is set before buffers are requested, since a driver can refuse to change it once they
// are allocated. On failure the handler is not stored and the device stays open.
bool V4L2CameraSource::start(QSize size, FrameHandler frames)
{
    if (m_fd < 0 || m_streaming || setFormat(size) != 0)
        return false;
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (v4l2Ioctl(m_fd, VIDIOC_REQBUFS, &request) < 0) {
        logged("VIDIOC_REQBUFS", errno);
        return false;
    }
    // The driver writes back how many buffers it granted, which may be more or fewer than
    // kBufferCount, so the loop runs to that count.
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (v4l2Ioctl(m_fd, VIDIOC_QUERYBUF, &buffer) < 0) {
            logged("VIDIOC_QUERYBUF", errno);
            releaseBuffers();
            return false;
        }
        void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buffer.m.offset);
        if (start == MAP_FAILED) {
            logged("v4l2_mmap()", errno);
            releaseBuffers();
            return false;
        }
        // Recorded before it is queued, so that releaseBuffers() unmaps this buffer too if
        // queueing fails.
        m_buffers.push_back({start, buffer.length});
        if (v4l2Ioctl(m_fd, VIDIOC_QBUF, &buffer) < 0) {
            logged("VIDIOC_QBUF", errno);
            releaseBuffers();
            return false;
        }
    }
    if (m_buffers.empty()) {
        qCWarning(lcCamglance, "VIDIOC_REQBUFS gave no buffers");
        return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (v4l2Ioctl(m_fd, VIDIOC_STREAMON, &type) < 0) {
        logged("VIDIOC_STREAMON", errno);
        releaseBuffers();
        return false;
    }
    // Set only once the stream is on, because stop() relies on it to decide whether there is a
    // stream to end and buffers to release.
    m_streaming = true;
    m_error = 0;
    m_frames = std::move(frames);
    // A device that goes away wakes the notifier too (POLLERR), and the
    // dequeue then says why.
    m_readable = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    // The notifier is also the connection's context object, so destroying it in stop() ends the
    // calls to readFrame().
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(), [this] { readFrame(); });
    return true;
}

void V4L2CameraSource::readFrame()
{
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (v4l2Ioctl(m_fd, VIDIOC_DQBUF, &buffer) < 0) {
        // The device is open in non-blocking mode: EAGAIN only means that no frame is ready yet,
        // and the next wake-up tries again.
        if (errno != EAGAIN)
            failed(logged("VIDIOC_DQBUF", errno));
        return;
    }
    // The index comes from the driver and selects a mapping below, so one out of range is treated
    // as an I/O error.
    if (buffer.index >= m_buffers.size()) {
        failed(logged("VIDIOC_DQBUF", EIO));
        return;
    }
    const Buffer& mapped = m_buffers[buffer.index];
    // The handler reads whole rows: 960 bytes by 240 rows need 230400 bytes. A shorter or damaged
    // frame is not delivered, but its buffer still goes back to the driver.
    const size_t needed = static_cast<size_t>(m_bytesPerLine) * static_cast<size_t>(m_height);
    if (!m_paused && !(buffer.flags & V4L2_BUF_FLAG_ERROR) && mapped.length >= needed && m_frames)
        m_frames({static_cast<const uint8_t*>(mapped.start), m_width, m_height, m_bytesPerLine});
    // If stop() ran during the delivery, the buffers are unmapped and the device is closed, so
    // there is nothing to queue.
    if (!m_streaming)
        return;
    if (v4l2Ioctl(m_fd, VIDIOC_QBUF, &buffer) < 0)
        failed(logged("VIDIOC_QBUF", errno));
}

// A broken device can stay readable and would wake the notifier again and again. It is disabled,
// not deleted, because this runs inside its own signal.
void V4L2CameraSource::failed(int error)
{
    m_error = error;
    if (m_readable)
        m_readable->setEnabled(false);
}

bool V4L2CameraSource::setPaused(bool paused)
{
    // Frames are still taken from the device while paused, so that the
    // first one after resuming is new.
    m_paused = paused;
    return true;
}

void V4L2CameraSource::releaseBuffers()
{
    // The mappings go first, since a driver can refuse to free buffers that are still mapped. The
    // request with a count of zero then frees them.
    for (const Buffer& buffer : m_buffers)
        v4l2_munmap(buffer.start, buffer.length);
    m_buffers.clear();
    v4l2_requestbuffers none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    v4l2Ioctl(m_fd, VIDIOC_REQBUFS, &none);
}

// The order matters: no more wake-ups, then the stream off, then the buffers released, and the
// descriptor last because the steps before it use it. A second call finds nothing left to end.
void V4L2CameraSource::stop()
{
    m_readable.reset();
    m_frames = nullptr;
    if (m_streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (v4l2Ioctl(m_fd, VIDIOC_STREAMOFF, &type) < 0)
            logged("VIDIOC_STREAMOFF", errno);
        m_streaming = false;
        releaseBuffers();
    }
    close();
}

void V4L2CameraSource::close()
{
    if (m_fd >= 0)
        v4l2_close(m_fd);
    m_fd = -1;
}

bool V4L2CameraSource::hasControl(CameraControl control) const
{
    return m_fd >= 0 && m_controls[static_cast<int>(control)];
}

// The library scales the value to 0 to 65535 whatever the device's own range, so -1 is free to
// mean an absent control or a failed read.
int V4L2CameraSource::control(CameraControl control) const
{
    if (!hasControl(control))
        return -1;
    const int value = v4l2_get_control(m_fd, static_cast<int>(controlId(control)));
    if (value < 0)
        logged("v4l2_get_control()", errno);
    return value;
}

// Takes the same 0 to 65535 scale: on a control that runs from 0 to 255, 65535 sets 255.
bool V4L2CameraSource::setControl(CameraControl control, int value)
{
    if (!hasControl(control))
        return false;
    if (v4l2_set_control(m_fd, static_cast<int>(controlId(control)), value) < 0) {
        logged("v4l2_set_control()", errno);
        return false;
    }
    return true;
}
