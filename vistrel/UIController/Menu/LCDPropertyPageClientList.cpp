/*
 * Keeps the applets of one device, moves a selection over those that may be shown and tells the
 * arbitrator which one to switch to. Applet manager events enter through CompletionRoutine, travel
 * as work items to the arbitrator's thread and change the list in applyListChange; other
 * notifications go to the base page. Whether an applet may be shown is worked out at the time of
 * use, so the index can rest on an entry that no longer qualifies until
 * SetIndexOnNextEnabledClient moves it. The two layout classes copy the current name and message
 * into their widgets at each frame.
 */
#include "UIController/Menu/LCDPropertyPageClientList.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVAppletManager.h"
#include "Server/QVArbitrator.h"
#include "Server/QVResults.h"
#include "Server/QVUtilities.h"
#include "UIController/Menu/LCDMenuArt.h"
#include "UIController/Menu/LCDPropertySheet.h"

#include <QFileInfo>

namespace Session = QVEvent::AppletSession;
namespace ListWork = QVEvent::ClientListPage;

namespace {
// The sheet state in which the caption and the name under it replace the plain name; it also holds
// back most switches on a reset release.
constexpr uint32_t kNavigating = 0x102;
constexpr uint32_t kIconFrameTime = 193;
constexpr uint32_t kColorIconFrameTime = 80;
const QString kFriendlyName = QStringLiteral("AppFriendlyName");
} // namespace

CLCDPropertyPageClientList::CLCDPropertyPageClientList(CLCDPropertySheet* sheet) : CLCDPropertyPage(sheet) {}

CLCDPropertyPageClientList::~CLCDPropertyPageClientList()
{
    // Listening stops before the queue is emptied, or an event in between could queue another item
    // that points at this page. After PrepareForTakeDown the thread pointer is null and there is
    // nothing left to remove.
    StopListening();
    if (m_workThread)
        m_workThread->RemoveAnyPendingRequestForObject(this);
}

// The arbitrator plays two parts here: it answers questions about the device and it is the thread
// that list changes run on. Both pointers are set, and the old list dropped, before the page
// registers with the manager, because an event may come as soon as it has; with no work thread it
// would be applied on the sender's thread.
int CLCDPropertyPageClientList::InitYourself(QVNotifier* notifier, QVArbitrator* arbitrator, int quickSwitchMode)
{
    m_index = 0;
    m_sheetState = 0x100;
    m_quickSwitchMode = quickSwitchMode;
    m_arbitrator = arbitrator;
    m_workThread = arbitrator;
    m_applets.clear();
    if (QVAppletManager* manager = QVAppletManager::GetAppletManager()) {
        manager->AddListener(this);
        AddNotifierListeningTo(manager);
    }
    CLCDPropertyPage::InitYourself(notifier);
    SetInitialValue(0);
    return QVResult::kSuccess;
}

// Unregistering comes before the removal of pending items, so no new item can follow the ones
// removed. The base class goes last, as it shuts down the graphics target.
void CLCDPropertyPageClientList::PrepareForTakeDown()
{
    if (QVAppletManager* manager = QVAppletManager::GetAppletManager()) {
        manager->RemoveListener(this);
        RemoveNotifierListeningTo(manager);
    }
    if (m_workThread)
        m_workThread->RemoveAnyPendingRequestForObject(this);
    // The arbitrator goes with its device; the page may outlive it while a
    // call into its menu still runs.
    m_workThread = nullptr;
    m_arbitrator = nullptr;
    m_applets.clear();
    CLCDPropertyPage::PrepareForTakeDown();
}

uint32_t CLCDPropertyPageClientList::deviceId() const
{
    return m_arbitrator ? m_arbitrator->GetDeviceUniqueIdYouAreArbitrating() : 0;
}

// For applet events, value is the device's id and data points to the applet's record. Sheet
// notifications fall through to the base class. The five codes let through are the ones
// applyListChange handles; others are acknowledged and dropped, as is an event without a record.
int CLCDPropertyPageClientList::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data)
{
    if (category != Session::kCategory)
        return CLCDPropertyPage::CompletionRoutine(category, code, value, data);
    switch (code) {
    case Session::kConnectionClosed:
    case Session::kClientInformationUpdated:
    case Session::kPriorityInformation:
    case Session::kDeviceOpenedBroadcast:
    case Session::kDeviceClosedBroadcast:
        break;
    default:
        return QVResult::kSuccess;
    }
    if (!data)
        return QVResult::kSuccess;
    const auto& client = *static_cast<const QVClientInformation*>(data);
    // The list belongs to the arbitrator's thread, where the sheet reads it:
    // the change goes there as a copy.
    if (!m_workThread) {
        // Without a work thread, as after take-down, the change is made directly on the calling
        // thread.
        applyListChange(code, static_cast<uint32_t>(value), client);
        return QVResult::kSuccess;
    }
    auto item = std::make_unique<QVDataToRunInThread>();
    item->target = this;
    item->category = ListWork::kCategory;
    item->code = code;
    item->value = value;
    item->first = client;
    m_workThread->AddObjectToRunInThisThread(std::move(item));
    return QVResult::kSuccess;
}

void CLCDPropertyPageClientList::OtherThreadIsRunningRoutine(QVWorkItem item)
{
    // The category tells list work from other items, and the pointer form of any_cast gives null
    // instead of throwing when the item carries something other than a record.
    if (!item || item->category != ListWork::kCategory)
        return;
    if (const auto* client = std::any_cast<QVClientInformation>(&item->first))
        applyListChange(item->code, static_cast<uint32_t>(item->value), *client);
}

// The calls are virtual, so a layout's RemoveClientInformation also runs and can put up the
// no-applet text. A closed connection removes the applet without looking at the device, whereas a
// device's opening, closing or priority event must match this page's device.
void CLCDPropertyPageClientList::applyListChange(int32_t code, uint32_t device, const QVClientInformation& client)
{
    switch (code) {
    case Session::kConnectionClosed: RemoveClientInformation(client); break;
    case Session::kClientInformationUpdated: UIUpdatedClientInformation(client); break;
    case Session::kPriorityInformation: ClientPriorityChangedInArbitratorThread(device, client); break;
    case Session::kDeviceOpenedBroadcast: NewClientInformation(device, client); break;
    case Session::kDeviceClosedBroadcast: DeviceClosedRemoveClient(device, client); break;
    default: break;
    }
}

// An applet qualifies when it is enabled, running, has a priority other than 0 and is allowed on
// the device. One that has opened the device but still has priority 0 is therefore kept in the
// list but passed over. Without an arbitrator, permission counts as given.
bool CLCDPropertyPageClientList::listFlagOf(const QVClientInformation& client) const
{
    const bool allowed = m_arbitrator
                             ? m_arbitrator->IsClientEnabledToRunOnDevice(client.GetFriendlyName(), client.GetPath())
                             : true;
    return client.GetEnableState() != 0 && client.GetRunningState() != 0 && client.GetPriority() != 0 && allowed;
}

std::vector<ClientInformationEnableState> CLCDPropertyPageClientList::GetApplets() const
{
    std::vector<ClientInformationEnableState> applets = m_applets;
    // The stored flag stays false; it is filled in on this copy alone, so code that works on
    // m_applets must call listFlagOf.
    for (ClientInformationEnableState& entry : applets)
        entry.listed = listFlagOf(entry.client);
    return applets;
}

// Name and path together identify an applet, so two programs with the same name at different paths
// have separate entries. Gives -1 when there is no match.
int CLCDPropertyPageClientList::GetClientIndex(const QVClientInformation& client) const
{
    for (size_t i = 0; i < m_applets.size(); ++i)
        if (m_applets[i].client.GetFriendlyName() == client.GetFriendlyName()
            && m_applets[i].client.GetPath() == client.GetPath())
            return static_cast<int>(i);
    return -1;
}

bool CLCDPropertyPageClientList::NewClientInformation(uint32_t device, const QVClientInformation& client)
{
    if (device != deviceId())
        return false;
    // An applet that opens the device again replaces its record in place and keeps its position; a
    // new one goes to the end.
    ClientInformationEnableState entry {client, false};
    const int index = GetClientIndex(client);
    if (index >= 0)
        m_applets[static_cast<size_t>(index)] = entry;
    else
        m_applets.push_back(entry);
    return true;
}

bool CLCDPropertyPageClientList::UIUpdatedClientInformation(const QVClientInformation& client)
{
    const int index = GetClientIndex(client);
    if (index < 0)
        return false;
    // The priority stays the one the applet's frames told: a record from the
    // store or the settings program may carry an older one (0 before the
    // applet's first frame), and the frames that follow at the same priority
    // are not told again, so the applet would stay off the list for good.
    ClientInformationEnableState& entry = m_applets[static_cast<size_t>(index)];
    const uint32_t priority = entry.client.GetPriority();
    entry = {client, false};
    entry.client.SetPriority(priority);
    // The change may have disabled the selected applet, so the selection is settled again and the
    // shown name follows it.
    SetupDisplayInfoForCurrentValue();
    return true;
}

void CLCDPropertyPageClientList::ClientPriorityChangedInArbitratorThread(uint32_t device,
                                                                         const QVClientInformation& client)
{
    // Takes over the whole record, priority included, for an applet already on the list. The
    // others are ignored, since entries are added by NewClientInformation.
    const int index = GetClientIndex(client);
    if (index >= 0 && device == deviceId())
        m_applets[static_cast<size_t>(index)].client = client;
}

bool CLCDPropertyPageClientList::DeviceClosedRemoveClient(uint32_t device, const QVClientInformation& client)
{
    // The device is compared first, so an applet that closes some other device stays on this list.
    return device == deviceId() && RemoveClientInformation(client);
}

bool CLCDPropertyPageClientList::RemoveClientInformation(const QVClientInformation& client)
{
    const int index = GetClientIndex(client);
    if (index >= 0)
        m_applets.erase(m_applets.begin() + index);
    // Keeps the index within the list: with three entries and index 2, removing one leaves a size
    // of 2, and the index returns to 0. An emptied list gives 0 as well, which is why users of the
    // index still check the size.
    if (m_index >= static_cast<int>(m_applets.size()))
        m_index = 0;
    return true;
}

bool CLCDPropertyPageClientList::AreThereAnyEnabledClients()
{
    for (const ClientInformationEnableState& entry : m_applets)
        if (listFlagOf(entry.client))
            return true;
    return false;
}

// Leaves the index alone when its entry qualifies; otherwise walks in the given direction,
// wrapping at the ends. With four entries of which only 1 qualifies, going forward from 2 visits
// 3, 0 and 1. If none qualifies, the walk ends after one full turn where it began.
void CLCDPropertyPageClientList::SetIndexOnNextEnabledClient(bool forward)
{
    const int count = static_cast<int>(m_applets.size());
    if (count == 0)
        return;
    if (m_index >= count || m_index < 0)
        m_index = 0;
    const int start = m_index;
    while (!listFlagOf(m_applets[static_cast<size_t>(m_index)].client)) {
        // Adding count before taking 1 away keeps the remainder from going negative: from 0 of 4,
        // backward gives 3.
        m_index = forward ? (m_index + 1) % count : (m_index + count - 1) % count;
        if (m_index == start)
            break;
    }
}

void CLCDPropertyPageClientList::ScrollUpList()
{
    if (!AreThereAnyEnabledClients())
        return;
    // The step is taken before the search, because the search would stay on the current entry if
    // that one qualifies. With entries 0 and 2 of three listed, going up from 2 makes 3, wraps to
    // 0 and stops there; from 0 it passes 1 and stops at 2.
    if (++m_index >= static_cast<int>(m_applets.size()))
        m_index = 0;
    SetIndexOnNextEnabledClient(true);
}

void CLCDPropertyPageClientList::ScrollDownList()
{
    if (!AreThereAnyEnabledClients())
        return;
    // The mirror of ScrollUpList: from 0 the index goes to -1 and wraps to the last entry, then
    // the search runs backward past entries that don't qualify.
    if (--m_index < 0)
        m_index = static_cast<int>(m_applets.size()) - 1;
    SetIndexOnNextEnabledClient(false);
}

bool CLCDPropertyPageClientList::GetClientInformationChosen(QString& friendlyName, QString& path)
{
    // A default record, with neither name nor path, means nothing has been chosen yet; the output
    // strings are then left untouched.
    if (m_chosen.GetFriendlyName().isEmpty() && m_chosen.GetPath().isEmpty())
        return false;
    friendlyName = m_chosen.GetFriendlyName();
    path = m_chosen.GetPath();
    return true;
}

void CLCDPropertyPageClientList::chooseAtIndex()
{
    if (m_index < 0 || m_index >= static_cast<int>(m_applets.size()))
        return;
    // A copy, so the choice does not depend on the entry's place when the list later grows or
    // shrinks.
    m_chosen = m_applets[static_cast<size_t>(m_index)].client;
    m_currentName = m_chosen.GetFriendlyName();
}

void CLCDPropertyPageClientList::showNoApplet()
{
    // The message keeps this text when applets come back; the layouts then hide its widget instead
    // of clearing it.
    m_currentMessage = m_noAppletText;
    m_currentName = QLatin1String("");
}

// Rebuilt at each call from the applets that qualify now. The friendly name is the key, so of two
// listed applets with the same name the later one remains, and the map is sorted by name rather
// than in list order. With no applets the result is an empty map, not nullopt, which is the answer
// of pages that have no list.
std::optional<QVariantMap> CLCDPropertyPageClientList::GetClientInformationDict()
{
    m_dictionary.clear();
    for (const ClientInformationEnableState& entry : m_applets) {
        if (!listFlagOf(entry.client))
            continue;
        const QVClientInformation& client = entry.client;
        m_dictionary.insert(client.GetFriendlyName(),
                            QVariantMap {{QStringLiteral("AppName"), QFileInfo(client.GetPath()).fileName()},
                                         {kFriendlyName, client.GetFriendlyName()},
                                         {QStringLiteral("AppIconPath"), client.GetIconPath()}});
    }
    return m_dictionary;
}

// Starts the selection from the applet now on the display, so that a press in mode 1 moves to the
// one after it. In other modes the press only selects the shown applet again.
void CLCDPropertyPageClientList::OnResetButtonPressed()
{
    QString name, path;
    if (m_arbitrator && m_arbitrator->GetActiveProxyClientInformation(&name, &path)) {
        QVClientInformation shown;
        shown.SetFriendlyName(name);
        shown.SetPath(path);
        // An applet that is not on the list gives -1, which becomes the first entry.
        m_index = std::max(GetClientIndex(shown), 0);
    }
    // The virtual call reaches the layout's version: the monochrome page moves its own index, the
    // colour page has the sheet scroll its list.
    if (m_quickSwitchMode == 1)
        ScrollUpList();
    SetupDisplayInfoForCurrentValue();
}

// Decides whether letting go of the button switches applets. In mode 1 with applets to show, it
// does so unless the sheet is navigating and no scroll-down was asked for; in other modes it takes
// both a sheet that is not navigating and that request. With nothing to show, mode 1 still makes
// the call, while other modes need the screen saver flag.
void CLCDPropertyPageClientList::OnResetButtonReleased()
{
    if (!m_arbitrator)
        return;
    if (AreThereAnyEnabledClients()) {
        if (m_quickSwitchMode == 1 && (m_sheetState != kNavigating || m_shouldScrollDown)) {
            QString name, path;
            // The first argument goes with the strings: 1 when an applet is named, 0 with empty
            // ones. The getter is virtual, so on the colour page the name comes from the sheet's
            // selection.
            if (GetClientInformationChosen(name, path))
                m_arbitrator->SwitchToClientChosenUsingReservedBtn(1, name, path);
            else
                m_arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
            // The request is used up by the release that acted on it, so the next release does not
            // act on it again.
            m_shouldScrollDown = false;
            if (m_sheet)
                m_sheet->IncrementReservedButtonCount(1);
        } else if (m_quickSwitchMode != 1 && m_sheetState != kNavigating && m_shouldScrollDown) {
            m_arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
            m_shouldScrollDown = false;
        }
    } else if (m_quickSwitchMode == 1) {
        m_arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
        if (m_sheet)
            m_sheet->IncrementReservedButtonCount(1);
    } else if (m_shouldShowScreenSaver) {
        m_arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
    }
}

// ---- monochrome ----

void CLCDPropertyPageClientList160x43::CreateSizeDependentMembers()
{
    CreateMenuPageTarget(false, m_gfx);
    // Loaded before the widgets are set up, as InitYourself calls this first; showNoApplet and the
    // frames rely on both texts.
    m_noAppletText = LoadCFLocalizedString(QStringLiteral("IDS_NOLCDAPPLICATION"));
    m_captionText = LoadCFLocalizedString(QStringLiteral("IDS_SWITCHTOCLIENT"));
}

void CLCDPropertyPageClientList160x43::SetupYourControls()
{
    // Holds a reference, so the loop below sets up the page's own widgets and not copies.
    struct Text {
        CLCDText& widget;
        int x, y, width, height;
    };
    for (const Text& t : {Text {m_message, 0, 0, 160, 43}, Text {m_name, 16, -2, 144, 32}, Text {m_caption, 16, 0, 160, 43}}) {
        t.widget.Initialize();
        t.widget.SetOrigin(t.x, t.y);
        t.widget.SetSize(t.width, t.height);
        t.widget.SetWordWrap(true);
    }
    m_name.SetFontPointSize(11);
    m_iconPicture = MenuPicture(QStringLiteral("cycling"));
    // The icon takes the left 16 pixels, hence the texts beside it start at x 16 and the names are
    // 144 wide, 160 in all. The frame time is set after this call, which would otherwise leave the
    // shared 322 ms in place.
    SetupMenuPicture(m_icon, m_iconPicture, 0, 0, 16);
    m_icon.SetAnimationRate(kIconFrameTime);
    SetupMenuScrollingText(m_nameUnderCaption, 16, 14, 144, 19);
    m_nameUnderCaption.SetWordWrap(true);
    for (CLCDBase* widget : std::initializer_list<CLCDBase*> {&m_message, &m_name, &m_icon, &m_caption, &m_nameUnderCaption})
        m_controls.AddObject(widget);
}

const uint8_t* CLCDPropertyPageClientList160x43::GetBitmapToDisplay()
{
    // The plain name and the caption with its own name line share the same area, so the navigating
    // state shows one or the other.
    if (AreThereAnyEnabledClients()) {
        const bool navigating = m_sheetState == kNavigating;
        m_message.Show(false);
        m_icon.Show(true);
        m_caption.Show(navigating);
        m_nameUnderCaption.Show(navigating);
        m_name.Show(!navigating);
    } else {
        m_message.Show(true);
        m_icon.Show(false);
        m_caption.Show(false);
        m_nameUnderCaption.Show(false);
    }
    m_message.SetText(m_currentMessage);
    m_name.SetText(m_currentName);
    m_caption.SetText(m_captionText);
    m_nameUnderCaption.SetText(m_currentName);
    const bool controls = m_sheet && m_sheet->AreNavigationControlsShowing();
    // The name starts at y -2, so a height of 32 ends it at row 30 and leaves the bottom 13 rows
    // to the navigation controls; without them it may use the full 43.
    m_name.SetSize(144, controls ? 32 : 43);
    return RenderControls();
}

void CLCDPropertyPageClientList160x43::SetupDisplayInfoForCurrentValue()
{
    if (AreThereAnyEnabledClients()) {
        // A selection that still qualifies stays put; otherwise the next one forward is taken
        // before it is made the chosen applet.
        SetIndexOnNextEnabledClient(true);
        chooseAtIndex();
    } else {
        showNoApplet();
    }
}

void CLCDPropertyPageClientList160x43::ScrollUpList()
{
    if (!AreThereAnyEnabledClients())
        return showNoApplet();
    // The base class moves only the index; chooseAtIndex then brings the chosen record and the
    // shown name into line with it.
    CLCDPropertyPageClientList::ScrollUpList();
    chooseAtIndex();
}

void CLCDPropertyPageClientList160x43::ScrollDownList()
{
    if (!AreThereAnyEnabledClients())
        return showNoApplet();
    CLCDPropertyPageClientList::ScrollDownList();
    chooseAtIndex();
}

bool CLCDPropertyPageClientList160x43::RemoveClientInformation(const QVClientInformation& client)
{
    const bool removed = CLCDPropertyPageClientList::RemoveClientInformation(client);
    // Checked after the removal, since the applet just taken out may have been the last one that
    // qualified.
    if (!AreThereAnyEnabledClients())
        showNoApplet();
    return removed;
}

void CLCDPropertyPageClientList160x43::ClearLCDDisplay()
{
    // Only the strings are blanked; the widgets take them over at the next frame, and the next
    // choice writes a name again.
    m_currentMessage = QString(48, QLatin1Char(' '));
    m_currentName = QString(49, QLatin1Char(' '));
}

void CLCDPropertyPageClientList160x43::PrepareForTakeDown()
{
    // The collection holds pointers to widgets that are members of this class. It lives in the
    // base class and so outlasts them on destruction, which is why they are taken out here.
    for (CLCDBase* widget : std::initializer_list<CLCDBase*> {&m_message, &m_name, &m_icon, &m_caption, &m_nameUnderCaption})
        m_controls.RemoveObject(widget);
    CLCDPropertyPageClientList::PrepareForTakeDown();
}

// ---- colour ----

void CLCDPropertyPageClientList320x240::CreateSizeDependentMembers()
{
    CreateMenuPageTarget(true, m_gfx);
}

void CLCDPropertyPageClientList320x240::SetupYourControls()
{
    m_noAppletText = LoadCFLocalizedString(QStringLiteral("IDS_NOLCDAPPLICATION"));
    m_captionText = LoadCFLocalizedString(QStringLiteral("IDS_SWITCHTOCLIENT"));
    m_iconPicture = MenuPicture(QStringLiteral("QuickSwitch72"));
    m_message.Initialize();
    m_message.SetOrigin(0, 0);
    m_message.SetSize(320, 20);
    m_message.SetWordWrap(true);
    SetupColorMenuText(m_message, true);
    // The name and the caption lie on the same row, and a frame shows at most one of them.
    // Starting at x 82 leaves 10 pixels after the 72-pixel icon, and 82 plus 238 fills the width
    // of 320.
    SetupMenuScrollingText(m_name, 82, 20, 238, 20);
    m_name.SetWordWrap(true);
    SetupColorMenuText(m_name, true);
    m_caption.Initialize();
    m_caption.SetOrigin(82, 20);
    m_caption.SetSize(238, 20);
    m_caption.SetWordWrap(true);
    SetupColorMenuText(m_caption, true);
    SetupMenuScrollingText(m_nameUnderCaption, 82, 40, 238, 20);
    m_nameUnderCaption.SetWordWrap(true);
    SetupColorMenuText(m_nameUnderCaption, false);
    SetupMenuPicture(m_icon, m_iconPicture, 0, 0, 72);
    m_icon.SetAnimationRate(kColorIconFrameTime);
    for (CLCDBase* widget : std::initializer_list<CLCDBase*> {&m_message, &m_name, &m_caption, &m_nameUnderCaption, &m_icon})
        m_controls.AddObject(widget);
}

const uint8_t* CLCDPropertyPageClientList320x240::GetBitmapToDisplay()
{
    m_message.SetText(m_currentMessage);
    m_name.SetText(m_currentName);
    m_caption.SetText(m_captionText);
    m_nameUnderCaption.SetText(m_currentName);
    m_name.SetSpeed(8);
    const bool any = AreThereAnyEnabledClients();
    const bool navigating = m_sheetState == kNavigating;
    // Visibility is set for all five widgets at each frame, so nothing carries over from the
    // previous state.
    m_message.Show(!any);
    m_icon.Show(any);
    m_caption.Show(any && navigating);
    m_nameUnderCaption.Show(any && navigating);
    m_name.Show(any && !navigating);
    return RenderControls();
}

void CLCDPropertyPageClientList320x240::SetupDisplayInfoForCurrentValue()
{
    if (AreThereAnyEnabledClients()) {
        SetIndexOnNextEnabledClient(true);
        chooseAtIndex();
    } else {
        showNoApplet();
    }
}

void CLCDPropertyPageClientList320x240::ScrollUpList()
{
    // The sheet holds the selection on the colour display, so the page's own index does not move
    // here.
    if (m_sheet)
        m_sheet->ScrollAppList();
}

void CLCDPropertyPageClientList320x240::ScrollDownList()
{
    if (!AreThereAnyEnabledClients())
        return showNoApplet();
    CLCDPropertyPageClientList::ScrollDownList();
    chooseAtIndex();
}

// Matches by friendly name alone, as that is all the sheet gives; with two applets of one name the
// first in list order is taken. On a match m_chosen is brought up to date too; otherwise it and
// the output strings stay as they were.
bool CLCDPropertyPageClientList320x240::GetClientInformationChosen(QString& friendlyName, QString& path)
{
    const QString selected = m_sheet ? m_sheet->GetAppletNameSelected() : QString();
    if (selected.isEmpty())
        return false;
    for (const ClientInformationEnableState& entry : m_applets) {
        if (entry.client.GetFriendlyName() == selected) {
            m_chosen = entry.client;
            friendlyName = m_chosen.GetFriendlyName();
            path = m_chosen.GetPath();
            return true;
        }
    }
    return false;
}

bool CLCDPropertyPageClientList320x240::RemoveClientInformation(const QVClientInformation& client)
{
    const bool removed = CLCDPropertyPageClientList::RemoveClientInformation(client);
    // As on the monochrome page, the text changes only once no remaining applet qualifies.
    if (!AreThereAnyEnabledClients())
        showNoApplet();
    return removed;
}

void CLCDPropertyPageClientList320x240::ClearLCDDisplay()
{
    m_currentMessage = QString(48, QLatin1Char(' '));
    m_currentName = QString(49, QLatin1Char(' '));
}

void CLCDPropertyPageClientList320x240::PrepareForTakeDown()
{
    // The widgets leave the base class's collection before they are destroyed, and before the base
    // class shuts the target down.
    for (CLCDBase* widget : std::initializer_list<CLCDBase*> {&m_message, &m_name, &m_icon, &m_caption, &m_nameUnderCaption})
        m_controls.RemoveObject(widget);
    CLCDPropertyPageClientList::PrepareForTakeDown();
}
