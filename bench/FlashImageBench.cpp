// A keystroke in the profiles-to-go window's set-name field, which measures
// the whole set again, for a set that nearly fills a device's 32 KB flash;
// side by side with the floor: zlib's compress() of the same exported bytes.
#include "BusyCores.h"
#include "LastingApplication.h"
#include "Percentiles.h"
#include "ProfileFolder.h"

#include "DialogControllers/ZKGameSettingsToGoController.h"
#include "GameSettingsToGo/CFlashImage.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"
#include "ProfileMgr/CProfileMgr.h"
#include "Utilities/ProfilerIdentity.h"
#include "ViewControllers/ZKAppHelpers.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Goes both into the handle put on the profiles and to the window's constructor, so the two name
// the same device.
constexpr std::uint32_t kDevice = 7001;

void report(benchmark::State& state, const std::string& side, const std::vector<double>& samples)
{
    state.counters[side + "_p50_ms"] = Percentile(samples, 0.5);
    state.counters[side + "_p99_ms"] = Percentile(samples, 0.99);
}

// Argument: 0 on an idle machine, 1 with every core kept busy by other
// processes.
void SetNameKeystrokeAgainstRawCompression(benchmark::State& state)
{
    ensureLastingApplication<QApplication>("flash_image_bench");

    Setup setup;
    setup.keyboard.Initialize();
    platform::UserDefaults settings(QString::fromLatin1(kProfilerBundleIdentifier));
    CProfileMgr manager(settings);

    // Device profiles until the next one would not fit.
    IQVD_ProfileContainer set;
    // The document of the last set that fitted. It is assigned only after the compression
    // succeeded, so the attempt that ends the loop never reaches the floor's input.
    QByteArray exported;
    for (int number = 0;; ++number) {
        IQVD_Profile* profile = setup.makeProfile(number);
        set.AddObject(profile);
        QByteArray document;
        setup.store.ExportToBuffer(document, &set, false);
        // A fresh image each time round, because the export holds the whole set again, not only
        // the profile just added.
        CFlashImage image;
        image.Create(ZKGameSettingsToGoController::kFlashImageSize);
        if (!image.AddChunkAndCompress(kFlashTagProfiles, reinterpret_cast<const unsigned char*>(document.constData()),
                                       static_cast<unsigned long>(document.size()))) {
            // Out of the set before it is destroyed, so the loop below meets no dangling pointer.
            set.RemoveObject(profile);
            setup.profiles.Destroy(profile);
            break;
        }
        exported = document;
    }
    for (IQVD_Profile* profile : set) {
        profile->SetProfilesToGoDeviceHandle(ProfilesToGoHandle(kDevice));
        manager.AddNewProfile(profile);
    }
    set.RemoveAll();

    std::vector<double> keystroke, compression;
    unsigned long usedBytes = 0;
    ZKGameSettingsToGoController window(kDevice);
    // Queued before run() and fired once its event loop turns, so all the timing happens with the
    // window open.
    QTimer::singleShot(0, [&] {
        QLineEdit* field = window.deviceNameField();
        // compressBound() is zlib's worst case, so compress() cannot run out of room; allocating
        // here keeps that cost out of the timing.
        std::vector<unsigned char> compressed(compressBound(static_cast<uLong>(exported.size())));
        // The text grows to 12 characters, then swings: at 12 a backspace leaves 11, at 11 an A
        // makes 12 again. No press repeats the text before it.
        const auto type = [&] {
            // A character typed, or taken back.
            if (field->text().size() < 12)
                QTest::keyClick(field, Qt::Key_A);
            else
                QTest::keyClick(field, Qt::Key_Backspace);
        };
        const auto squeeze = [&] {
            // In and out: the buffer's capacity before the call, the compressed size after it, so
            // it is set anew each time.
            uLongf length = static_cast<uLongf>(compressed.size());
            compress(compressed.data(), &length, reinterpret_cast<const Bytef*>(exported.constData()),
                     static_cast<uLong>(exported.size()));
            benchmark::DoNotOptimize(length);
        };
        // Started only after the set is built, so the spinning processes' one-minute life is not
        // spent on the setup.
        std::optional<BusyCores> load;
        if (state.range(0) != 0)
            load.emplace();
        std::size_t round = 0;
        QElapsedTimer timer;
        for (auto _ : state) {
            for (int n = 0; n < 2; ++n) {
                // Round 0 runs keystroke then zlib, round 1 zlib then keystroke, so neither side
                // always goes first. Each iteration gives one sample of each.
                const bool road = (round + static_cast<std::size_t>(n)) % 2 == 0;
                timer.start();
                if (road)
                    type();
                else
                    squeeze();
                (road ? keystroke : compression).push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
            ++round;
        }
        load.reset();
        // The label's first word, read after the last keystroke; toULong() gives 0 if it is not a
        // number.
        usedBytes = static_cast<unsigned long>(
            window.memoryLabel()->text().section(QLatin1Char(' '), 0, 0).toULong());
        window.cancel();
    });
    window.run();
    const int count = manager.GetProfileCount();
    manager.ShutDown();

    state.SetLabel(std::string(state.range(0) != 0 ? "busy cores" : "idle") + "; "
                   + std::to_string(count) + " profiles");
    state.counters["set_xml_kb"] = static_cast<double>(exported.size()) / 1024.0;
    state.counters["flash_used_bytes"] = static_cast<double>(usedBytes);
    report(state, "keystroke", keystroke);
    report(state, "raw_zlib", compression);
}
// With the count fixed, the library does not rerun the function, and its costly setup, to find
// one; each argument gets 200 samples a side.
BENCHMARK(SetNameKeystrokeAgainstRawCompression)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

} // namespace
