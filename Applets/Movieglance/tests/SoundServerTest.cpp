#include "Movieglance/PulseAudioSink.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Points the sound library at `server` (and a cookie of the test's own) for
// the test's length.
class SoundServerAt {
public:
    SoundServerAt(const QByteArray& server, const QByteArray& cookie)
        : mServer(qgetenv("PULSE_SERVER")), mCookie(qgetenv("PULSE_COOKIE")),
          mHadServer(qEnvironmentVariableIsSet("PULSE_SERVER")), mHadCookie(qEnvironmentVariableIsSet("PULSE_COOKIE"))
    {
        qputenv("PULSE_SERVER", server);
        qputenv("PULSE_COOKIE", cookie);
    }
    ~SoundServerAt()
    {
        mHadServer ? qputenv("PULSE_SERVER", mServer) : qunsetenv("PULSE_SERVER");
        mHadCookie ? qputenv("PULSE_COOKIE", mCookie) : qunsetenv("PULSE_COOKIE");
    }

private:
    QByteArray mServer, mCookie;
    bool mHadServer, mHadCookie;
};

// A server that takes connections (the kernel does, up to the backlog) and
// never says a word, as a stopped or hung one does; and no server at all.
// Either way the movie plays without sound, and the wait for the server ends
// at the limit, not at the sound library's 30 seconds.
TEST(SoundServer, OneThatDoesNotAnswerOrIsNotThereLeavesTheMovieSilentSoon)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray socketPath = QFile::encodeName(temp.filePath(QStringLiteral("native")));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    const QByteArray cookie = QFile::encodeName(temp.filePath(QStringLiteral("cookie")));
    for (const QByteArray& server : {"unix:" + socketPath, "unix:" + socketPath + "-none"}) {
        SCOPED_TRACE(server.constData());
        const SoundServerAt at(server, cookie);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(openPulseAudioSinkWithin("Movieglance test", 300ms), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    }
    ::close(listener);
}

} // namespace
