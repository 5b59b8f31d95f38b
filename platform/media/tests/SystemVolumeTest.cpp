// The system volume from a PulseAudio server of the test's own with a null
// sink, changed with pactl, and without any server.
#include "MainLoop.h"
#include "PrivatePulseAudio.h"
#include "TestHome.h"

#include "platform/media/SystemVolume.h"

#include <gtest/gtest.h>

#include <pulse/volume.h>

using platform::SystemVolume;

namespace {

TEST(SystemVolume, FollowsTheDefaultSinksVolumeAndMute)
{
    testsupport::PrivatePulseAudio server;
    ASSERT_TRUE(server.Started()) << server.Log().toStdString();
    SystemVolume volume;
    struct Step {
        QStringList command;
        SystemVolume::Reading reading;
    };
    // The steps build on each other: the mute of the third step still holds in the fourth and
    // fifth. Left 20% and right 40% give (20 + 40) / 2 = 30, and 150% is reported as 100.
    const Step steps[] = {
        {{"set-sink-volume", "@DEFAULT_SINK@", "40%"}, {40, false}},
        {{"set-sink-volume", "@DEFAULT_SINK@", "60%"}, {60, false}},
        {{"set-sink-mute", "@DEFAULT_SINK@", "1"}, {60, true}},
        {{"set-sink-volume", "@DEFAULT_SINK@", "150%"}, {100, true}},
        {{"set-sink-volume", "@DEFAULT_SINK@", "20%", "40%"}, {30, true}}, // the channels' average
        {{"set-sink-mute", "@DEFAULT_SINK@", "0"}, {30, false}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command.join(' ').toStdString());
        server.Ask(step.command);
        // The change arrives through the main loop some time after the command, hence the wait. In
        // a failure message -1 stands for no reading at all.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return volume.current() == step.reading; }, 30'000))
            << (volume.current() ? volume.current()->volume : -1);
    }

    server.Stop();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !volume.current(); }, 30'000));
}

TEST(SystemVolume, IsUnknownWithoutASoundServer)
{
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + testsupport::homeFolder() + "/no sound server").toUtf8());
    {
        // The inner scope destroys the object before the variable is put back.
        SystemVolume volume;
        // The condition is never met, so the loop runs for the whole 200 ms and a reading would
        // have had time to arrive.
        testsupport::runMainLoopUntil([] { return false; }, 200);
        EXPECT_FALSE(volume.current());
    }
    qputenv("PULSE_SERVER", previous);
}

TEST(SystemVolume, ShareOfNormalIsRoundedAndCappedAt100)
{
    // PA_VOLUME_NORM is 65536. A hundredth of it is 655, or 99.95% of one percent, and must round
    // up to 1; NORM / 201 is 326, just under half a percent, and must round down to 0. At
    // PA_VOLUME_MAX the average times 100 no longer fits in 32 bits.
    const struct {
        unsigned average;
        int share;
    } cases[] = {{0, 0}, {PA_VOLUME_NORM * 2 / 5, 40}, {PA_VOLUME_NORM / 100, 1}, {PA_VOLUME_NORM / 201, 0},
                 {PA_VOLUME_NORM, 100}, {PA_VOLUME_NORM * 3 / 2, 100}, {PA_VOLUME_MAX, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::volumeShare(c.average, PA_VOLUME_NORM), c.share) << c.average;
}

} // namespace
