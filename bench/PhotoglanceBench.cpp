// Photoglance's frame costs: a transition frame of each kind at 320x240
// (filter, then the copy into the LCD's bitmap bytes) beside a plain copy of
// a 320x240 frame, a 12-megapixel JPEG onto the LCD canvas decoded at
// the fitted size beside decoded whole and then scaled, and an automatic
// slide-show step (the fade to the next 12-megapixel JPEG and the still
// picture after it) with the decodes it made, beside a bare decode at the
// fitted size. The sides alternate in one run; p50 and p99 in microseconds
// (milliseconds for the step, which bench/run-users-road.sh prints as its
// photo row) are the counters.

#include "LCDPVAppController.h"
#include "LCDPVTransition.h"
#include "LCDPVUtilities.h"

#include "FakeLcd.h"
#include "LastingApplication.h"
#include "Percentiles.h"

#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A widgets application: the slide show's controller keeps its settings window.
void ensureApplication()
{
    ensureLastingApplication<QApplication>("photoglance_bench");
}

QImage picture(QColor a, QColor b)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(a);
    QPainter painter(&image);
    painter.setPen(QPen(b, 30));
    painter.drawLine(0, 240, 320, 0);
    return image;
}

QImage grain(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7 + y) & 0xff, (x + y * 5) & 0xff, (x * y) & 0xff);
    }
    return image;
}

// 4000x3000 like a photograph: broad gradients, shapes and a light
// texture, so that it compresses as photographs do.
QImage photograph()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < 3000; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < 4000; ++x) {
            const int texture = ((x * 13 + y * 7) % 17) - 8;
            line[x] = qRgb(std::clamp(x / 16 + texture, 0, 255), std::clamp(y / 12 + texture, 0, 255),
                           std::clamp(180 - x / 40 + texture, 0, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(i * 37 % 360, 160, 200));
        painter.drawEllipse(QPoint(i * 97 % 4000, i * 61 % 3000), 150 + i * 5, 100 + i * 3);
    }
    return image;
}

// The LCD's bitmap: RGBA bytes.
std::vector<unsigned char>& sendBuffer()
{
    static std::vector<unsigned char> bytes(320 * 240 * 4);
    return bytes;
}

void send(const QImage& frame)
{
    const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
    std::memcpy(sendBuffer().data(), rgba.constBits(), sendBuffer().size());
}

void report(benchmark::State& state, const char* side, const std::vector<double>& samples)
{
    state.counters[std::string(side) + "_p50_us"] = Percentile(samples, 0.5);
    state.counters[std::string(side) + "_p99_us"] = Percentile(samples, 0.99);
}

void TransitionFrame(benchmark::State& state)
{
    ensureApplication();
    QImage shading(64, 64, QImage::Format_ARGB32);
    shading.fill(QColor(255, 255, 255, 128));
    setTransitionArt(shading, grain(64, 48));
    auto transitions = LCDPVTransitionManager::slideShowTransitions();
    LCDPVTransition& transition = *transitions[static_cast<size_t>(state.range(0))];
    transition.installTransitionForDisplayingInRect(QRectF(0, 0, 320, 240));
    transition.setSourceImage(picture(QColor(20, 40, 90), QColor(240, 200, 60)));
    transition.setTargetImage(picture(QColor(230, 230, 230), QColor(60, 160, 60)));
    const QImage plain = picture(Qt::black, Qt::white);
    std::vector<double> frames;
    std::vector<double> copies;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        transition.setTransitionTime(static_cast<float>(n % 40 * 0.0225 + 0.1));
        ++n;
        timer.start();
        send(transition.outputImage());
        frames.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        timer.restart();
        send(plain);
        copies.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    state.SetLabel(transition.transitionName().toStdString());
    report(state, "frame", frames);
    report(state, "copy", copies);
}
BENCHMARK(TransitionFrame)->DenseRange(0, 4)->Iterations(400)->Unit(benchmark::kMicrosecond);

void TwelveMegapixelJpeg(benchmark::State& state)
{
    ensureApplication();
    static QTemporaryDir folder;
    const QString path = folder.filePath("photo.jpg");
    if (!QFile::exists(path))
        photograph().save(path, "JPEG", 90);
    std::vector<double> scaled;
    std::vector<double> whole;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(LCDPVUtilities::imageForDisplayingInRect(QRect(0, 0, 320, 240), path, true));
        scaled.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        timer.restart();
        QImageReader reader(path);
        reader.setAllocationLimit(0);
        QImage canvas(320, 240, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter(&canvas).drawImage(QRect(0, 0, 320, 240), reader.read().scaled(320, 240, Qt::KeepAspectRatio,
                                                                                Qt::SmoothTransformation));
        whole.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, "scaled", scaled);
    report(state, "whole", whole);
}
BENCHMARK(TwelveMegapixelJpeg)->Iterations(20)->Unit(benchmark::kMillisecond);

void SlideShowStep(benchmark::State& state)
{
    ensureApplication();
    static QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath("config")));
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        const QString path = folder.filePath(QStringLiteral("photo%1.jpg").arg(i));
        if (!QFile::exists(path))
            photograph().mirrored(i == 1, i == 2).save(path, "JPEG", 90);
        paths << path;
    }
    {
        platform::UserDefaults seeded(QStringLiteral("com.quorvant.Photoglance"));
        seeded.setValue(QStringLiteral("Slide Show Settings"),
                        QVariantMap{{"Image Folder Path", folder.path()}, {"Display Interval", 2},
                                    {"Transition Type", false}, {"Transition To Select", 1},
                                    {"Include Subfolders", false}, {"Choose Random", false}});
        seeded.synchronize();
    }
    FakeLcd lcd(FakeLcd::kColor);
    applet::ManualAppletClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
    platform::UserDefaults defaults(QStringLiteral("com.quorvant.Photoglance"));
    LCDPVAppController::Options options;
    options.quitWithVistrel = false;
    options.seed = 1;
    LCDPVAppController controller(defaults, clock, options);
    controller.awakeFromNib();
    controller.updatePictureDataSource(paths);
    std::vector<double> steps;
    std::vector<double> decodes;
    int stepsTaken = 0;
    int decoded = 0;
    // Blocks of five of each side in turn.
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            for (int n = 0; n < 5; ++n) {
                QElapsedTimer timer;
                if (side == 0) {
                    const int before = controller.picturesDecoded();
                    timer.start();
                    // The still picture's second, the fade's 41 frames and
                    // the still picture after it.
                    clock.advance(1000);
                    clock.advance(50 * 41);
                    steps.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
                    decoded += controller.picturesDecoded() - before;
                    ++stepsTaken;
                } else {
                    timer.start();
                    benchmark::DoNotOptimize(LCDPVUtilities::imageForDisplayingInRect(
                        QRect(0, 0, 320, 240), paths[static_cast<qsizetype>(n % 3)], true));
                    decodes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
                }
            }
        }
    }
    // Named as the users'-road table reads its rows: the step is the road,
    // the bare decode its floor.
    const double stepP50 = Percentile(steps, 0.5), stepP99 = Percentile(steps, 0.99);
    const double decodeP50 = Percentile(decodes, 0.5), decodeP99 = Percentile(decodes, 0.99);
    state.counters["decodes_per_step"] = stepsTaken > 0 ? static_cast<double>(decoded) / stepsTaken : 0.0;
    state.counters["road_p50_ms"] = stepP50;
    state.counters["road_p99_ms"] = stepP99;
    state.counters["floor_p50_ms"] = decodeP50;
    state.counters["floor_p99_ms"] = decodeP99;
    state.counters["ratio_p50"] = decodeP50 > 0 ? stepP50 / decodeP50 : 0.0;
    state.counters["ratio_p99"] = decodeP99 > 0 ? stepP99 / decodeP99 : 0.0;
}
BENCHMARK(SlideShowStep)->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace
