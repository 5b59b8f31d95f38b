// Camglance's frame cost: a 640x480 RGB24 camera frame to the LCD picture
// (scaled to 320x240, each axis on its own, as 32 bits, then the brightness
// and contrast filter) beside a plain smooth scaling of the same frame. The
// sides alternate in one run, idle and with every core kept busy by
// separate processes; p50 and p99 in microseconds are the counters.

#include "LCDWCImage.h"

#include "BusyCores.h"
#include "Percentiles.h"

#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A camera-like frame: gradients and a light texture.
std::vector<uint8_t> cameraFrame(int width, int height)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(width * height * 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &bytes[static_cast<size_t>((y * width + x) * 3)];
            const int texture = (x * 13 + y * 7) % 17;
            pixel[0] = static_cast<uint8_t>((x * 255 / width + texture) & 0xff);
            pixel[1] = static_cast<uint8_t>((y * 255 / height + texture) & 0xff);
            pixel[2] = static_cast<uint8_t>((180 - x / 4 + texture) & 0xff);
        }
    return bytes;
}

void report(benchmark::State& state, const char* side, const std::vector<double>& samples)
{
    state.counters[std::string(side) + "_p50_us"] = Percentile(samples, 0.5);
    state.counters[std::string(side) + "_p99_us"] = Percentile(samples, 0.99);
}

void CameraFrameToLcdPicture(benchmark::State& state)
{
    std::optional<BusyCores> load;
    if (state.range(0) != 0)
        load.emplace();
    const std::vector<uint8_t> bytes = cameraFrame(640, 480);
    const CameraFrame frame{bytes.data(), 640, 480, 640 * 3};
    std::vector<double> road;
    std::vector<double> floor;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        LCDWCImage picture = imageFromCameraFrame(frame, QSize(320, 240));
        applyColorControls(picture, 0.2f, 1.5f);
        benchmark::DoNotOptimize(picture.constBits());
        road.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        timer.restart();
        const QImage scaled = QImage(bytes.data(), 640, 480, 640 * 3, QImage::Format_RGB888)
                                  .scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
        floor.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    state.SetLabel(state.range(0) != 0 ? "busy cores" : "idle");
    report(state, "picture", road);
    report(state, "plain_scaling", floor);
}
BENCHMARK(CameraFrameToLcdPicture)->Arg(0)->Arg(1)->Iterations(600)->Unit(benchmark::kMicrosecond);

} // namespace
