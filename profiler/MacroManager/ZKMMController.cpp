/*
 * Runs the macro manager window: it lists the multi-key macros of a profile, shows the events of
 * the selected one, and records, inserts, edits and deletes those events. The two tables draw from
 * mMacroNames and mEventSequence, which are display copies; the real data lives in the profile and
 * in mMMK, the selected macro, so an edit has to reach both before the table is reloaded.
 * Selecting a macro runs populateDetails, which finds mMMK and rebuilds the event rows. While
 * recording, notifications add display rows only; stopRecordingEvents then copies the recorder's
 * events into the macro and rebuilds the rows from it. Actions that could collide with an open
 * name editor call macroNameEdited first and stop if it left a message on screen.
 */
#include "MacroManager/ZKMMController.h"

#include "DialogControllers/ZKDialogView.h"
#include "DialogControllers/ZKEventText.h"
#include "DialogControllers/ZKHelp.h"
#include "MacroManager/CustomizedTblView.h"
#include "Model/Interface/CMacroIterator.h"
#include "Model/Interface/IQVD_EventFactory.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/CEventSequence.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/CMacroRecorder.h"
#include "Utilities/KeyCodes.h"
#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKImages.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// Both options are stored as integers: done() writes 1 or 0, and the constructor takes any
// non-zero value as on.
const QString kMacroDelaysEnable = QStringLiteral("MacroDelaysEnable");
const QString kMacroActivationLCDEnable = QStringLiteral("MacroActivationLCDEnable");

// The key is read as Latin-1 and the English text as UTF-8, so only the English text may hold
// characters beyond Latin-1.
QString localized(const char* key, const char* english)
{
    return platform::localizedString(QString::fromLatin1(key), QString::fromUtf8(english));
}

QString localized(quint32 id, const char* english)
{
    return platform::localizedString(id, QString::fromUtf8(english));
}

// Dividing by 1000.0 keeps the fraction that integer division would drop: 500 becomes "0.500",
// followed by the localized unit.
QString delayText(std::uint32_t milliseconds)
{
    return QString::asprintf("%.3f", milliseconds / 1000.0) +
           platform::localizedString(QStringLiteral("Delay_Display_String"), QStringLiteral(" s"));
}

// One item of the mouse submenu. The item's tag minus kFirstMouseTag is its index in
// kMouseEntries, so the order of the table decides which item does what.
struct MouseEntry
{
    // For a click this is the down event, and the matching up event must be the next number,
    // because insertMouseEvents adds kind + 1: 3 is followed by 4, 25 by 26.
    std::uint32_t kind;
    std::int32_t button;
    // Reaches the event only when kind is 22; makeMouseEvent ignores it otherwise.
    std::int32_t delta;
    bool click; // a down and an up
    // Serves as both the localization key and the English text.
    const char* title;
};

// Tags 3001 to 3015.
constexpr MouseEntry kMouseEntries[] = {
    {1, 1, 0, false, "Left Button Down"},   {2, 1, 0, false, "Left Button Up"},
    {1, 1, 0, true, "Left Click"},          {3, 2, 0, false, "Right Button Down"},
    {4, 2, 0, false, "Right Button Up"},    {3, 2, 0, true, "Right Click"},
    {25, 3, 0, false, "Middle Button Down"}, {26, 3, 0, false, "Middle Button Up"},
    {25, 3, 0, true, "Middle Click"},       {22, 3, -120, false, "Wheel Up"},
    {22, 3, 120, false, "Wheel Down"},      {25, 3, 0, true, "Wheel Click"},
    {25, 0, 0, false, "Extra Button Down"}, {26, 0, 0, false, "Extra Button Up"},
    {25, 0, 0, true, "Extra Click"},
};

// Kinds not listed here, such as 2, 4 and 26, count as a button going up, so a new down or wheel
// kind needs its own case.
IQVD_Event::EVENT_TYPE mouseEventType(std::uint32_t kind)
{
    switch (kind) {
    case 22: return IQVD_Event::ET_MOUSEWHEEL;
    case 1:
    case 3:
    case 25: return IQVD_Event::ET_MOUSEDOWN;
    default: return IQVD_Event::ET_MOUSEUP;
    }
}

// The factory is one shared object filled step by step: BeginConstruction opens a new event, the
// setters describe it and GetProduct hands it over. Callers must be ready for a null result.
IQVD_Event* makeMouseEvent(std::uint32_t kind, std::int32_t button, std::int32_t delta)
{
    IQVD_EventFactory* factory = IQVD_EventFactory::GetInstance();
    factory->BeginConstruction();
    factory->SetMouseEvent(kind);
    factory->SetButtonNo(button);
    factory->SetEventType(mouseEventType(kind));
    if (kind == 22)
        factory->SetWheelDelta(delta);
    return factory->GetProduct();
}

QString sidOf(const IQVD_Macro* macro)
{
    IQVD_String sid;
    macro->GetSID(sid);
    return sid.c_str();
}

QString nameOf(const IQVD_Macro* macro)
{
    IQVD_String name;
    macro->GetName(name);
    return name.c_str();
}

// Digits trimmed from both ends of what is typed into a delay.
QString trimmedToDigits(const QString& typed)
{
    // Only the ends are trimmed, so "250 ms" gives "250" and "1.5 s" gives "1.5", while "12x3"
    // stays as it is. A leading minus sign is lost. With no digit at all, first runs up to last
    // and the result is empty.
    qsizetype first = 0, last = typed.size();
    while (first < last && !(typed[first] >= u'0' && typed[first] <= u'9'))
        ++first;
    while (last > first && !(typed[last - 1] >= u'0' && typed[last - 1] <= u'9'))
        --last;
    return typed.mid(first, last - first);
}

} // namespace

ZKMMController::ZKMMController(platform::UserDefaults& settings)
    : mSettings(settings), mMacroRecorder(std::make_unique<CMacroRecorder>())
{
    // Must come before the options are restored, since the check boxes are created in there.
    buildWindow();
    // The options as the user left them.
    mRecordDelayBtn->setChecked(mSettings.integer(kMacroDelaysEnable) != 0);
    mDisplayProfileBtn->setChecked(mSettings.integer(kMacroActivationLCDEnable) != 0);
    observe(true);
}

// Takes things down in order: no more notifications, then a running recording, then the sheet, the
// window and last the recorder.
ZKMMController::~ZKMMController()
{
    // Unregistering first keeps notifications sent while the recorder stops from reaching a
    // controller that is being destroyed.
    observe(false);
    if (mRecordingEvents)
        mMacroRecorder->StopRecording();
    // The sheet is a child of the window, so it goes before its parent. Deleting a null pointer
    // does nothing, so no test is needed.
    delete mSheet.data();
    mWindow.reset();
    mMacroRecorder.reset();
}

// Can be called repeatedly with the same value: mObserving remembers the state, so the controller
// is not registered twice.
void ZKMMController::observe(bool on)
{
    // Without a dispatcher mObserving keeps its old value, which lets a later call still do the
    // work.
    if (on == mObserving || !ZKNotificationDispatcher::HasInstance())
        return;
    mObserving = on;
    if (on)
        ZKNotificationDispatcher::GetInstance()->AddObserverForNotification(this, NOTIFY_RECORDER_EVENT_ADDED);
    else
        ZKNotificationDispatcher::GetInstance()->UnregisterForNotification(this, NOTIFY_RECORDER_EVENT_ADDED);
}

// Creates the window, both table models, the controls, the menus and their connections. Runs once,
// from the constructor, and the rest of the class relies on the pointers it sets.
void ZKMMController::buildWindow()
{
    mWindow = std::make_unique<ZKDialogView>(nullptr, Qt::Window);
    mWindow->setWindowTitle(localized("Macro_Manager_Title", "Macro Manager"));
    mWindow->resize(560, 400);
    // Lets eventFilter see the window being deactivated, which ends a recording.
    mWindow->installEventFilter(this);
    mWindow->setCloseHandler([this] {
        // Closing the window is cancelling it, but never while recording.
        if (mRecordingEvents)
            return false;
        cancel();
        mInsertionPoint = 0;
        return true;
    });

    // The model keeps no rows of its own; the callbacks read mMacroNames each time they are asked.
    // A change to the vector therefore has to be followed by reloadMacroList.
    mMacroModel = new ZKMMTableModel(
        1, [this] { return static_cast<int>(mMacroNames.size()); },
        [this](int row, int, int role) -> QVariant {
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return mMacroNames[static_cast<std::size_t>(row)].name;
            return {};
        },
        mWindow.get());
    // Column 0 carries the icon and column 1 the text. With no macros the table reports no rows,
    // whatever mEventSequence holds.
    mEventModel = new ZKMMTableModel(
        2, [this] { return mMacroNames.empty() ? 0 : static_cast<int>(mEventSequence.size()); },
        [this](int row, int column, int role) -> QVariant {
            // The rows can shrink before the view hears of it: startRecording clears
            // mEventSequence and the reload comes later, so a stale row number must not index the
            // vector.
            if (static_cast<std::size_t>(row) >= mEventSequence.size())
                return {};
            const EventRow& event = mEventSequence[static_cast<std::size_t>(row)];
            if (column == 0 && role == Qt::DecorationRole)
                return ZKImageNamed(event.image);
            if (column == 1 && (role == Qt::DisplayRole || role == Qt::EditRole))
                return event.text;
            return {};
        },
        mWindow.get());
    // Macro names can be edited, and in the event table only the text column. updateEditedDelay
    // turns down edits on rows that are not delays.
    mMacroModel->setEditableColumn(0);
    mEventModel->setEditableColumn(1);

    mMacroList = new CustomizedTblView(this);
    mMacroList->setModel(mMacroModel);
    mEventList = new CustomizedTblView(this);
    mEventList->setModel(mEventModel);
    mEventList->setColumnWidth(0, 24);
    // Strips a typed unit such as " ms" from the delay before it is read as a number.
    mEventList->setEditFilter(trimmedToDigits);
    // A change of selection is what normally moves the event table to another macro.
    // reloadMacroList blocks this signal, so code that reloads must refresh the details in another
    // way.
    QObject::connect(mMacroList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        populateDetails();
    });

    auto* macrosLabel = new QLabel(localized("Macro_Manager_Macros", "Macros"));
    auto* eventsLabel = new QLabel(localized("Macro_Manager_Events", "Events"));
    macrosLabel->setBuddy(mMacroList);
    eventsLabel->setBuddy(mEventList);
    mAddMacro = new QPushButton(QStringLiteral("+"));
    mRemoveMacro = new QPushButton(QStringLiteral("−"));
    mRecordButton = new QPushButton(localized("Start_Record_Button", "Record"));
    mIndicator = new QLabel;
    mIndicator->setFixedSize(16, 16);
    mRecordDelayBtn = new QCheckBox;
    mRecordDelayLabel = new QLabel(localized("Macro_Manager_Record_Delays", "Record delays"));
    mRecordDelayLabel->setBuddy(mRecordDelayBtn);
    mDisplayProfileBtn = new QCheckBox(localized("Macro_Manager_LCD", "Show macro activations on the LCD"));
    const ZKDialogView::Buttons standard = mWindow->makeStandardButtons("Macro_Manager_Done", "Done");
    mHelpBtn = standard.help;
    mCancelBtn = standard.cancel;
    mOkBtn = standard.ok;

    auto* macroButtons = new QHBoxLayout;
    macroButtons->addWidget(mAddMacro);
    macroButtons->addWidget(mRemoveMacro);
    macroButtons->addStretch();
    auto* recordRow = new QHBoxLayout;
    recordRow->addWidget(mRecordButton);
    recordRow->addWidget(mIndicator);
    recordRow->addWidget(mRecordDelayBtn);
    recordRow->addWidget(mRecordDelayLabel);
    recordRow->addStretch();
    auto* grid = new QGridLayout;
    grid->addWidget(macrosLabel, 0, 0);
    grid->addWidget(eventsLabel, 0, 1);
    grid->addWidget(mMacroList, 1, 0);
    grid->addWidget(mEventList, 1, 1);
    grid->addLayout(macroButtons, 2, 0);
    grid->addLayout(recordRow, 2, 1);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mHelpBtn);
    buttons->addWidget(mDisplayProfileBtn);
    buttons->addStretch();
    buttons->addWidget(mCancelBtn);
    buttons->addWidget(mOkBtn);
    auto* layout = new QVBoxLayout(mWindow.get());
    layout->addLayout(grid);
    layout->addLayout(buttons);

    mMacroList->setAccessibleName(localized("Macro_Manager_Macro_List", "Macros"));
    mEventList->setAccessibleName(localized("Macro_Manager_Event_List", "Events of the selected macro"));
    mAddMacro->setAccessibleName(localized("Macro_Manager_Add", "New macro"));
    mRemoveMacro->setAccessibleName(localized("Macro_Manager_Remove", "Delete the selected macros"));
    mRecordButton->setAccessibleName(localized("Macro_Manager_Record", "Record or stop recording"));
    mIndicator->setAccessibleName(localized("Macro_Manager_Indicator", "Recording indicator"));
    mRecordDelayBtn->setAccessibleName(mRecordDelayLabel->text());
    mDisplayProfileBtn->setAccessibleName(mDisplayProfileBtn->text());
    // Reading order: the lists, their buttons, the options, the window's
    // buttons.
    QWidget::setTabOrder(mMacroList, mEventList);
    QWidget::setTabOrder(mEventList, mAddMacro);
    QWidget::setTabOrder(mAddMacro, mRemoveMacro);
    QWidget::setTabOrder(mRemoveMacro, mRecordButton);
    QWidget::setTabOrder(mRecordButton, mRecordDelayBtn);
    QWidget::setTabOrder(mRecordDelayBtn, mHelpBtn);
    QWidget::setTabOrder(mHelpBtn, mDisplayProfileBtn);
    QWidget::setTabOrder(mDisplayProfileBtn, mCancelBtn);
    QWidget::setTabOrder(mCancelBtn, mOkBtn);
    setIndicator(QStringLiteral("Record Off.png"));

    QObject::connect(mAddMacro, &QPushButton::clicked, this, [this] { addMacro(); });
    QObject::connect(mRemoveMacro, &QPushButton::clicked, this, [this] { deleteMacro(); });
    QObject::connect(mRecordButton, &QPushButton::clicked, this, [this] { startRecording(); });
    QObject::connect(mOkBtn, &QPushButton::clicked, this, [this] { done(); });
    QObject::connect(mCancelBtn, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(mHelpBtn, &QPushButton::clicked, this, [this] { help(); });

    mMacroMenu = new QMenu(mWindow.get());
    // The tag is kept as the action's data. menuAction finds items by it, and the aboutToShow
    // handler passes it to validateMenuItem.
    const auto addItem = [this](QMenu* menu, int tag, const QString& title, std::function<void()> run) {
        QAction* action = menu->addAction(title);
        action->setData(tag);
        QObject::connect(action, &QAction::triggered, this, std::move(run));
        return action;
    };
    addItem(mMacroMenu, kRenameMacro, localized("Macro_Manager_Rename_Item", "Rename"),
            [this] { editMacroList(kRenameMacro); });
    addItem(mMacroMenu, kDeleteMacro, localized("Macro_Manager_Delete_Item", "Delete"),
            [this] { editMacroList(kDeleteMacro); });
    mEventMenu = new QMenu(mWindow.get());
    addItem(mEventMenu, kRecordBefore, localized("Macro_Manager_Record_Before", "Record Before Selection"),
            [this] { modifyEventList(kRecordBefore); });
    addItem(mEventMenu, kRecordAfter, localized("Macro_Manager_Record_After", "Record After Selection"),
            [this] { modifyEventList(kRecordAfter); });
    addItem(mEventMenu, kSetInsertionPoint, localized("Macro_Manager_Insertion_Point", "Set Insertion Point"),
            [this] { modifyEventList(kSetInsertionPoint); });
    addItem(mEventMenu, kEditDelay, localized("Macro_Manager_Edit_Delay", "Edit Delay"),
            [this] { modifyEventList(kEditDelay); });
    addItem(mEventMenu, kDeleteEvents, localized("Macro_Manager_Delete_Events", "Delete Events"),
            [this] { modifyEventList(kDeleteEvents); });
    mEventMenu->addSeparator();
    QMenu* mouse = mEventMenu->addMenu(localized("Macro_Manager_Insert_Mouse", "Insert Mouse Event"));
    // The tag range and kMouseEntries must have the same length, as the index is not checked here.
    // The third tag, for example, gives index 2, "Left Click".
    for (int tag = kFirstMouseTag; tag <= kLastMouseTag; ++tag)
        addItem(mouse, tag, localized(kMouseEntries[tag - kFirstMouseTag].title, kMouseEntries[tag - kFirstMouseTag].title),
                [this, tag] { insertMouseEvents(tag); });
    addItem(mEventMenu, kInsertDelay, localized("Macro_Manager_Insert_Delay", "Insert Delay"), [this] { insertDelay(); });
    // Items are enabled or disabled each time a menu opens, so they follow the selection and the
    // events of that moment.
    for (QMenu* menu : {mMacroMenu, mEventMenu, mouse})
        QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            // Separators and the submenu's own entry carry no tag and are left alone.
            for (QAction* action : menu->actions())
                if (action->data().isValid())
                    action->setEnabled(validateMenuItem(action->data().toInt()));
        });
    mMacroList->setContextMenu(mMacroMenu);
    mEventList->setContextMenu(mEventMenu);
}

QWidget* ZKMMController::window() const
{
    return mWindow.get();
}

// The search goes through nested menus too, so the tags of the mouse submenu are found. Returns
// null when no item has the tag.
QAction* ZKMMController::menuAction(int tag) const
{
    for (QMenu* menu : mWindow->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (action->data().isValid() && action->data().toInt() == tag)
                return action;
    return nullptr;
}

// Prepares the lists and controls for a session, and optionally starts it with a new macro whose
// name is open for editing.
void ZKMMController::showMMWindowAndCreateMacro(bool create)
{
    populateMacroList();
    // With a remembered SID, populateMacroList has already tried to select that macro; without one
    // the first row is taken.
    if (mMacroSID.isEmpty() && !mMacroNames.empty())
        mMacroList->selectRow(0);
    if (create)
        addMacro();
    bool hasMultiKey = false;
    // The profile is asked after addMacro, so a macro created just now counts. Without a profile
    // or a multi-key macro, the controls that need one are turned off.
    if (mProfile) {
        CMacroIterator<QVDM_MULTI_KEY> it(*mProfile->GetMacroContainer());
        hasMultiKey = !it.IsDone();
    }
    if (!hasMultiKey)
        enableSelectedControls(false);
}

// Leaves sid untouched when no row is selected, so the caller should set it to a known value
// beforehand.
void ZKMMController::getSelectedMacroSID(IQVD_String& sid) const
{
    const int row = mMacroList->selectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= mMacroNames.size())
        return;
    sid.assign(mMacroNames[static_cast<std::size_t>(row)].sid);
}

// ------------------------------------------------------------ the lists

void ZKMMController::populateMacroList()
{
    // Rebuilds the rows from the profile, taking only multi-key macros. The order matters: sort,
    // reload, then select by SID, because the row numbers are settled only after sorting.
    mMacroNames.clear();
    mMMK = nullptr;
    if (mProfile)
        for (CMacroIterator<QVDM_MULTI_KEY> it(*mProfile->GetMacroContainer()); !it.IsDone(); it.Next())
            mMacroNames.push_back({nameOf(it.Current()), sidOf(it.Current())});
    sortArray();
    reloadMacroList();
    if (!mMacroSID.isEmpty())
        selectMacroRowBySID(mMacroSID);
    // Called directly because the reload ran with selection signals blocked and there may be no
    // row to select, in which case no signal would refresh the events.
    populateDetails();
}

void ZKMMController::sortArray()
{
    // Ignores case, and being stable it keeps names that differ only in case in their present
    // order. Row numbers change here, so callers find their macro again by SID.
    std::stable_sort(mMacroNames.begin(), mMacroNames.end(), [](const MacroRow& a, const MacroRow& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
}

void ZKMMController::selectMacroRowBySID(const QString& sid)
{
    // Selects the first row with this SID; an unknown SID leaves the selection as it is.
    for (std::size_t row = 0; row < mMacroNames.size(); ++row)
        if (mMacroNames[row].sid == sid) {
            mMacroList->selectRow(static_cast<int>(row));
            return;
        }
}

void ZKMMController::reloadMacroList()
{
    // Keeps populateDetails from running in the middle of the reload. Callers select a row or
    // refresh the details afterwards.
    const QSignalBlocker quiet(mMacroList->selectionModel());
    mMacroModel->reload();
}

void ZKMMController::reloadEventList()
{
    mEventModel->reload();
}

// Sets mMMK to the selected macro and rebuilds the event rows from it. With no profile, no
// selection or no matching macro, mMMK stays null and the table ends up empty, so other methods
// test mMMK before using it.
void ZKMMController::populateDetails()
{
    mMMK = nullptr;
    mEventSequence.clear();
    const int row = mMacroList->selectedRow();
    if (mProfile && row >= 0 && static_cast<std::size_t>(row) < mMacroNames.size()) {
        // The macro is looked up by the name in the row, so mMacroNames must carry the profile's
        // current names.
        IQVD_Macro* macro = mProfile->GetMacroByName(IQVD_String(mMacroNames[static_cast<std::size_t>(row)].name));
        mMMK = QVD_DynamicCast<IQVD_MacroMultiKey>(macro);
    }
    if (mMMK && mMMK->GetEventSequence()) {
        int index = 0;
        for (const IQVD_Event* event : *mMMK->GetEventSequence())
            insertEventItem(index++, event);
    }
    reloadEventList();
}

// Adds a display row only. Callers that also change the macro must insert into its sequence at the
// same index, or the two lists drift apart.
void ZKMMController::insertEventItem(int index, const IQVD_Event* event)
{
    EventRow row;
    // Delays are tested first and mouse events second; whatever remains is shown as a key, named
    // by its scan code.
    if (event->IsDelay()) {
        row = {delayText(event->GetDelay()), QStringLiteral("Timer.png")};
    } else if (event->IsMouse() || event->GetEventType() == IQVD_Event::ET_MOUSEWHEEL) {
        row = {ZKMouseEventText(event->GetMouseEvent(), event->GetButtonNo(), event->GetWheelDelta()),
               QStringLiteral("Mouse.png")};
    } else {
        row = {ZKCapitalisedWords(ScanCode2KeyName(event->GetScanCode())),
               event->IsKeyUp() ? QStringLiteral("key_up.png") : QStringLiteral("key_down.png")};
    }
    // Brings the index into the valid range for an insert: with three rows, 7 becomes 3, which
    // appends, and -1 becomes 0.
    index = std::clamp(index, 0, static_cast<int>(mEventSequence.size()));
    mEventSequence.insert(mEventSequence.begin() + index, row);
}

QStringList ZKMMController::macroNames() const
{
    QStringList names;
    for (const MacroRow& row : mMacroNames)
        names << row.name;
    return names;
}

QStringList ZKMMController::eventTexts() const
{
    QStringList texts;
    for (const EventRow& row : mEventSequence)
        texts << row.text;
    return texts;
}

QStringList ZKMMController::eventImages() const
{
    QStringList images;
    for (const EventRow& row : mEventSequence)
        images << row.image;
    return images;
}

// ------------------------------------------------------------ macros

void ZKMMController::addMacro()
{
    // Settles a name still being typed before another macro is added. If that name was a
    // duplicate, its warning is now open and nothing is created.
    if (macroNameEdited())
        return;
    createNewMacro();
}

void ZKMMController::createNewMacro()
{
    // Builds a macro with a generated name, adds it to the profile and opens its name for editing.
    // Each failing step returns before the list is touched.
    if (!mProfile)
        return;
    IQVD_String name;
    if (mProfile->GenerateUniqueMacroName(localized(1055, "Macro"), name) != QVD_OK)
        return;
    IQVD_MacroFactory* factory = IQVD_MacroFactory::GetInstance();
    factory->BeginConstruction();
    factory->SetMacroFamily(QVDM_MULTI_KEY);
    factory->SetName(name.c_str());
    factory->GenerateSID();
    IQVD_Macro* macro = factory->GetProduct();
    if (!macro)
        return;
    if (mProfile->AddMacro(macro) != QVD_OK) {
        // A macro the profile has refused belongs to nobody else, so it is destroyed here.
        factory->Destroy(macro);
        return;
    }
    // The remove button stands for the whole group switched by enableSelectedControls. If it was
    // off, this may be the first macro and the group has to be turned on.
    const bool wasDisabled = !mRemoveMacro->isEnabled();
    // The new row goes last without sorting, so its row number is known for the selection and the
    // editor below. A later rename sorts it into place.
    mMacroNames.push_back({name.c_str(), sidOf(macro)});
    reloadMacroList();
    const int row = static_cast<int>(mMacroNames.size()) - 1;
    mMacroList->selectRow(row);
    populateDetails();
    mMacroList->setFocus();
    mMacroList->beginEdit(row, 0, name.c_str());
    if (wasDisabled)
        enableSelectedControls(true);
}

// Commits a macro name that is still being typed. Returns true when a message is on screen
// afterwards, which tells the caller to give up its own action. With no open editor it returns
// false at once.
bool ZKMMController::macroNameEdited()
{
    QLineEdit* editor = mMacroList->pendingEditor();
    if (!editor)
        return false;
    // Row and text are read before abandonEdit, since both belong to the open editor.
    const int row = mMacroList->editedRow();
    const QString typed = editor->text();
    mMacroList->abandonEdit();
    renameEditedMacro(row, typed);
    // renameEditedMacro returns nothing, so a rejected name is recognized by the sheet it has
    // opened.
    return !mSheet.isNull();
}

// Both tables report a finished edit here, and the table itself decides whether the text is a
// macro name or a delay.
void ZKMMController::updateTheEditedCell(CustomizedTblView* table, const QString& text)
{
    const int row = table->editedRow();
    if (table == mMacroList)
        renameEditedMacro(row, text);
    else
        updateEditedDelay(row, text);
}

// Renames the macro in a row, or restores the old name if the new one is empty, unchanged or
// already taken.
void ZKMMController::renameEditedMacro(int row, const QString& typed)
{
    if (!mProfile || row < 0 || static_cast<std::size_t>(row) >= mMacroNames.size())
        return;
    MacroRow& edited = mMacroNames[static_cast<std::size_t>(row)];
    const QString name = typed.trimmed();
    // Spaces at the ends do not count, so typing only blanks keeps the old name. The order has not
    // changed, and the row can be selected again by number.
    if (name.isEmpty() || name == edited.name) {
        reloadMacroList();
        mMacroList->selectRow(row);
        return;
    }
    IQVD_Macro* macro = mProfile->GetMacroBySID(IQVD_String(edited.sid));
    if (!macro)
        return;
    // Copied because the handler below runs later, when the warning is closed, and by then the row
    // may have moved.
    const QString sid = edited.sid;
    if (mProfile->GetMacroByName(IQVD_String(name))) {
        QMessageBox* warning =
            showSheet(QMessageBox::Warning, localized(1063, "Duplicate Macro Name"),
                      localized(1062, "Another macro of this profile already has that name."));
        // The old name is kept. The macro is selected again by SID, as sorting can move it, for
        // instance when it was new and still in the last row.
        QObject::connect(warning, &QMessageBox::finished, this, [this, sid] {
            sortArray();
            reloadMacroList();
            selectMacroRowBySID(sid);
            mMacroList->setFocus();
        });
        return;
    }
    mProfile->RenameMacro(macro, name);
    // A macro bound to a key gets a new SID with its new name.
    edited = {name, sidOf(macro)};
    // sortArray moves the rows about, after which edited may refer to another macro, so the SID is
    // copied first.
    const QString newSID = edited.sid;
    sortArray();
    reloadMacroList();
    selectMacroRowBySID(newSID);
    mMacroList->setFocus();
}

// Only asks the question. The sheet does not block, so the macros are removed later, from its
// finished handler.
void ZKMMController::deleteMacro()
{
    if (macroNameEdited())
        return;
    const QList<int> rows = mMacroList->selectedRowsAscending();
    if (rows.isEmpty() || !mProfile)
        return;
    const QString message =
        rows.size() == 1
            ? localized(1058, "Do you want to delete the macro ") + mMacroNames[static_cast<std::size_t>(rows[0])].name +
                  QStringLiteral("?")
            : localized(1116, "Do you want to delete the selected macros?");
    QMessageBox* question = showSheet(QMessageBox::Critical, localized(1059, "Delete Macros"), message);
    // Drops the OK button added by showSheet. The question needs its own two buttons, so that the
    // handler can tell which was clicked.
    question->setStandardButtons(QMessageBox::NoButton);
    QPushButton* remove = question->addButton(localized("Delete", "Delete"), QMessageBox::AcceptRole);
    question->addButton(localized("Cancel", "Cancel"), QMessageBox::RejectRole);
    question->setDefaultButton(remove);
    QObject::connect(question, &QMessageBox::finished, this, [this, question, remove] {
        if (question->clickedButton() == remove)
            deleteSelectedMacros();
        else
            populateDetails();
    });
}

void ZKMMController::deleteSelectedMacros()
{
    const QList<int> rows = mMacroList->selectedRowsAscending();
    // Works from the last row up, so erasing one does not shift those still to come: with rows 1
    // and 3 selected, 3 goes first and 1 is still right.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const std::size_t row = static_cast<std::size_t>(*it);
        if (row >= mMacroNames.size())
            continue;
        // A macro the profile no longer knows is skipped there, but its row still goes.
        if (IQVD_Macro* macro = mProfile->GetMacroBySID(IQVD_String(mMacroNames[row].sid)))
            mProfile->RemoveMacro(macro);
        mMacroNames.erase(mMacroNames.begin() + static_cast<std::ptrdiff_t>(row));
    }
    reloadMacroList();
    if (!mMacroNames.empty()) {
        // Selects the row that moved up into the first deleted place, or the last row if there is
        // none. Deleting rows 3 and 4 of five leaves three, so min(3, 2) selects row 2.
        const int keep = std::min(rows.isEmpty() ? 0 : rows.constFirst(), static_cast<int>(mMacroNames.size()) - 1);
        mMacroList->selectRow(keep);
        mMacroList->scrollTo(mMacroModel->index(keep, 0));
    } else {
        // The last macro is gone, so there is nothing left to remove or record into.
        enableSelectedControls(false);
    }
    populateDetails();
}

void ZKMMController::editMacroList(int tag)
{
    if (tag == kDeleteMacro) {
        deleteMacro();
        return;
    }
    const int row = mMacroList->selectedRow();
    if (tag == kRenameMacro && row >= 0)
        mMacroList->beginEdit(row, 0, mMacroNames[static_cast<std::size_t>(row)].name);
}

// ------------------------------------------------------------ recording

void ZKMMController::startRecording()
{
    // One button starts and stops a recording, depending on mRecordingEvents.
    if (macroNameEdited())
        return;
    if (mRecordingEvents) {
        stopRecordingEvents();
        return;
    }
    // A recording from this button replaces the macro's events. Only the display rows are cleared
    // now; the macro keeps its old events until the recording is stopped.
    mInsertionPoint = 0;
    mEventSequence.clear();
    startRecordingEvents();
}

// Shared by the full recording and the inline one. Callers set mInsertionPoint, and for inline use
// mInlineRecording and mInlineRecordingIndex, beforehand.
void ZKMMController::startRecordingEvents()
{
    mMacroRecorder->SetGrabWindow(mWindow->windowHandle());
    mMacroRecorder->SetRecordPauses(mRecordDelayBtn->isChecked());
    if (mMacroRecorder->StartRecording(true) != QVD_OK) {
        // No keyboard to record from: nothing changes but the message.
        mInlineRecording = false;
        // Brings back the rows that startRecording cleared; the macro itself was not changed.
        populateDetails();
        showSheet(QMessageBox::Warning, localized("Macro_Manager_No_Recording", "Recording is not possible"),
                  localized("Assign_KeyStroke_No_Capture",
                            "Keys cannot be captured: another program holds the keyboard"));
        return;
    }
    // Set only once the recorder has started. From here on notifications are accepted, the window
    // refuses to close and its deactivation stops the recording.
    mRecordingEvents = true;
    setIndicator(QStringLiteral("Record.gif"));
    enableAll(false);
    mRecordButton->setText(localized("Stop_Record_Button", "Stop"));
    reloadEventList();
}

void ZKMMController::stopRecordingEvents()
{
    // Cleared first, so that notifications or a window deactivation arriving during the steps
    // below do not add rows or stop a second time.
    mRecordingEvents = false;
    mRecordButton->setText(localized("Start_Record_Button", "Record"));
    setIndicator(QStringLiteral("Record Off.png"));
    // Must come before populateDetails, which rebuilds the rows from the macro and would otherwise
    // show the old events.
    copyTheEventSequence();
    mMacroRecorder->StopRecording();
    enableAll(true);
    populateDetails();
}

// Puts the recorded events into the selected macro, replacing its events or, for an inline
// recording, merging them in. With no macro selected they are dropped, but the inline flag is
// still cleared.
void ZKMMController::copyTheEventSequence()
{
    if (mMMK && mMMK->GetEventSequence()) {
        IQVD_EventSequence& target = *mMMK->GetEventSequence();
        const CEventSequence& recorded = mMacroRecorder->GetEventSequence();
        if (!mInlineRecording) {
            target.CopyFrom(recorded);
        } else {
            IQVD_EventFactory* factory = IQVD_EventFactory::GetInstance();
            // The merged sequence gets its own copies, so the recorder and the macro keep their
            // events while it is being built.
            const auto copyOf = [factory](IQVD_Event* event) {
                factory->BeginConstructionCopy(event);
                return factory->GetProduct();
            };
            const int existing = target.GetCount(), added = recorded.GetCount();
            // The start is limited to the present length, so a position past the end appends.
            const int start = std::clamp(mInlineRecordingIndex, 0, existing);
            CEventSequence merged;
            // Recorded events fill the places from start on, and old moves only when an existing
            // event is taken. With four existing events, two recorded and start 1, the result is
            // old 0, new 0, new 1, old 1, old 2, old 3.
            for (int position = 0, old = 0; position < existing + added; ++position) {
                IQVD_Event* copy = (position >= start && position < start + added)
                                       ? copyOf(recorded.GetByNo(position - start))
                                       : copyOf(target.GetByNo(old++));
                if (copy)
                    merged.AddObject(copy);
            }
            // The target takes the merged events before the temporary list is emptied.
            target.CopyFrom(merged);
            merged.RemoveAll();
        }
    }
    mInlineRecording = false;
}

// Shows each event as it is recorded. Notifications from another recorder, of another kind or
// outside a recording are ignored.
void ZKMMController::notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context)
{
    if (id != NOTIFY_RECORDER_EVENT_ADDED || sender != mMacroRecorder.get() || !mRecordingEvents)
        return;
    if (!context) {
        // The recorder is full.
        mInsertionPoint = 0;
        stopRecordingEvents();
        return;
    }
    insertEventItem(mInsertionPoint, static_cast<IQVD_Event*>(context));
    reloadEventList();
    mEventList->scrollTo(mEventModel->index(mInsertionPoint, 1));
    // Moves on so that the next event lands after this one: a recording started at row 2 fills
    // rows 2, 3, 4 and keeps its order.
    ++mInsertionPoint;
}

// Locks the window during a recording. The record button is deliberately missing from the list,
// since it is what stops the recording.
void ZKMMController::enableAll(bool enable)
{
    for (QWidget* control : std::initializer_list<QWidget*>{mOkBtn, mCancelBtn, mAddMacro, mRemoveMacro, mRecordDelayBtn,
                                                            mRecordDelayLabel, mMacroList, mEventList, mHelpBtn})
        control->setEnabled(enable);
    // Help stops a recording, so it stays available.
    mHelpBtn->setEnabled(true);
}

// Switches the controls that need a macro to work on. The add button is not among them, so a first
// macro can still be created.
void ZKMMController::enableSelectedControls(bool enable)
{
    for (QWidget* control :
         std::initializer_list<QWidget*>{mRemoveMacro, mRecordButton, mRecordDelayBtn, mRecordDelayLabel, mEventList})
        control->setEnabled(enable);
}

void ZKMMController::setIndicator(const QString& imageName)
{
    mIndicatorName = imageName;
    mIndicator->setPixmap(ZKImageNamed(imageName));
}

// ------------------------------------------------------------ events

bool ZKMMController::validateMenuItem(int tag) const
{
    // Decides from the current selection and rows whether a menu item makes sense.
    // editSelectedDelay uses it as its precondition as well.
    const int row = mEventList->selectedRow();
    const bool hasEvents = !mEventSequence.empty();
    switch (tag) {
    case kEditDelay:
        // The row is checked against the macro's own count too, because display rows added during
        // a recording are not in the macro yet. GetByNo runs only after these tests pass.
        return hasEvents && row >= 0 && mMMK && row < mMMK->GetEventSequence()->GetCount() &&
               mMMK->GetEventSequence()->GetByNo(row)->IsDelay();
    case kDeleteEvents:
        return hasEvents && row >= 0 && !mMacroNames.empty();
    case kRenameMacro:
    case kDeleteMacro:
        return !mMacroNames.empty();
    default:
        return true;
    }
}

void ZKMMController::modifyEventList(int tag)
{
    const int count = static_cast<int>(mEventSequence.size());
    const int row = mEventList->selectedRow();
    switch (tag) {
    case kRecordBefore:
    case kRecordAfter:
        if (macroNameEdited() || !mMMK)
            return;
        mInlineRecording = true;
        // With five events and row 2 selected, before gives 2 and after gives 3. With nothing
        // selected the events go to the end, at 5, and in an empty macro to 0.
        mInsertionPoint = count == 0 ? 0 : row < 0 ? count : tag == kRecordBefore ? row : row + 1;
        // mInsertionPoint advances with each recorded event, so the starting place is kept
        // separately for the merge at the end.
        mInlineRecordingIndex = mInsertionPoint;
        startRecordingEvents();
        break;
    case kSetInsertionPoint:
        mInsertionPoint = count == 0 ? 0 : std::max(row, 0);
        break;
    case kEditDelay:
        editSelectedDelay();
        break;
    case kDeleteEvents:
        deleteEvents();
        break;
    default:
        break;
    }
}

// Adds one mouse event, or a down and an up for a click, before the selected row or at the end
// when none is selected.
void ZKMMController::insertMouseEvents(int tag)
{
    if (tag < kFirstMouseTag || tag > kLastMouseTag || !mMMK)
        return;
    const MouseEntry& entry = kMouseEntries[tag - kFirstMouseTag];
    IQVD_EventSequence& sequence = *mMMK->GetEventSequence();
    const int selected = mEventList->selectedRow();
    int index = selected >= 0 ? selected : static_cast<int>(mEventSequence.size());
    // Puts the event into the macro and into the display rows at the same index, then advances it
    // so that the up event of a click follows its down event. An event the factory fails to make
    // changes neither list.
    const auto insert = [&](std::uint32_t kind) {
        IQVD_Event* event = makeMouseEvent(kind, entry.button, entry.delta);
        if (!event)
            return;
        sequence.InsertObjectByNo(event, index);
        insertEventItem(index, event);
        ++index;
    };
    insert(entry.kind);
    // The up event has the next kind: a right click inserts 3 and then 4.
    if (entry.click)
        insert(entry.kind + 1);
    reloadEventList();
}

void ZKMMController::insertDelay()
{
    if (!mMMK)
        return;
    // An open editor is tied to a row number, which the insertion below may shift to another
    // event.
    mEventList->abandonEdit();
    IQVD_EventFactory* factory = IQVD_EventFactory::GetInstance();
    factory->BeginConstruction();
    factory->SetEventType(IQVD_Event::ET_DELAY);
    // New delays start at 500 milliseconds, shown as 0.500.
    factory->SetDelay(500);
    IQVD_Event* delay = factory->GetProduct();
    if (!delay)
        return;
    const int selected = mEventList->selectedRow();
    const int index = selected >= 0 ? selected : static_cast<int>(mEventSequence.size());
    mMMK->GetEventSequence()->InsertObjectByNo(delay, index);
    insertEventItem(index, delay);
    reloadEventList();
    // The new delay is ready for editing, and a further insertion goes in front of it.
    mEventList->selectRow(index);
}

void ZKMMController::editSelectedDelay()
{
    const int row = mEventList->selectedRow();
    // Checks that mMMK is set and that the row is a delay in the macro, which the lookup below
    // depends on.
    if (!validateMenuItem(kEditDelay))
        return;
    mEventList->setFocus();
    // The editor starts with plain milliseconds, such as 500, not with the seconds shown in the
    // table, and updateEditedDelay reads the text back in the same unit.
    mEventList->beginEdit(row, 1, QString::number(mMMK->GetEventSequence()->GetByNo(row)->GetDelay()));
}

// Takes the typed milliseconds into the macro's event and then refreshes its row.
void ZKMMController::updateEditedDelay(int row, const QString& typed)
{
    if (!mMMK || row < 0 || row >= mMMK->GetEventSequence()->GetCount())
        return;
    IQVD_Event* event = mMMK->GetEventSequence()->GetByNo(row);
    if (!event->IsDelay())
        return;
    // The largest delay accepted is 2147483647 milliseconds, and larger input is cut to it. The
    // comparison is made on the double, before converting, because converting a value too large
    // for the integer type is undefined.
    constexpr double kLimit = std::numeric_limits<std::int32_t>::max();
    // Text that is not a number gives 0, which the branch below treats as no change.
    const double value = typed.trimmed().toDouble();
    if (value > kLimit) {
        event->SetDelay(static_cast<std::uint32_t>(kLimit));
    } else if (value == event->GetDelay() || value == 0) {
        reloadEventList();
        return;
    } else {
        // Fractions are dropped: 250.9 becomes 250.
        event->SetDelay(static_cast<std::uint32_t>(std::max(0.0, value)));
    }
    // The display row has the same number as the event in the macro, so only its text needs
    // replacing.
    mEventSequence[static_cast<std::size_t>(row)].text = delayText(event->GetDelay());
    reloadEventList();
    mEventList->selectRow(row);
}

void ZKMMController::deleteEvents()
{
    // An editor left open would refer to a row that may be gone or belong to another event after
    // the deletion.
    mEventList->abandonEdit();
    if (!mMMK)
        return;
    IQVD_EventSequence& sequence = *mMMK->GetEventSequence();
    const QList<int> rows = mEventList->selectedRowsAscending();
    // From the last row up, so the numbers of the rows still to be deleted stay valid in both
    // lists.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const int row = *it;
        if (row >= sequence.GetCount())
            continue;
        // The pointer is fetched before the removal, as the number then belongs to the next event.
        // The event is destroyed last, when the sequence no longer holds it.
        IQVD_Event* event = sequence.GetByNo(row);
        mEventSequence.erase(mEventSequence.begin() + row);
        sequence.RemoveObjectByNo(row);
        IQVD_EventFactory::GetInstance()->Destroy(event);
    }
    reloadEventList();
}

// ------------------------------------------------------------ the window

QMessageBox* ZKMMController::showSheet(int icon, const QString& title, const QString& message)
{
    // Only one sheet exists at a time, so a new one replaces the one before.
    delete mSheet.data();
    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), title, message, QMessageBox::Ok, mWindow.get());
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->setText(localized("OK", "OK"));
    box->setWindowModality(Qt::WindowModal);
    // A closed sheet deletes itself. macroNameEdited counts on mSheet being null from then on, or
    // later actions would be held back.
    box->setAttribute(Qt::WA_DeleteOnClose);
    mSheet = box;
    // Returns at once without waiting for an answer, so callers connect to finished to act on the
    // result.
    box->open();
    return box;
}

QMessageBox* ZKMMController::sheet() const
{
    return mSheet;
}

bool ZKMMController::isShowingSheet() const
{
    return mSheet && mSheet->isVisible();
}

// Ends the modal session with the given code, 1 from done and 0 from cancel, and stops listening
// to the recorder.
void ZKMMController::endSession(int code)
{
    mWindow->hide();
    StopModalSession(code);
    observe(false);
}

// Saves the two options and closes. Changes to macros are made in the profile as they happen, so
// there is nothing more to apply here.
void ZKMMController::done()
{
    if (macroNameEdited())
        return;
    mSettings.setValue(kMacroDelaysEnable, mRecordDelayBtn->isChecked() ? 1 : 0);
    mSettings.setValue(kMacroActivationLCDEnable, mDisplayProfileBtn->isChecked() ? 1 : 0);
    mSettings.synchronize();
    endSession(1);
}

// Closes without saving the options. Nothing here undoes changes already made to macros in the
// profile.
void ZKMMController::cancel()
{
    if (macroNameEdited())
        return;
    endSession(0);
}

void ZKMMController::help()
{
    // Stopping this way keeps what was recorded, since stopRecordingEvents copies it into the
    // macro.
    if (mRecordingEvents)
        stopRecordingEvents();
    ShowHelpTopic(QStringLiteral("MACRO_RECORDING"));
}

bool ZKMMController::eventFilter(QObject* watched, QEvent* event)
{
    // The window losing the keyboard ends a recording.
    if (watched == mWindow.get() && event->type() == QEvent::WindowDeactivate && mRecordingEvents)
        stopRecordingEvents();
    // The event is only observed, so it still goes on to the window.
    return false;
}
