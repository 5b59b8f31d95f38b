// The suite as a user runs it, measured from outside: the programs started as
// processes of their own on a fresh home (bin/Vistrel --emulate, which starts
// Facsimor), applets as separate processes through lib/<suite>/libqvlcd.so,
// each figure beside the machine's floor for the same work in the same run.
// Run it inside a private session bus and an X server, as
// bench/run-users-road.sh does.

#include "Percentiles.h"
#include "BusyCores.h"
#include "EmulatorLayout.h"
#include "ProfileFolder.h"

#include "Movieglance/LCDMVMovieDecoder.h"

#include "platform/Places.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "XWindowSearch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The emulated colour LCD's device id, as the mimic plug-in gives it.
constexpr quint32 kEmulatedColourId = 5051;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "users_road_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// Seconds of CPU (user and system) a process has used, from /proc.
std::optional<double> cpuSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name may hold spaces; the fields after it are plain.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long userTicks = 0, systemTicks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            userTicks = std::stoull(field);
        if (number == 15)
            systemTicks = std::stoull(field);
    }
    return static_cast<double>(userTicks + systemTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The times a process's threads have gone to sleep (voluntary context
// switches), from /proc: each is a wake-up to come. A count the machine's
// load hardly changes, unlike the CPU time each wake-up costs.
double sleepsOf(qint64 pid)
{
    double sleeps = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream status((tasks + QLatin1Char('/') + task + QStringLiteral("/status")).toStdString());
        std::string key;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:") {
                double count = 0;
                status >> count;
                sleeps += count;
                break;
            }
            status.ignore(1 << 20, '\n');
        }
    }
    return sleeps;
}

// Resident size of a process in MB, from /proc.
double residentMegabytes(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes / 1024.0;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Every running process with the executable it runs, from /proc.
std::vector<std::pair<qint64, QString>> runningExecutables()
{
    std::vector<std::pair<qint64, QString>> running;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid)
            running.emplace_back(pid, platform::Places::executablePath(pid));
    }
    return running;
}

// The process running the program at `executable` (links followed), if any.
std::optional<qint64> processRunning(const QString& executable)
{
    const QString program = QFileInfo(executable).canonicalFilePath();
    for (const auto& [pid, exe] : runningExecutables())
        if (!program.isEmpty() && exe == program)
            return pid;
    return std::nullopt;
}

// Seconds since the epoch, as the frame monitor stamps its frames.
double wallSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1e3;
}

double loadAverage()
{
    double oneMinute = 0;
    std::ifstream("/proc/loadavg") >> oneMinute;
    return oneMinute;
}

// A fresh home with Vistrel running on it with every device plug-in,
// emulating one monochrome and one colour LCD in Facsimor, which it starts
// itself.
class RunningSuite {
public:
    // Vistrel starts the applets of `applets` (none when empty), as on a
    // user's first run; `added` goes on top of the session's environment,
    // and `beforeStart` is called with the home's settings folder before
    // Vistrel starts.
    explicit RunningSuite(const QString& applets = {}, const QProcessEnvironment& added = {},
                          const std::function<void(const QString&)>& beforeStart = {})
    {
        const QString runtime = m_home.filePath("runtime");
        for (const char* folder : {"runtime", "config", "data", "cache", "plugins", "applets"})
            QDir().mkpath(m_home.filePath(folder));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Every device plug-in, as a user's Vistrel loads them: each is
        // memory of Vistrel's, whether its device is there or not.
        const QDir plugins(QStringLiteral(SUITE_BENCH_PLUGIN_DIR));
        for (const QString& plugin : plugins.entryList({QStringLiteral("*.so")}, QDir::Files))
            QFile::copy(plugins.filePath(plugin), m_home.filePath("plugins/" + plugin));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("HOME", m_home.path());
        m_environment.insert("XDG_RUNTIME_DIR", runtime);
        m_environment.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        m_environment.insert("XDG_DATA_HOME", m_home.filePath("data"));
        m_environment.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        m_environment.insert("SUITE_PLUGIN_DIR", m_home.filePath("plugins"));
        m_environment.insert("SUITE_APPLET_DIR", applets.isEmpty() ? m_home.filePath("applets") : applets);
        m_environment.insert("QT_QPA_PLATFORM", "xcb");
        m_environment.insert(added);
        if (beforeStart)
            beforeStart(m_home.filePath("config"));
        m_vistrel.setProcessEnvironment(m_environment);
        m_vistrel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // ROAD_VISTREL runs another build's Vistrel (A/B turns).
        const QString vistrel = qEnvironmentVariableIsSet("ROAD_VISTREL") ? qEnvironmentVariable("ROAD_VISTREL")
                                                                          : QStringLiteral(SUITE_BENCH_BIN_DIR "/Vistrel");
        m_vistrel.start(vistrel, {QStringLiteral("--emulate")});
        m_vistrel.waitForStarted();
    }
    ~RunningSuite()
    {
        m_vistrel.terminate();
        if (!m_vistrel.waitForFinished(30'000))
            m_vistrel.kill();
    }

    bool Running() const { return m_vistrel.state() == QProcess::Running; }
    qint64 VistrelPid() const { return m_vistrel.processId(); }
    // Facsimor's process, once it owns its bus name.
    std::optional<qint64> FacsimorPid(std::chrono::seconds wait = std::chrono::seconds(60)) const
    {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            const QDBusReply<uint> pid =
                QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("com.quorvant.Facsimor"));
            if (pid.isValid())
                return pid.value();
            QThread::msleep(50);
        }
        return std::nullopt;
    }
    QString Path(const char* name) const { return m_home.filePath(name); }

    // A program of the suite in this home, as the session starts it, with
    // `added` on top of the session's environment.
    std::unique_ptr<QProcess> StartProgram(const QString& path, const QStringList& arguments = {},
                                           const QProcessEnvironment& added = {}) const
    {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment environment = m_environment;
        environment.insert(added);
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->start(path, arguments);
        if (!program->waitForStarted())
            return nullptr;
        return program;
    }

    // An applet process; its first line of output is read when `ready` says so.
    std::unique_ptr<QProcess> StartApplet(const QStringList& arguments, bool waitForReady = false) const
    {
        std::unique_ptr<QProcess> applet = StartProgram(QStringLiteral(SUITE_BENCH_ROAD_APPLET), arguments);
        if (!applet)
            return nullptr;
        if (waitForReady) {
            while (!applet->canReadLine()) {
                if (!applet->waitForReadyRead(90'000))
                    return nullptr;
            }
            if (applet->readLine().trimmed() != "ready")
                return nullptr;
        }
        return applet;
    }

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_vistrel;
};

void stop(const std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(10'000))
        process->kill();
}

// The frames Facsimor puts on the screen, seen by the X server: each
// emulator window (titled "<LCD name> <device id>") is watched with the
// DAMAGE extension, and every drawing into it counts as a frame of its
// device; times are wall-clock seconds since the epoch. Windows that open
// while the monitor runs are watched from then on. The extension is spoken
// through libxcb's generic request calls, so that no further library is
// needed.
class FrameMonitor {
public:
    FrameMonitor() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection) || !startDamage())
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        watchNewWindows(m_root);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { run(); });
    }
    ~FrameMonitor()
    {
        Stop();
        xcb_disconnect(m_connection);
    }

    bool Started() const { return m_thread.joinable(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Read once the monitor has stopped.
    std::map<quint32, std::vector<double>> FramesByDevice() const { return m_framesByDevice; }

private:
    // DAMAGE requests and its one event, as the extension's protocol gives them.
    struct QueryVersion {
        uint8_t major, minor;
        uint16_t length;
        uint32_t clientMajor, clientMinor;
    };
    struct Create {
        uint8_t major, minor;
        uint16_t length;
        uint32_t damage, drawable;
        uint8_t level, pad[3];
    };
    struct Notify {
        uint8_t responseType, level;
        uint16_t sequence;
        uint32_t drawable, damage, timestamp;
        uint8_t rectangles[16];
    };
    static constexpr uint8_t kReportRawRectangles = 0;
    static constexpr uint8_t kMoreFollow = 0x80;

    static xcb_extension_t& damage()
    {
        static xcb_extension_t extension = {"DAMAGE", 0};
        return extension;
    }

    template <class Request>
    unsigned send(Request request, uint8_t minor, bool isVoid)
    {
        const xcb_protocol_request_t header = {1, &damage(), minor, static_cast<uint8_t>(isVoid)};
        // xcb takes the two parts before the request for its own use.
        struct iovec parts[3] = {{}, {}, {&request, sizeof request}};
        return xcb_send_request(m_connection, 0, parts + 2, &header);
    }

    bool startDamage()
    {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &damage());
        if (!extension || !extension->present)
            return false;
        m_firstEvent = extension->first_event;
        // The server serves a client nothing of the extension before it said
        // which version it speaks.
        xcb_generic_error_t* error = nullptr;
        void* reply = xcb_wait_for_reply(m_connection, send(QueryVersion {0, 0, 3, 1, 1}, 0, false), &error);
        std::free(error);
        std::free(reply);
        return reply != nullptr;
    }

    void watchNewWindows(xcb_window_t parent)
    {
        using Tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>;
        const Tree tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr), &std::free);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
            const xcb_window_t window = children[index];
            if (m_devices.count(window) == 0) {
                using Property = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;
                const Property name(xcb_get_property_reply(m_connection,
                                                           xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME,
                                                                            XCB_ATOM_ANY, 0, 256),
                                                           nullptr),
                                    &std::free);
                const QByteArray title = name ? QByteArray(static_cast<const char*>(xcb_get_property_value(name.get())),
                                                           xcb_get_property_value_length(name.get()))
                                              : QByteArray();
                const qsizetype space = title.lastIndexOf(' ');
                bool isNumber = false;
                const quint32 device = space > 0 ? title.mid(space + 1).toUInt(&isNumber) : 0;
                if (title.contains("Facsimor") && isNumber && device != 0) {
                    m_devices[window] = device;
                    send(Create {0, 0, 4, xcb_generate_id(m_connection), window, kReportRawRectangles, {}}, 1, true);
                }
            }
            watchNewWindows(window);
        }
    }

    void run()
    {
        pollfd connection {xcb_get_file_descriptor(m_connection), POLLIN, 0};
        auto nextLook = Clock::now();
        while (!m_stop) {
            if (Clock::now() >= nextLook) {
                watchNewWindows(m_root);
                xcb_flush(m_connection);
                nextLook = Clock::now() + std::chrono::milliseconds(500);
            }
            ::poll(&connection, 1, 100);
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == m_firstEvent) {
                    const auto* notify = reinterpret_cast<const Notify*>(event);
                    const auto found = m_devices.find(notify->drawable);
                    if (found != m_devices.end() && (notify->level & kMoreFollow) == 0)
                        m_framesByDevice[found->second].push_back(
                            static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1e3);
                }
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection))
                return;
        }
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    uint8_t m_firstEvent = 0;
    std::map<xcb_window_t, quint32> m_devices;
    std::map<quint32, std::vector<double>> m_framesByDevice;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// The round-trip rows' figures: the road's times (us) beside the floor's,
// at p50 and p99, and their ratios.
void countRoundTrips(benchmark::State& state, const std::vector<double>& road, const std::vector<double>& bare)
{
    const double roadP50 = Percentile(road, 0.50), roadP99 = Percentile(road, 0.99);
    const double floorP50 = Percentile(bare, 0.50), floorP99 = Percentile(bare, 0.99);
    state.counters["road_p50_us"] = roadP50;
    state.counters["road_p99_us"] = roadP99;
    state.counters["floor_p50_us"] = floorP50;
    state.counters["floor_p99_us"] = floorP99;
    state.counters["ratio_p50"] = roadP50 / floorP50;
    state.counters["ratio_p99"] = roadP99 / floorP99;
    state.counters["samples"] = static_cast<double>(road.size());
    state.counters["load"] = loadAverage();
}

// An applet's frame through qvLcd to a running Vistrel and back, beside the
// same bytes between two bare processes over an AF_UNIX socket, each side
// sending its frames in blocks of 50 in a row as an applet does (the blocks
// alternated A B B A), each reading its reply in one blocking read. A second
// floor gives the bare client's socket the send buffer the library gives its
// own (a whole colour request), so that what the library gains by it is
// seen apart from the rest of the road.
void BM_AppletRoundTrip(benchmark::State& state)
{
    ensureApplication();
    const int format = static_cast<int>(state.range(0));
    const long frames = format == 3 ? 3000 : 10000;
    RunningSuite suite;
    for (auto _ : state) {
        const QString echoPath = suite.Path("runtime") + QStringLiteral("/echo");
        const QString sizedEchoPath = suite.Path("runtime") + QStringLiteral("/echo-sized");
        QFile::remove(echoPath);
        QFile::remove(sizedEchoPath);
        std::unique_ptr<QProcess> echo = suite.StartApplet({"echo", echoPath}, true);
        std::unique_ptr<QProcess> sizedEcho = echo ? suite.StartApplet({"echo", sizedEchoPath}, true) : nullptr;
        std::unique_ptr<QProcess> applet;
        if (echo && sizedEcho)
            applet = suite.StartApplet(
                {"roundtrip", QString::number(format), QString::number(frames), echoPath, sizedEchoPath});
        if (!applet || !applet->waitForFinished(600'000) || applet->exitCode() != 0) {
            state.SkipWithError("the applet did not run its round trips");
            stop(echo);
            stop(sizedEcho);
            return;
        }
        std::vector<double> library, bare, sized;
        while (applet->canReadLine()) {
            double libraryMicros = 0, bareMicros = 0, sizedMicros = 0;
            if (std::sscanf(applet->readLine().constData(), "%lf %lf %lf", &libraryMicros, &bareMicros, &sizedMicros)
                == 3) {
                library.push_back(libraryMicros);
                bare.push_back(bareMicros);
                sized.push_back(sizedMicros);
            }
        }
        stop(echo);
        stop(sizedEcho);
        countRoundTrips(state, library, bare);
        const double libraryP50 = Percentile(library, 0.50), libraryP99 = Percentile(library, 0.99);
        const double sizedP50 = Percentile(sized, 0.50), sizedP99 = Percentile(sized, 0.99);
        state.counters["sized_floor_p50_us"] = sizedP50;
        state.counters["sized_floor_p99_us"] = sizedP99;
        state.counters["ratio_to_sized_floor_p50"] = libraryP50 / sizedP50;
        state.counters["ratio_to_sized_floor_p99"] = libraryP99 / sizedP99;
    }
}
BENCHMARK(BM_AppletRoundTrip)->ArgName("format")->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// Vistrel's share of the round trip above: the same update requests from a
// bare socket connected to the running Vistrel (no library), beside the
// same bytes to the bare echo peer, blocks of 50 alternated A B B A
// (road_applet rawvistrel).
void BM_VistrelRoundTrip(benchmark::State& state)
{
    ensureApplication();
    const int format = static_cast<int>(state.range(0));
    const long frames = format == 3 ? 3000 : 10000;
    RunningSuite suite;
    for (auto _ : state) {
        const QString echoPath = suite.Path("runtime") + QStringLiteral("/echo");
        QFile::remove(echoPath);
        std::unique_ptr<QProcess> echo = suite.StartApplet({"echo", echoPath}, true);
        std::unique_ptr<QProcess> applet;
        if (echo)
            applet = suite.StartApplet({"rawvistrel", QString::number(format), QString::number(frames), echoPath});
        if (!applet || !applet->waitForFinished(600'000) || applet->exitCode() != 0) {
            state.SkipWithError("the bare client did not run its round trips");
            stop(echo);
            return;
        }
        std::vector<double> vistrel, bare;
        while (applet->canReadLine()) {
            double vistrelMicros = 0, bareMicros = 0;
            if (std::sscanf(applet->readLine().constData(), "%lf %lf", &vistrelMicros, &bareMicros) == 2) {
                vistrel.push_back(vistrelMicros);
                bare.push_back(bareMicros);
            }
        }
        stop(echo);
        countRoundTrips(state, vistrel, bare);
    }
}
BENCHMARK(BM_VistrelRoundTrip)->ArgName("format")->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sixteen applet processes, each sending 60 monochrome frames a second to
// the same LCD, which Facsimor shows: Vistrel's and Facsimor's CPU over
// windows with the applets' frames on, beside windows in which sixteen bare
// clients send the same requests at the same rate to a bare server, a
// thread a client, that only answers them (the floor: what the machine
// charges a process for taking 960 requests a second off sockets and
// answering them). Both ends of the floor wait for bytes as the library and
// Vistrel wait at that pace, in poll: asleep in a read, each would also be
// woken when the other takes bytes off the socket. In each window one side
// runs and the other is stopped, so the floor's windows are Vistrel's idle
// ones. Beside the CPU, the times Vistrel's threads (and the bare server's)
// went to sleep per frame: each is a wake-up, which an idle machine's deeper
// sleeps make dearer than a busy machine's CPU time shows. The floor's frames are those the bare server
// says it answered in its windows, not the rate asked for: a floor that
// answered none measured nothing, and the row says so instead of giving a
// floor of nought. The row runs on an idle machine and again with every
// core kept busy, as a compile or a game does, through each window of
// either side.
void BM_SixteenApplets(benchmark::State& state)
{
    ensureApplication();
    constexpr int kApplets = 16;
    const auto window = std::chrono::seconds(state.range(0));
    const bool busy = state.range(1) != 0;
    RunningSuite suite;
    for (auto _ : state) {
        const QString echoPath = suite.Path("runtime") + QStringLiteral("/sixteen-echo");
        std::unique_ptr<QProcess> echo = suite.StartApplet({"echoes", echoPath}, true);
        if (!echo) {
            state.SkipWithError("the bare server did not start");
            return;
        }
        std::vector<std::unique_ptr<QProcess>> applets, bareClients;
        for (int n = 0; n < kApplets; ++n) {
            applets.push_back(suite.StartApplet({"steady", "60", "1"}, true));
            bareClients.push_back(suite.StartApplet({"bare", "60", "1", echoPath}, true));
            if (!applets.back() || !bareClients.back()) {
                state.SkipWithError("an applet did not open its LCD or a bare client its socket");
                return;
            }
        }
        const std::optional<qint64> facsimor = suite.FacsimorPid();
        if (!facsimor) {
            state.SkipWithError("Facsimor did not start");
            return;
        }
        const auto signalAll = [](const std::vector<std::unique_ptr<QProcess>>& processes, int signal) {
            for (const auto& process : processes)
                ::kill(static_cast<pid_t>(process->processId()), signal);
        };
        // Windows of the applets and of the floor A B B A, twice: each side
        // as often first as last. A virtual machine's wake-ups cost more or
        // less from one moment to the next; four windows a side make the
        // figure steadier, and the highest applets' window is given beside
        // the mean.
        constexpr std::array<bool, 8> kWindows {true, false, false, true, true, false, false, true};
        constexpr double kWindowsASide = kWindows.size() / 2;
        std::vector<double> vistrelOnWindows;
        double vistrelOff = 0, facsimorOn = 0, facsimorOff = 0, floor = 0;
        double vistrelSleepsPerFrame = 0, floorSleepsPerFrame = 0, floorFramesPerSecond = 0;
        const qint64 echoPid = echo->processId();
        // The requests the bare server has answered so far, as it tells on a
        // line asked for with a line.
        const auto answeredByFloor = [&echo]() -> std::optional<double> {
            echo->write("answered\n");
            echo->waitForBytesWritten(10'000);
            while (!echo->canReadLine())
                if (!echo->waitForReadyRead(10'000))
                    return std::nullopt;
            bool isNumber = false;
            const double answered = echo->readLine().trimmed().toDouble(&isNumber);
            return isNumber ? std::optional<double>(answered) : std::nullopt;
        };
        for (const bool appletsOn : kWindows) {
            // Spinners of their own for each window: they end by themselves
            // after a minute.
            std::optional<BusyCores> spinners;
            if (busy)
                spinners.emplace();
            signalAll(appletsOn ? bareClients : applets, SIGSTOP);
            signalAll(appletsOn ? applets : bareClients, SIGCONT);
            QThread::msleep(500); // the change settles
            const auto vistrelBefore = cpuSeconds(suite.VistrelPid());
            const auto facsimorBefore = cpuSeconds(*facsimor);
            const auto echoBefore = cpuSeconds(echoPid);
            const double sleepsBefore = sleepsOf(appletsOn ? suite.VistrelPid() : echoPid);
            const auto answeredBefore = answeredByFloor();
            const auto start = Clock::now();
            std::this_thread::sleep_for(window);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const auto vistrelAfter = cpuSeconds(suite.VistrelPid());
            const auto facsimorAfter = cpuSeconds(*facsimor);
            const auto echoAfter = cpuSeconds(echoPid);
            const auto answeredAfter = answeredByFloor();
            if (!vistrelBefore || !vistrelAfter || !facsimorBefore || !facsimorAfter || !echoBefore || !echoAfter
                || !answeredBefore || !answeredAfter) {
                state.SkipWithError("Vistrel, Facsimor or the bare server ended");
                return;
            }
            const double vistrel = (*vistrelAfter - *vistrelBefore) / seconds * 100;
            // Vistrel's frames: sixteen applets at 60 frames a second. The
            // floor's: those the bare server answered.
            const double floorFrames = *answeredAfter - *answeredBefore;
            if (!appletsOn && floorFrames < 1) {
                state.SkipWithError("the bare server answered no frames: the floor measured nothing");
                return;
            }
            const double frames = appletsOn ? seconds * kApplets * 60 : floorFrames;
            const double sleepsPerFrame =
                (sleepsOf(appletsOn ? suite.VistrelPid() : echoPid) - sleepsBefore) / frames / kWindowsASide;
            (appletsOn ? vistrelSleepsPerFrame : floorSleepsPerFrame) += sleepsPerFrame;
            if (!appletsOn)
                floorFramesPerSecond += floorFrames / seconds / kWindowsASide;
            if (appletsOn)
                vistrelOnWindows.push_back(vistrel);
            else {
                vistrelOff += vistrel / kWindowsASide;
                floor += (*echoAfter - *echoBefore) / seconds * 100 / kWindowsASide;
            }
            (appletsOn ? facsimorOn : facsimorOff) += (*facsimorAfter - *facsimorBefore) / seconds * 100 / kWindowsASide;
        }
        signalAll(applets, SIGCONT);
        signalAll(bareClients, SIGCONT);
        for (const auto& applet : applets)
            stop(applet);
        for (const auto& client : bareClients)
            stop(client);
        stop(echo);
        const double vistrelOn = std::accumulate(vistrelOnWindows.begin(), vistrelOnWindows.end(), 0.0) / kWindowsASide;
        state.counters["vistrel_cpu_pct"] = vistrelOn;
        state.counters["vistrel_highest_window_cpu_pct"] = *std::max_element(vistrelOnWindows.begin(), vistrelOnWindows.end());
        state.counters["floor_cpu_pct"] = floor;
        state.counters["ratio_to_floor"] = floor > 0 ? vistrelOn / floor : 0;
        state.counters["vistrel_sleeps_per_frame"] = vistrelSleepsPerFrame;
        state.counters["floor_sleeps_per_frame"] = floorSleepsPerFrame;
        state.counters["floor_answered_fps"] = floorFramesPerSecond;
        state.counters["vistrel_rss_mb"] = residentMegabytes(suite.VistrelPid());
        state.counters["facsimor_rss_mb"] = residentMegabytes(*facsimor);
        state.counters["vistrel_idle_cpu_pct"] = vistrelOff;
        state.counters["facsimor_cpu_pct"] = facsimorOn;
        state.counters["facsimor_idle_cpu_pct"] = facsimorOff;
        state.counters["load"] = loadAverage();
        state.SetLabel(busy ? "every core busy" : "idle machine");
    }
}
BENCHMARK(BM_SixteenApplets)
    ->ArgNames({"window_s", "busy"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// An applet's colour frame to the pixel in Facsimor's window, read back from
// the X server, beside the same frame written into a bare shared buffer and
// signalled to a second process that reads the pixel back (road_applet pixel
// times both, alternated A B B A).
void BM_EmulatorRoad(benchmark::State& state)
{
    ensureApplication();
    RunningSuite suite;
    for (auto _ : state) {
        std::unique_ptr<QProcess> applet = suite.StartApplet({"pixel", QString::number(state.range(0))});
        if (!applet || !applet->waitForFinished(600'000) || applet->exitCode() != 0) {
            state.SkipWithError("the applet did not see its frames on the screen");
            return;
        }
        std::vector<double> road, floor;
        while (applet->canReadLine()) {
            double roadMicros = 0, floorMicros = 0;
            if (std::sscanf(applet->readLine().constData(), "%lf %lf", &roadMicros, &floorMicros) == 2) {
                road.push_back(roadMicros / 1e3);
                floor.push_back(floorMicros / 1e3);
            }
        }
        state.counters["road_p50_ms"] = Percentile(road, 0.50);
        state.counters["road_p99_ms"] = Percentile(road, 0.99);
        state.counters["floor_p50_ms"] = Percentile(floor, 0.50);
        state.counters["floor_p99_ms"] = Percentile(floor, 0.99);
        state.counters["ratio_p50"] = Percentile(road, 0.50) / Percentile(floor, 0.50);
        state.counters["ratio_p99"] = Percentile(road, 0.99) / Percentile(floor, 0.99);
        state.counters["samples"] = static_cast<double>(road.size());
        state.counters["load"] = loadAverage();
    }
}
BENCHMARK(BM_EmulatorRoad)->ArgName("frames")->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Colour frames sent flat out by an applet: how many a second reach
// Facsimor's window, counted as the X server sees them drawn.
void BM_EmulatorFlatOut(benchmark::State& state)
{
    ensureApplication();
    const int seconds = static_cast<int>(state.range(0));
    RunningSuite suite;
    for (auto _ : state) {
        FrameMonitor monitor;
        std::unique_ptr<QProcess> applet;
        if (monitor.Started())
            applet = suite.StartApplet({"flat", QString::number(seconds)}, true);
        if (!applet || !applet->waitForFinished(60'000 + seconds * 1000) || applet->exitCode() != 0) {
            state.SkipWithError("the applet did not send its frames");
            return;
        }
        const double sent = applet->readLine().trimmed().toDouble();
        monitor.Stop();
        std::vector<double> times;
        for (const auto& [device, frames] : monitor.FramesByDevice())
            if (frames.size() > times.size())
                times = frames;
        // The first second, while the applet starts, is left out.
        if (!times.empty()) {
            const double settled = times.front() + 1.0;
            times.erase(times.begin(), std::lower_bound(times.begin(), times.end(), settled));
        }
        if (times.size() < 2) {
            state.SkipWithError("no frames reached Facsimor");
            return;
        }
        state.counters["shown_fps"] = static_cast<double>(times.size() - 1) / (times.back() - times.front());
        state.counters["sent_fps"] = sent / seconds;
        state.counters["load"] = loadAverage();
    }
}
BENCHMARK(BM_EmulatorFlatOut)->ArgName("seconds")->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

// What each program may hold resident once started, shared libraries
// included (some 28-32 MB of it are Qt's and the system's).
constexpr double kResidentBudgetMegabytes = 40.0;

// Each program's resident size once it has started and settled: Vistrel
// with Facsimor showing two LCDs, Clockglance drawing on them and the
// profiler, all on one fresh home; then Clockglance's growth per minute
// over the window that follows the first minute.
void BM_ResidentAfterStart(benchmark::State& state)
{
    ensureApplication();
    const auto settle = std::chrono::seconds(state.range(0));
    RunningSuite suite;
    for (auto _ : state) {
        std::unique_ptr<QProcess> clock = suite.StartProgram(QStringLiteral(SUITE_BENCH_CLOCKGLANCE));
        std::unique_ptr<QProcess> profiler = suite.StartProgram(QStringLiteral(SUITE_BENCH_BIN_DIR "/HalvexZentrik"));
        const std::optional<qint64> facsimor = suite.FacsimorPid();
        if (!clock || !profiler || !facsimor) {
            state.SkipWithError("a program did not start");
            stop(clock);
            stop(profiler);
            return;
        }
        std::this_thread::sleep_for(std::chrono::minutes(1));
        const double clockAfterMinute = residentMegabytes(clock->processId());
        std::this_thread::sleep_for(settle);
        const double clockLater = residentMegabytes(clock->processId());
        const std::pair<const char*, double> sizes[] = {
            {"vistrel", residentMegabytes(suite.VistrelPid())},
            {"facsimor", residentMegabytes(*facsimor)},
            {"clockglance", clockLater},
            {"halvexzentrik", residentMegabytes(profiler->processId())},
        };
        std::string overBudget;
        for (const auto& [program, megabytes] : sizes) {
            state.counters[std::string(program) + "_rss_mb"] = megabytes;
            if (megabytes >= kResidentBudgetMegabytes)
                overBudget += (overBudget.empty() ? "" : ", ") + std::string(program) + " " +
                              QString::number(megabytes, 'f', 1).toStdString() + " MB";
        }
        // A program grown past its budget says so beside the figures.
        if (!overBudget.empty())
            state.SetLabel("over the " + QString::number(kResidentBudgetMegabytes).toStdString() +
                           " MB budget: " + overBudget);
        state.counters["clockglance_growth_kb_per_min"] =
            (clockLater - clockAfterMinute) * 1024.0 * 60.0 / static_cast<double>(settle.count());
        state.counters["load"] = loadAverage();
        stop(clock);
        stop(profiler);
    }
}
BENCHMARK(BM_ResidentAfterStart)->ArgName("window_s")->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

// A process's resident memory by what it maps, from /proc/PID/smaps, in MB:
// its own program file, the suite's libraries and modules, Qt's libraries,
// other shared libraries, other files (fonts, caches) and anonymous memory
// (heap, stacks, shared memory without a file).
std::map<std::string, double> residentByFamily(qint64 pid)
{
    std::map<std::string, double> families;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    const std::string program = QFile::encodeName(platform::Places::executablePath(pid)).toStdString();
    const std::string tree = SUITE_BENCH_TREE;
    std::string line, family = "anonymous";
    while (std::getline(smaps, line)) {
        if (line.empty())
            continue;
        const bool header = std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos
                            && line.find(':') > line.find(' ');
        if (header) {
            std::istringstream fields(line);
            std::string range, permissions, offset, device, inode, path;
            fields >> range >> permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            if (path.empty() || path.front() == '[' || path.rfind("/memfd:", 0) == 0 || path.rfind("/SYSV", 0) == 0
                || path.rfind("/dev/shm", 0) == 0)
                family = "anonymous";
            else if (path == program)
                family = "program";
            else if (path.rfind(tree, 0) == 0)
                family = "suite";
            else if (path.find("/libQt6") != std::string::npos || path.find("/qt6/") != std::string::npos)
                family = "qt";
            else if (path.find(".so") != std::string::npos)
                family = "libraries";
            else
                family = "files";
            continue;
        }
        if (line.rfind("Rss:", 0) == 0)
            families[family] += std::stod(line.substr(4)) / 1024.0;
    }
    return families;
}

// The suite as a user runs it, all at once: Vistrel with both emulated LCDs
// and every applet it starts on a first run, the profiler, the settings
// program and the device agent; each program's resident size (shared clean
// library pages included, as a system monitor shows them) once settled,
// beside the budget, with each program's memory by family. The floor is
// the smallest program of the suite: what every Qt program of it maps.
void BM_WholeSuiteResident(benchmark::State& state)
{
    ensureApplication();
    const auto settle = std::chrono::seconds(state.range(0));
    RunningSuite suite(QStringLiteral(SUITE_BENCH_APPLET_DIR));
    for (auto _ : state) {
        std::unique_ptr<QProcess> profiler = suite.StartProgram(QStringLiteral(SUITE_BENCH_BIN_DIR "/HalvexZentrik"));
        std::unique_ptr<QProcess> pane = suite.StartProgram(QStringLiteral(SUITE_BENCH_BIN_DIR "/VistrelPane"));
        std::unique_ptr<QProcess> agent = suite.StartProgram(QStringLiteral(SUITE_BENCH_BIN_DIR "/QVDDevAgent"));
        if (!profiler || !pane || !agent || !suite.FacsimorPid()) {
            state.SkipWithError("a program did not start");
            stop(profiler);
            stop(pane);
            stop(agent);
            return;
        }
        std::this_thread::sleep_for(settle);
        // Every process of this build tree, by its program's name.
        std::map<std::string, qint64> programs;
        for (const auto& [pid, exe] : runningExecutables()) {
            if (exe.startsWith(QStringLiteral(SUITE_BENCH_TREE "/bin/"))
                || exe.startsWith(QStringLiteral(SUITE_BENCH_TREE "/lib/")))
                programs[QFileInfo(exe).fileName().toLower().toStdString()] = pid;
        }
        std::string overBudget, families;
        double least = std::numeric_limits<double>::max();
        for (const auto& [program, pid] : programs) {
            const double megabytes = residentMegabytes(pid);
            state.counters[program + "_rss_mb"] = megabytes;
            least = std::min(least, megabytes);
            if (megabytes >= kResidentBudgetMegabytes)
                overBudget += (overBudget.empty() ? "" : ", ") + program + " "
                              + QString::number(megabytes, 'f', 1).toStdString() + " MB";
            families += (families.empty() ? "" : "; ") + program + ":";
            for (const auto& [family, size] : residentByFamily(pid))
                families += " " + family + " " + QString::number(size, 'f', 1).toStdString();
        }
        state.counters["programs"] = static_cast<double>(programs.size());
        state.counters["smallest_program_rss_mb"] = programs.empty() ? 0 : least;
        state.counters["budget_mb"] = kResidentBudgetMegabytes;
        state.counters["load"] = loadAverage();
        std::string label = overBudget.empty() ? "every program under the budget" : "over the budget: " + overBudget;
        state.SetLabel(label + " (MB by family, " + families + ")");
        stop(agent);
        stop(pane);
        stop(profiler);
    }
}
BENCHMARK(BM_WholeSuiteResident)->ArgName("settle_s")->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

// Facsimor's window of one device as a user sees it on the X server: found
// by its title ("<LCD name> <device id>"), its pixels read back and its
// buttons clicked with the pointer (XTest).
class EmulatorWindow {
public:
    EmulatorWindow(const facsimor::EmulatorLayout& layout, quint32 device)
        : m_display(XOpenDisplay(nullptr))
        , m_layout(layout)
        , m_title(QStringLiteral("%1 %2").arg(layout.displayName).arg(device).toUtf8())
    {
        // Windows come and go while they are looked for: a request about
        // one gone fails, and fails quietly.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~EmulatorWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    EmulatorWindow(const EmulatorWindow&) = delete;
    EmulatorWindow& operator=(const EmulatorWindow&) = delete;

    // Where the window is on the screen, once it shows.
    std::optional<QPoint> Find()
    {
        if (!m_display)
            return std::nullopt;
        const std::optional<Window> window = testsupport::findWindowNamed(m_display, m_title);
        XWindowAttributes attributes;
        if (!window || !XGetWindowAttributes(m_display, *window, &attributes) || attributes.map_state != IsViewable)
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, *window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return QPoint(x, y);
    }
    // The LCD's pixels in `area` (LCD coordinates) of the window at `at`.
    QImage GrabLcd(QPoint at, const QRect& area)
    {
        const QRect onScreen = area.translated(at + m_layout.lcd.topLeft());
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), onScreen.x(), onScreen.y(),
                                  static_cast<unsigned>(onScreen.width()), static_cast<unsigned>(onScreen.height()),
                                  AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage grabbed(onScreen.size(), QImage::Format_RGB32);
        for (int y = 0; y < onScreen.height(); ++y)
            for (int x = 0; x < onScreen.width(); ++x)
                grabbed.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
        XDestroyImage(image);
        return grabbed;
    }
    // Clicks the button of `tag` on the window at `at`.
    bool Click(QPoint at, int tag)
    {
        for (const facsimor::ButtonPlace& place : m_layout.buttons) {
            if (place.tag != tag)
                continue;
            const QPoint centre = at + place.rect.center();
            XTestFakeMotionEvent(m_display, -1, centre.x(), centre.y(), CurrentTime);
            XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
            XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
            XSync(m_display, False);
            return true;
        }
        return false;
    }

private:
    Display* m_display;
    const facsimor::EmulatorLayout& m_layout;
    QByteArray m_title;
};

// The numbered pictures on the colour LCD as a user sees them: a thread
// reads two pixels of the LCD from the X server over and over, the left and
// right halves' greys, which give the picture's number (left 8 + 8 * (i % 30),
// right 8 + 8 * (i / 30)), and notes when each new picture first shows.
class PictureProbe {
public:
    struct Seen {
        double time; // wall seconds
        int picture; // -1: something that is no numbered picture (a page)
    };
    PictureProbe(QPoint window)
        : m_thread([this, window] {
            EmulatorWindow screen(facsimor::ColorLayout(), kEmulatedColourId);
            int last = -2;
            while (!m_stop) {
                const QImage pixels = screen.GrabLcd(window, QRect(0, 120, 320, 1));
                if (pixels.isNull())
                    continue;
                const int picture = Number(pixels, 0);
                if (picture != last)
                    m_seen.push_back({wallSeconds(), picture});
                last = picture;
                m_watching = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    ~PictureProbe() { Stop(); }
    // Waits until the first reading is in, up to ten seconds.
    void WaitUntilWatching() const
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!m_watching && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Read once stopped.
    const std::vector<Seen>& SeenPictures() const { return m_seen; }

    // The number of the picture whose row `row` of a 320 pixels wide picture
    // this is, -1 for none.
    static int Number(const QImage& picture, int row)
    {
        const auto half = [](QRgb pixel) {
            const int grey = qGray(pixel);
            const int step = (grey - 8 + 4) / 8;
            return std::abs(grey - (8 + 8 * step)) <= 3 && step >= 0 && step < 30 ? step : -1;
        };
        const int low = half(picture.pixel(80, row)), high = half(picture.pixel(240, row));
        return low >= 0 && high >= 0 ? high * 30 + low : -1;
    }

    // Of `pictures` numbered pictures: the share shown, the longest time a
    // picture stood (to the next picture, or to the page that followed the
    // last), the picture it followed and the gaps' percentiles.
    struct Summary {
        double shownPct = 0, longestGapMs = 0, p50Ms = 0, p99Ms = 0, lastToPageMs = 0;
        int longestAfter = -1;
    };
    Summary Summarize(int pictures) const { return Summarize(m_seen, pictures); }
    static Summary Summarize(const std::vector<Seen>& pictureTimes, int pictures)
    {
        Summary summary;
        std::vector<bool> shown(static_cast<size_t>(pictures), false);
        std::vector<double> gaps;
        // Pictures only go forward: the sequence starts at a picture that
        // the next reading follows by a few numbers and takes each higher
        // number after it; a reading that is no picture or a lower one
        // between two (a page before the first, a half-drawn window) is
        // passed over, and the first such reading after the last picture is
        // the page that followed it.
        const Seen* previous = nullptr;
        const Seen* pageAfterLast = nullptr;
        for (size_t index = 0; index < pictureTimes.size(); ++index) {
            const Seen& seen = pictureTimes[index];
            const bool starts = index + 1 < pictureTimes.size() && pictureTimes[index + 1].picture > seen.picture
                                && pictureTimes[index + 1].picture <= seen.picture + 5;
            const bool next = seen.picture >= 0 && seen.picture < pictures
                              && (previous ? seen.picture > previous->picture : starts);
            if (!next) {
                if (previous && !pageAfterLast)
                    pageAfterLast = &seen;
                continue;
            }
            pageAfterLast = nullptr;
            shown[static_cast<size_t>(seen.picture)] = true;
            if (previous) {
                const double gap = (seen.time - previous->time) * 1e3;
                gaps.push_back(gap);
                if (gap > summary.longestGapMs) {
                    summary.longestGapMs = gap;
                    summary.longestAfter = previous->picture;
                }
            }
            previous = &seen;
        }
        if (previous && pageAfterLast) {
            summary.lastToPageMs = (pageAfterLast->time - previous->time) * 1e3;
            if (summary.lastToPageMs > summary.longestGapMs) {
                summary.longestGapMs = summary.lastToPageMs;
                summary.longestAfter = previous->picture;
            }
        }
        summary.shownPct = 100.0 * static_cast<double>(std::count(shown.begin(), shown.end(), true)) / pictures;
        summary.p50Ms = Percentile(gaps, 0.50);
        summary.p99Ms = Percentile(gaps, 0.99);
        return summary;
    }

private:
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_watching {false};
    std::vector<Seen> m_seen;
    std::thread m_thread;
};

// The movie's own floor: the same movie decoded and paced in this process by
// the movie decoder module (the same sound server, or none), each picture's
// number read as the decoder hands it over, with nothing after it. A last
// reading of no picture marks the end, as the list does on the LCD.
class DecodedPictures final : public LCDMVMovieDecoderDelegate {
public:
    bool isMovieCorrupted() const override { return m_corrupted; }
    void setIsMovieCorrupted(bool corrupted) override { m_corrupted = corrupted; }
    bool isMovieInProgress() const override { return true; }
    void setIsMovieInProgress(bool) override {}
    void updateScreen(const QImage& picture) override
    {
        m_seen.push_back({wallSeconds(), PictureProbe::Number(picture, picture.height() / 2)});
    }
    void playButtonClicked() override {}
    void movieEnded() override
    {
        m_seen.push_back({wallSeconds(), -1});
        m_ended = true;
    }

    // Plays `movie` to its end, or for `limitSeconds`; false when it does
    // not open.
    bool Play(const QString& movie, int limitSeconds)
    {
        QString error;
        LCDMVMovieDecoder decoder(movie, &error);
        if (!decoder.hasMovie())
            return false;
        decoder.setDelegate(this);
        decoder.resumeMovie();
        const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
        while (!m_ended && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return true;
    }
    const std::vector<PictureProbe::Seen>& SeenPictures() const { return m_seen; }

private:
    bool m_corrupted = true;
    bool m_ended = false;
    std::vector<PictureProbe::Seen> m_seen;
};

// A movie as a user plays it: a 640x480, 30 pictures a second H.264 and AAC
// clip of 30 s in Movieglance's folder, its pictures numbered in their
// greys, Movieglance started by Vistrel on the emulated colour LCD, OK
// clicked on Facsimor's window with every core busy, with a sound server of
// its own (a private PulseAudio with a null sink) or none. The pictures
// read back from the X server (PictureProbe) give the share of the movie's
// pictures shown, the time each stood (p50, p99 in the table) and the
// longest, with the picture it followed, and the wait from the last
// picture to the list; beside them, Movieglance's resident size before the
// movie and two seconds after its list is back. The floors, in the same run
// and under the same load (every core kept busy anew for each side): a bare
// applet in front of the LCD, as Movieglance is while it plays, sending 30
// numbered colour frames a second for 30 s through the client library to
// the same LCD, read back the same way; and the bare decode of the same
// movie (DecodedPictures), as the decoder hands its pictures over.
void BM_MovieOnTheColourLcd(benchmark::State& state)
{
    ensureApplication();
    const bool sound = state.range(0) != 0;
    constexpr int kSeconds = 30;
    constexpr int kPictures = kSeconds * 30;
    constexpr int kOk = 3;
    QTemporaryDir folder;
    QDir(folder.path()).mkpath("movies");
    QDir(folder.path()).mkpath("applets/Color Only");
    // ROAD_MOVIEGLANCE plays through another build's Movieglance (A/B turns).
    const QString movieglance = qEnvironmentVariableIsSet("ROAD_MOVIEGLANCE")
                                    ? qEnvironmentVariable("ROAD_MOVIEGLANCE")
                                    : QStringLiteral(SUITE_BENCH_APPLET_DIR "/Color Only/Movieglance");
    QFile::link(movieglance, folder.filePath("applets/Color Only/Movieglance"));
    // Made once for both rows.
    static QTemporaryDir clips;
    const QString clip = clips.filePath("clip.mp4");
    if (!QFile::exists(clip)) {
        QProcess ffmpeg;
        // Picture i's left half has the grey 8 + 8 * (i % 30), its right half
        // 8 + 8 * (i / 30), so that the probe reads which picture shows.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "color=c=black:size=640x480:rate=30,format=gray,"
                      "geq=lum='if(lt(X\\,W/2)\\,8+8*mod(N\\,30)\\,8+8*floor(N/30))',format=yuv420p",
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", QString::number(kSeconds), "-c:v",
                      "libx264", "-crf", "12", "-c:a", "aac", "-shortest", clip});
        if (!ffmpeg.waitForFinished(300'000) || ffmpeg.exitCode() != 0) {
            QFile::remove(clip);
            state.SkipWithError("ffmpeg could not make the clip");
            return;
        }
    }
    QFile::copy(clip, folder.filePath("movies/clip.mp4"));
    // The sound server: a private one, or an address where none answers.
    QProcess pulse;
    QProcessEnvironment added;
    const QString socket = folder.filePath("pulse-native");
    if (sound) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QDir(folder.path()).mkpath("pulse/runtime");
        environment.insert("HOME", folder.filePath("pulse"));
        environment.insert("XDG_RUNTIME_DIR", folder.filePath("pulse/runtime"));
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        pulse.setProcessEnvironment(environment);
        pulse.start(QStringLiteral("pulseaudio"),
                    {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "-L",
                     "module-null-sink sink_name=road", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!QFile::exists(socket) && Clock::now() < deadline)
            QThread::msleep(50);
        if (!QFile::exists(socket)) {
            state.SkipWithError("pulseaudio did not start");
            return;
        }
    }
    added.insert("PULSE_SERVER", "unix:" + socket);
    // ROAD_MOVIE_TIMELINE names a file that gets each picture's time on
    // Facsimor's window, beside Movieglance's timeline of its pictures on
    // standard error (decoded, sent to its main thread, handed to the LCD).
    const QString timeline = qEnvironmentVariable("ROAD_MOVIE_TIMELINE");
    if (!timeline.isEmpty())
        added.insert("QT_LOGGING_RULES", "suite.movieglance.timeline.debug=true");
    RunningSuite suite(folder.filePath("applets"), added, [&](const QString& config) {
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        platform::UserDefaults settings(QStringLiteral(SUITE_ID_PREFIX ".Movieglance"));
        settings.setValue("MovieSearchPath", folder.filePath("movies"));
        settings.setValue("RecursiveSearch", true);
        settings.synchronize();
        qputenv("XDG_CONFIG_HOME", previous);
    });
    EmulatorWindow screen(facsimor::ColorLayout(), kEmulatedColourId);
    for (auto _ : state) {
        std::optional<QPoint> window;
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while (!(window = screen.Find()) && Clock::now() < deadline)
            QThread::msleep(100);
        // The list shows the clip's name in its first row.
        const auto listed = [&] {
            const QImage row = screen.GrabLcd(*window, QRect(20, 34, 60, 12));
            int bright = 0;
            for (int y = 0; y < row.height(); ++y)
                for (int x = 0; x < row.width(); ++x)
                    bright += qGray(row.pixel(x, y)) > 200 ? 1 : 0;
            return bright > 20;
        };
        while (window && !listed() && Clock::now() < deadline)
            QThread::msleep(200);
        if (!window || !listed()) {
            state.SkipWithError("Movieglance's list did not show on the colour LCD");
            return;
        }
        // Each side keeps the cores busy anew: a BusyCores ends its spinners
        // after a minute.
        std::optional<BusyCores> busy;
        // The floor: a bare applet's numbered frames at the movie's pace.
        PictureProbe::Summary floor;
        {
            busy.emplace();
            std::unique_ptr<QProcess> applet =
                suite.StartApplet({"indexed", "30", QString::number(kSeconds)}, true);
            if (!applet) {
                state.SkipWithError("the bare applet did not open the colour LCD");
                return;
            }
            // The probe watches before the first numbered frame goes, as
            // it does before OK starts the movie.
            PictureProbe probe(*window);
            probe.WaitUntilWatching();
            applet->write("go\n");
            applet->waitForBytesWritten(10'000);
            applet->waitForFinished((kSeconds + 30) * 1000);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            probe.Stop();
            floor = probe.Summarize(kPictures);
        }
        // The bare decode of the same movie, through the same sound server.
        PictureProbe::Summary decoded;
        {
            busy.reset();
            busy.emplace();
            const QByteArray previous = qgetenv("PULSE_SERVER");
            qputenv("PULSE_SERVER", QFile::encodeName("unix:" + socket));
            DecodedPictures pictures;
            const bool played = pictures.Play(folder.filePath("movies/clip.mp4"), kSeconds + 30);
            qputenv("PULSE_SERVER", previous);
            if (!played) {
                state.SkipWithError("the movie decoder did not open the movie");
                return;
            }
            decoded = PictureProbe::Summarize(pictures.SeenPictures(), kPictures);
        }
        // Movieglance back in front with its list.
        const auto listAgain = Clock::now() + std::chrono::seconds(30);
        while (!listed() && Clock::now() < listAgain)
            QThread::msleep(200);
        busy.reset();
        const std::optional<qint64> movieglancePid = processRunning(movieglance);
        const double residentBefore = movieglancePid ? residentMegabytes(*movieglancePid) : 0;
        busy.emplace();
        PictureProbe probe(*window);
        screen.Click(*window, kOk);
        // The movie, then its list.
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds + 3));
        const auto listBack = Clock::now() + std::chrono::seconds(30);
        while (!listed() && Clock::now() < listBack)
            QThread::msleep(100);
        probe.Stop();
        const PictureProbe::Summary road = probe.Summarize(kPictures);
        // What the movie leaves resident once it is over and its list back.
        busy.reset();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double residentAfter = movieglancePid ? residentMegabytes(*movieglancePid) : 0;
        if (!timeline.isEmpty()) {
            QFile file(timeline + (sound ? ".sound" : ".silent"));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                for (const PictureProbe::Seen& seen : probe.SeenPictures())
                    file.write(QStringLiteral("picture %1 on screen at %2\n")
                                   .arg(seen.picture)
                                   .arg(seen.time, 0, 'f', 4)
                                   .toUtf8());
            }
        }
        if (road.shownPct == 0) {
            state.SkipWithError("no pictures reached Facsimor");
            return;
        }
        state.counters["road_p50_ms"] = road.p50Ms;
        state.counters["road_p99_ms"] = road.p99Ms;
        state.counters["floor_p50_ms"] = floor.p50Ms;
        state.counters["floor_p99_ms"] = floor.p99Ms;
        state.counters["ratio_p50"] = floor.p50Ms > 0 ? road.p50Ms / floor.p50Ms : 0;
        state.counters["ratio_p99"] = floor.p99Ms > 0 ? road.p99Ms / floor.p99Ms : 0;
        state.counters["shown_pct"] = road.shownPct;
        state.counters["floor_shown_pct"] = floor.shownPct;
        state.counters["longest_gap_ms"] = road.longestGapMs;
        state.counters["floor_longest_gap_ms"] = floor.longestGapMs;
        state.counters["decode_floor_shown_pct"] = decoded.shownPct;
        state.counters["decode_floor_longest_gap_ms"] = decoded.longestGapMs;
        state.counters["decode_floor_p99_ms"] = decoded.p99Ms;
        state.counters["longest_gap_after_picture"] = road.longestAfter;
        state.counters["last_picture_to_list_gap_ms"] = road.lastToPageMs;
        state.counters["movieglance_rss_before_movie_mb"] = residentBefore;
        state.counters["movieglance_rss_after_movie_mb"] = residentAfter;
        state.counters["load"] = loadAverage();
        state.SetLabel(std::string(sound ? "with" : "without") + " a sound server, every core busy; goal: shown "
                       ">= 98 %, no gap over 100 ms");
    }
    if (sound) {
        pulse.terminate();
        pulse.waitForFinished(10'000);
    }
}
BENCHMARK(BM_MovieOnTheColourLcd)->ArgName("sound")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);


// The frames of every device that the monitor saw from `begin` to `end`.
std::size_t framesBetween(const std::map<quint32, std::vector<double>>& framesByDevice, double begin, double end)
{
    std::size_t count = 0;
    for (const auto& [device, frames] : framesByDevice)
        count += static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](double time) {
            return time >= begin && time < end;
        }));
    return count;
}

// Clockglance through an hour of its own life in a minute: its clock, the
// monotonic one its timers run on included, sped up `speedup` times by
// libfaketime, beside Vistrel and Facsimor as the road runs them. Its
// resident size is read every second over the window that follows its
// start-up: from a few real seconds after it first drew on every LCD, so
// that what a start does once (its pages on both LCDs, the fonts, the
// frames' buffers) is in before the hour is counted; on a busy machine that
// takes longer than the one applet minute, a real second, the clock gives
// it. The resident size a second after the first frame is given beside
// (start_rss_mb). The frames Facsimor draws per real second,
// beside the same count with the clock at its own pace in the same run, say
// the speed-up the applet really had: a clock that did not move fast cannot
// pass for an hour.
void BM_ClockglanceFastHour(benchmark::State& state)
{
    ensureApplication();
    const double speedup = static_cast<double>(state.range(0));
    const auto window = std::chrono::seconds(state.range(1));
    constexpr auto kOwnPaceWindow = std::chrono::seconds(10);
    constexpr auto kStartAllowance = std::chrono::seconds(15); // exec to its first frame, on a busy machine
    constexpr auto kSampleEvery = std::chrono::seconds(1);
    constexpr double kSettleSeconds = 5.0; // after the first frame on every LCD, real seconds
    const QString fakedTime = QStringLiteral(SUITE_BENCH_FAKETIME_LIBRARY);
    if (fakedTime.isEmpty() || !QFile::exists(fakedTime)) {
        state.SkipWithError("libfaketime is needed (scripts/deps.sh installs it)");
        return;
    }
    RunningSuite suite;
    for (auto _ : state) {
        if (!suite.FacsimorPid()) {
            state.SkipWithError("Facsimor did not start");
            return;
        }
        FrameMonitor monitor;
        if (!monitor.Started()) {
            state.SkipWithError("the X server does not report drawing (DAMAGE)");
            return;
        }
        // At its own pace: a frame a second on each LCD once it runs.
        const double ownPaceStart = wallSeconds();
        std::unique_ptr<QProcess> clock = suite.StartProgram(QStringLiteral(SUITE_BENCH_CLOCKGLANCE));
        if (!clock) {
            state.SkipWithError("Clockglance did not start");
            return;
        }
        std::this_thread::sleep_for(kStartAllowance / 3 + kOwnPaceWindow);
        const double ownPaceEnd = wallSeconds();
        stop(clock);

        // Sped up; libfaketime fakes the monotonic clock too unless told not to.
        QProcessEnvironment faked;
        faked.insert("LD_PRELOAD", fakedTime);
        faked.insert("FAKETIME", QStringLiteral("+0 x%1").arg(speedup));
        faked.insert("FAKETIME_DONT_FAKE_MONOTONIC", "0");
        const double fastStart = wallSeconds();
        clock = suite.StartProgram(QStringLiteral(SUITE_BENCH_CLOCKGLANCE), {}, faked);
        if (!clock) {
            state.SkipWithError("Clockglance did not start with its clock sped up");
            return;
        }
        std::vector<std::pair<double, double>> samples; // wall seconds, resident MB
        const auto sampleEnd = Clock::now() + kStartAllowance + std::chrono::seconds(static_cast<int>(kSettleSeconds))
                               + window;
        while (Clock::now() < sampleEnd && clock->state() == QProcess::Running) {
            samples.emplace_back(wallSeconds(), residentMegabytes(clock->processId()));
            std::this_thread::sleep_for(kSampleEvery);
        }
        const bool ran = clock->state() == QProcess::Running;
        stop(clock);
        monitor.Stop();
        if (!ran) {
            state.SkipWithError("Clockglance ended while its clock ran fast");
            return;
        }

        const std::map<quint32, std::vector<double>> framesByDevice = monitor.FramesByDevice();
        const auto firstFrameAfter = [&](double start) {
            double firstFrame = std::numeric_limits<double>::max();
            for (const auto& [device, frames] : framesByDevice) {
                const auto first = std::lower_bound(frames.begin(), frames.end(), start);
                if (first != frames.end())
                    firstFrame = std::min(firstFrame, *first);
            }
            return firstFrame;
        };
        // Both paces are counted from a second after the first frame, so
        // that a slow start does not lower the own pace.
        const double ownPaceBegin = firstFrameAfter(ownPaceStart) + 1.0;
        // The first frame on every LCD, sped up.
        double everyLcdDrawn = 0;
        for (const auto& [device, frames] : framesByDevice) {
            const auto first = std::lower_bound(frames.begin(), frames.end(), fastStart);
            everyLcdDrawn = std::max(everyLcdDrawn, first != frames.end() ? *first : std::numeric_limits<double>::max());
        }
        const double windowBegin = everyLcdDrawn + kSettleSeconds;
        const double windowEnd = windowBegin + static_cast<double>(window.count());
        const double startSample = firstFrameAfter(fastStart) + 60.0 / speedup;
        double startRss = 0;
        for (const auto& sample : samples)
            if (sample.first >= startSample) {
                startRss = sample.second;
                break;
            }
        std::vector<std::pair<double, double>> hour;
        for (const auto& sample : samples)
            if (sample.first >= windowBegin && sample.first <= windowEnd)
                hour.push_back(sample);
        if (hour.size() < 2 || hour.back().first < windowEnd - 2.0 * static_cast<double>(kSampleEvery.count())) {
            state.SkipWithError("Clockglance drew no frame in time with its clock sped up");
            return;
        }
        if (ownPaceEnd - ownPaceBegin < static_cast<double>(kOwnPaceWindow.count()) / 2) {
            state.SkipWithError("Clockglance drew no frame in time at its own pace");
            return;
        }
        const double ownPaceFps = static_cast<double>(framesBetween(framesByDevice, ownPaceBegin, ownPaceEnd))
                                  / (ownPaceEnd - ownPaceBegin);
        const double fastFps = static_cast<double>(framesBetween(framesByDevice, hour.front().first, hour.back().first))
                               / (hour.back().first - hour.front().first);
        const auto [least, most] = std::minmax_element(hour.begin(), hour.end(),
                                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        const double appletMinutes = (hour.back().first - hour.front().first) * speedup / 60.0;
        state.counters["clockglance_start_rss_mb"] = startRss;
        state.counters["clockglance_hour_start_rss_mb"] = hour.front().second;
        state.counters["clockglance_hour_growth_mb"] = hour.back().second - hour.front().second;
        state.counters["clockglance_hour_rss_mb"] = hour.back().second;
        state.counters["clockglance_spread_mb"] = most->second - least->second;
        state.counters["clockglance_growth_kb_per_min"] = (hour.back().second - hour.front().second) * 1024.0 / appletMinutes;
        state.counters["own_pace_fps"] = ownPaceFps;
        state.counters["sped_up_fps"] = fastFps;
        state.counters["speedup_ratio"] = ownPaceFps > 0 ? fastFps / ownPaceFps : 0;
        state.counters["applet_minutes"] = appletMinutes;
        state.counters["load"] = loadAverage();
        if (ownPaceFps <= 0 || fastFps / ownPaceFps < speedup / 2) {
            const std::string reached = QStringLiteral("the clock ran only %1 times as fast, not %2")
                                            .arg(ownPaceFps > 0 ? fastFps / ownPaceFps : 0, 0, 'f', 1)
                                            .arg(speedup)
                                            .toStdString();
            state.SkipWithError(reached.c_str());
            return;
        }
    }
}
BENCHMARK(BM_ClockglanceFastHour)
    ->ArgNames({"speedup", "window_s"})
    ->Args({60, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A fresh home for the profiler holding a copy of `profiles`, the folder of
// profile files; the environment a user's session gives it.
QProcessEnvironment profilerHome(const QTemporaryDir& home, const QString& profiles)
{
    const QString target = home.filePath("data/quorvant/Profiles");
    QDir().mkpath(target);
    for (const QString& name : QDir(profiles).entryList(QDir::Files))
        QFile::copy(profiles + QLatin1Char('/') + name, target + QLatin1Char('/') + name);
    // On the disk, as a user's files are long since: the start is not
    // charged with flushing the copies.
    const int folder = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::syncfs(folder);
        ::close(folder);
    }
    for (const char* folder : {"config", "runtime", "plugins"})
        QDir().mkpath(home.filePath(folder));
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    environment.insert("SUITE_PLUGIN_DIR", home.filePath("plugins"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    return environment;
}

struct StartTimes {
    double wallMs = 0;
    double cpuMs = 0;
};

// The profiler from exec until its event loop answers a second copy's
// request to come forward (which it serves only once it has started), then
// ended as the session ends it.
std::optional<StartTimes> startProfiler(const QProcessEnvironment& environment)
{
    QProcess profiler;
    profiler.setProcessEnvironment(environment);
    profiler.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto begin = Clock::now();
    profiler.start(QStringLiteral(SUITE_BENCH_BIN_DIR "/HalvexZentrik"), {});
    if (!profiler.waitForStarted())
        return std::nullopt;
    const QString name = QStringLiteral("com.quorvant.HalvexZentrik");
    QDBusConnection bus = QDBusConnection::sessionBus();
    std::optional<StartTimes> times;
    while (profiler.state() == QProcess::Running && Clock::now() - begin < std::chrono::minutes(2)) {
        if (!bus.interface()->isServiceRegistered(name)) {
            QThread::usleep(500);
            continue;
        }
        QDBusMessage raise = QDBusMessage::createMethodCall(name, QStringLiteral("/SingleInstance"),
                                                            QStringLiteral("com.quorvant.SingleInstance"),
                                                            QStringLiteral("Raise"));
        if (bus.call(raise, QDBus::Block, 120'000).type() != QDBusMessage::ReplyMessage)
            break;
        const auto cpu = cpuSeconds(profiler.processId());
        if (cpu)
            times = StartTimes {std::chrono::duration<double, std::milli>(Clock::now() - begin).count(), *cpu * 1e3};
        break;
    }
    profiler.terminate();
    if (!profiler.waitForFinished(60'000))
        profiler.kill();
    return times;
}

// The floor: a process that reads and parses the same files, exec to exit.
std::optional<StartTimes> parseFolder(const QString& profiles)
{
    const QByteArray folder = QFile::encodeName(profiles);
    char program[] = SUITE_BENCH_ROAD_PARSE;
    char* const arguments[] = {program, const_cast<char*>(folder.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const auto begin = Clock::now();
    const int spawned = posix_spawn(&child, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    const auto millis = [](const timeval& time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; };
    return StartTimes {std::chrono::duration<double, std::milli>(Clock::now() - begin).count(),
                       millis(usage.ru_utime) + millis(usage.ru_stime)};
}

// The profiler's first start on a fresh home holding 1,000 profiles of 20
// macros (a new home in every round), its later start on that home, and a
// bare process reading and parsing the same files; the three taken in turn,
// the order rotated each round. Wall and CPU time, p50 and p99, in ms.
void BM_FirstStart(benchmark::State& state)
{
    ensureApplication();
    QString profiles;
    std::unique_ptr<Setup> setup;
    {
        // The generator's store writes into its own home; the environment
        // of this process is put back afterwards.
        const QByteArray data = qgetenv("XDG_DATA_HOME"), config = qgetenv("XDG_CONFIG_HOME");
        setup = std::make_unique<Setup>();
        setup->keyboard.Initialize();
        fillFolder(*setup);
        profiles = setup->store.GetLocalStoreDirectory();
        qputenv("XDG_DATA_HOME", data);
        qputenv("XDG_CONFIG_HOME", config);
    }
    enum Side { kFirst, kLater, kFloor };
    std::vector<double> wall[3], cpu[3];
    std::size_t round = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        const QProcessEnvironment environment = profilerHome(home, profiles);
        bool startedOnce = false;
        for (std::size_t n = 0; n < 3; ++n) {
            // The later start needs a first one before it in the same home.
            Side side = static_cast<Side>((round + n) % 3);
            if (side == kLater && !startedOnce)
                side = kFirst;
            else if (side == kFirst && startedOnce)
                side = kLater;
            const std::optional<StartTimes> times =
                side == kFloor ? parseFolder(home.filePath("data/quorvant/Profiles")) : startProfiler(environment);
            if (!times) {
                state.SkipWithError(side == kFloor ? "the parse failed" : "the profiler did not start");
                return;
            }
            startedOnce = startedOnce || side != kFloor;
            wall[side].push_back(times->wallMs);
            cpu[side].push_back(times->cpuMs);
        }
        ++round;
    }
    state.counters["road_p50_ms"] = Percentile(wall[kFirst], 0.5);
    state.counters["road_p99_ms"] = Percentile(wall[kFirst], 0.99);
    state.counters["floor_p50_ms"] = Percentile(wall[kFloor], 0.5);
    state.counters["floor_p99_ms"] = Percentile(wall[kFloor], 0.99);
    state.counters["ratio_p50"] = Percentile(wall[kFirst], 0.5) / Percentile(wall[kFloor], 0.5);
    state.counters["ratio_p99"] = Percentile(wall[kFirst], 0.99) / Percentile(wall[kFloor], 0.99);
    state.counters["cpu_ratio_p50"] = Percentile(cpu[kFirst], 0.5) / Percentile(cpu[kFloor], 0.5);
    state.counters["cpu_ratio_p99"] = Percentile(cpu[kFirst], 0.99) / Percentile(cpu[kFloor], 0.99);
    state.counters["later_ratio_p50"] = Percentile(wall[kLater], 0.5) / Percentile(wall[kFloor], 0.5);
    state.counters["later_ratio_p99"] = Percentile(wall[kLater], 0.99) / Percentile(wall[kFloor], 0.99);
    state.counters["later_cpu_ratio_p50"] = Percentile(cpu[kLater], 0.5) / Percentile(cpu[kFloor], 0.5);
    state.counters["load"] = loadAverage();
}
BENCHMARK(BM_FirstStart)->Iterations(9)->Unit(benchmark::kSecond);

} // namespace
