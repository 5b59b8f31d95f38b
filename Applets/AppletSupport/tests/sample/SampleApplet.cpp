/*
 * A small complete applet built on the soft button host and the LCD page library. The constructor
 * reads the stored page, connects, lays out the monochrome page and then the colour pages, and
 * shows the stored one. Button presses arrive in OnLCDButtonDown, which changes the page or the
 * popup and redraws. Each page change goes into the user defaults at once, but RunSampleApplet
 * writes them out only after the event loop has ended.
 */
#include "SampleApplet.h"

#include "AppletEnvironment.h"
#include "EzWidgetTable.h"
#include "LCDPopup.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>

const QString SampleApplet::kName = QStringLiteral("SampleApplet");
const QString SampleApplet::kSettings = QStringLiteral("SampleSettings");

namespace {

const QString kPage = QStringLiteral("page");

// Indexed by page: raising kColorPages without adding a colour here would leave the new page with
// an invalid QColor.
const QColor kPageColors[SampleApplet::kColorPages] = {QColor(200, 120, 40), QColor(40, 160, 90),
                                                       QColor(60, 90, 200)};

QImage picture(const QString& name)
{
    return applet::AppletPicture(SampleApplet::kName, name);
}

} // namespace

SampleApplet::SampleApplet(platform::UserDefaults& defaults)
    : SoftButtonHost(SoftButtonVariant::DeviceTested), m_defaults(defaults)
{
    // A stored page outside 0 to 2 becomes 0, so m_colorPage is a valid page from the start.
    m_colorPage = applet::SettingInteger(m_defaults.dictionary(kSettings), kPage, 0, 0, kColorPages - 1);

    CLCDConnectionOptions options;
    options.onConfigure = [this] { configure(); };
    options.iconName = kName + QStringLiteral(".icns");
    const qvLcdSoftbuttonsChangedContext buttons = SoftButtonContext();
    m_ez.Initialize(kName, kAppletBoth, true, false, nullptr, &buttons, std::move(options));
    StartSoftButtonQueue();
    m_ez.QuitAppletOnConnectionLoss(true, &m_defaults);

    m_ez.ModifyMonochromePages();
    m_ez.ModifyControlsOnPage(0);
    const EzWidgetHandle text = m_ez.AddText(kEzStaticText, QV_TEXT_SIZE_2, 1, 160, 1, 700);
    m_ez.SetText(text, kName);
    m_ez.SetOrigin(text, 0, 14);
    m_ez.ShowPage(0);

    // On this early return m_header stays null and m_popup stays kNoWidget, which is why the
    // methods below check both before use.
    if (!m_ez.ModifyColorPages())
        return;
    // The first page is already there, so two more make three.
    m_ez.AddNumberOfPages(kColorPages - 1);
    for (int page = 0; page < kColorPages; ++page) {
        m_ez.ModifyControlsOnPage(page);
        m_ez.SetBackground(kPageColors[page]);
        // Page 0 has to come first: it creates the header and popup that the other pages then add
        // as the same objects. A popup left open therefore stays open when the page changes.
        if (page == 0) {
            m_header = std::make_unique<LCDMVPageHeaderWrapper>(&m_ez, picture(QStringLiteral("header_teal.png")),
                                                                picture(QStringLiteral("ok.png")), kName);
            m_popup = m_ez.AddPopup();
            if (auto* popup = dynamic_cast<CLCDPopup*>(EzWidgetTable::Instance().Find(m_popup))) {
                popup->SetBitmaps(picture(QStringLiteral("ok.png")), picture(QStringLiteral("cancel.png")));
                // The box's own colour carries its translucency; the
                // popup's alpha levels are not read by its drawing.
                popup->SetColor(QColor::fromRgbF(0, 0, 0, 0.6f));
                popup->SetText(QString(), QStringLiteral("Configure"), QStringLiteral("Cancel"));
                popup->Show(false);
            }
        } else {
            m_header->AddObjectsToActivePage(&m_ez);
            m_ez.AddExistingObject(EzWidgetTable::Instance().Find(m_popup));
        }
    }
    showColorPage(m_colorPage);
}

SampleApplet::~SampleApplet()
{
    // Stopped here while m_ez and this class's overrides still exist; by the time the base
    // destructor runs, both are gone.
    StopSoftButtonQueue();
}

bool SampleApplet::isPopupShown() const
{
    const CLCDBase* popup = EzWidgetTable::Instance().Find(m_popup);
    return popup && popup->IsVisible();
}

void SampleApplet::OnLCDButtonDown(int mask)
{
    // The whole mask is compared, so one with two bits set matches no case and does nothing.
    switch (mask) {
    // Adding kColorPages - 1 steps back without going negative: from page 0, (0 + 2) % 3 is 2,
    // whereas -1 % 3 would be -1.
    case 0x100: showColorPage((m_colorPage + kColorPages - 1) % kColorPages); break;
    case 0x200: showColorPage((m_colorPage + 1) % kColorPages); break;
    case 0x400:
        if (isPopupShown()) {
            setPopupShown(false);
            configure();
        }
        break;
    case 0x800: setPopupShown(false); break;
    case 0x4000: setPopupShown(!isPopupShown()); break;
    default: break;
    }
}

void SampleApplet::showColorPage(int page)
{
    m_colorPage = page;
    // Stored before the colour check, so the page is remembered even when there are no colour
    // pages to draw. The map replaces the whole settings dictionary, so a second setting would
    // have to be added to it here.
    m_defaults.setValue(kSettings, QVariantMap{{kPage, page}});
    if (!m_ez.ModifyColorPages())
        return;
    // The pages share one header, so its text is set anew on each change; page 0 reads
    // "SampleApplet 1".
    if (m_header)
        m_header->SetHeaderInfo(QStringLiteral("%1 %2").arg(kName).arg(page + 1));
    m_ez.ShowPage(page);
    m_ez.Update(1);
}

void SampleApplet::setPopupShown(bool shown)
{
    if (CLCDBase* popup = EzWidgetTable::Instance().Find(m_popup))
        popup->Show(shown);
    m_ez.Update(1);
}

void SampleApplet::configure()
{
    // Only counted, so that a test can tell how often OK or a configure request got here.
    ++m_configures;
}

int RunSampleApplet(platform::UserDefaults& defaults, const std::function<void(SampleApplet&)>& started)
{
    SampleApplet applet(defaults);
    // Calling an empty std::function throws, and the default argument is empty.
    if (started)
        started(applet);
    const int result = QCoreApplication::exec();
    defaults.synchronize();
    return result;
}
