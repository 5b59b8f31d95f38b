/*
 * Starts Timerglance inside a test process and drives it through fake LCDs. The fixture's SetUp
 * must run first, since it redirects the settings folder that storeTimers and TimerglanceApp then
 * use. Timers to be found at start are stored before a TimerglanceApp is built, because its
 * constructor already wakes the controller.
 */
#include "TimerglanceTesting.h"

#include "MainLoop.h"

#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QFile>

namespace timerglancetest {

void FreshSettings::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Timerglance/resources/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
    ASSERT_TRUE(table.addText(strings.readAll()).isEmpty());
    platform::StringTable::setMainTable(table);
}

void FreshSettings::TearDown()
{
    qputenv("XDG_CONFIG_HOME", m_previous);
}

QVariantMap timer(int which, const QVariantMap& values)
{
    QVariantMap result = CCountdownSettings::defaultDictionary(which);
    // Given values win over defaults, and keys the defaults lack are added.
    for (auto it = values.begin(); it != values.end(); ++it)
        result[it.key()] = it.value();
    return result;
}

void storeTimers(const QVariantMap& timer1, const QVariantMap& timer2)
{
    platform::UserDefaults seeded(kBundle);
    seeded.setValue(QStringLiteral("Timer1"), timer1);
    seeded.setValue(QStringLiteral("Timer2"), timer2);
    ASSERT_TRUE(seeded.synchronize());
}

TimerglanceApp::TimerglanceApp(FakeLcd::Kinds kinds)
    : lcd(kinds), clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0))),
      defaults(std::make_unique<platform::UserDefaults>(kBundle))
{
    CountdownViewController::Options options;
    options.quitWithVistrel = false;
    options.makeSink = [this](PlaybackClock& clock) { return std::make_unique<RecordingSink>(sound, clock); };
    controller = std::make_unique<CountdownViewController>(*defaults, clock, options);
    controller->awakeFromNib();
}

TimerglanceApp::~TimerglanceApp()
{
    // The controller works on defaults, clock and sound, so it goes before them.
    controller.reset();
}

void TimerglanceApp::press(uint32_t mask)
{
    // The mask alone picks the LCD: 0x100 and above go to the colour one, 0x80 to the mono one.
    const int32_t target = device(mask >= 0x100 ? kFakeLcdColor : kFakeLcdMono);
    lcd.Press(target, mask);
    // A mask of 0 is the release.
    lcd.Press(target, 0);
    // Both records are handled once the queue is empty.
    testsupport::runMainLoopUntil([&] { return machine().ButtonQueue()->IsQueueEmpty(); }, 20000);
    QCoreApplication::processEvents();
}

} // namespace timerglancetest
