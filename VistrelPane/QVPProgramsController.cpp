/*
 * Lists Vistrel's applets in a table and shows and edits the settings of the selected one.
 * loadTabView and the device menu fetch applets through the main controller into mAppletsList,
 * whose order is the table's row order. Selecting a row fetches that applet's details into
 * mAppletsDictionary and spreads them over the controls. Changes by the user go back through
 * appletInfoSettingsChanged, which reads the check boxes and sends the whole map. The tables are
 * refilled with signals blocked and mFilling set, so drawing data is not taken for a user's
 * change; a selection made that way does not run tableViewSelectionDidChange.
 */
#include "QVPProgramsController.h"

#include "QVPImageAndTextCell.h"
#include "QVPValues.h"

#include "platform/StringTable.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using vistrelpane::decimal;
using vistrelpane::integerReading;
using namespace vistrelpane::keys;

namespace {


constexpr int kStatusColumn = 0;
constexpr int kNameColumn = 1;
// Third value of kDeviceState, beside 0 (not allowed) and 1 (allowed). Its box is drawn greyed out
// and unticked.
constexpr int kCannotDraw = -1;

// Elides in the middle to the label's width, with the whole text as tool tip.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text)
    {
        m_full = text;
        setToolTip(text);
        refresh();
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refresh();
    }

private:
    // Cuts from m_full and not from text(), which may already be shortened, so widening the label
    // brings the hidden letters back. The floor of 40 pixels keeps something readable while the
    // label has hardly any width.
    void refresh() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(width(), 40))); }
    QString m_full;
};

// Without Qt::ItemIsEnabled the box is greyed and the user cannot toggle it. The item belongs to
// no table yet, so setting its state here raises no itemChanged; the table takes ownership in
// setItem.
QTableWidgetItem* checkItem(bool checked, bool enabled = true)
{
    auto* item = new QTableWidgetItem;
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    if (enabled)
        flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

// A map without the key gives an empty list, which leaves the permission table without rows.
QVariantList permissionList(const QVariantMap& applet)
{
    return applet.value(kRunningOnList).toList();
}

} // namespace

QVPProgramsCustomTableView::QVPProgramsCustomTableView(QMenu* menu, QWidget* parent)
    : QTableWidget(0, 2, parent), mMenu(menu)
{
}

void QVPProgramsCustomTableView::keyPressEvent(QKeyEvent* event)
{
    // Only the bare key counts: Shift+Delete, for example, goes on to QTableWidget. The signal
    // leads to removeApplet, which checks whether deletion is allowed.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        emit removeAppletFromTableView();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void QVPProgramsCustomTableView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(viewport()->mapFrom(this, event->pos()));
    mClickedRow = index.isValid() ? index.row() : -1;
    mClickedColumn = index.isValid() ? index.column() : -1;
    // The menu opens only over the name column of an existing row. Elsewhere both fields go back
    // to -1, so no earlier click is remembered.
    if (mClickedColumn != kNameColumn || mClickedRow < 0) {
        mClickedRow = mClickedColumn = -1;
        return;
    }
    // Must come before popup: the menu's aboutToShow check and the deletion both work on the
    // selected row, so the row under the pointer has to be the selected one by then.
    selectRow(mClickedRow);
    mMenu->popup(event->globalPos());
}

QVPProgramsController::QVPProgramsController(QWidget* parent) : QVPPaneTab(parent)
{
    // mObserver is still null during construction, so texts and pictures are taken from the parent
    // directly; text() would return bare keys here. With another kind of parent the pictures stay
    // null and the labels show their keys.
    auto* main = qobject_cast<QVPMainController*>(parent);
    if (main) {
        mGreenImage = QPixmap(main->picturePath(QStringLiteral("green.png")));
        mRedImage = QPixmap(main->picturePath(QStringLiteral("red.png")));
    }
    const auto tr = [main](const char* key) {
        return main ? main->text(QString::fromLatin1(key)) : QString::fromLatin1(key);
    };
    mImgAndTxtObj = new QVPImageAndTextCell(this);
    mDeleteMenu = new QMenu(this);
    QAction* remove = mDeleteMenu->addAction(tr("Delete"));
    remove->setData(kDeleteTag);
    connect(remove, &QAction::triggered, this, &QVPProgramsController::deleteItemFromTableView);
    // Checked anew at each opening, because the selected row and its running state may have
    // changed since the last one.
    connect(mDeleteMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : mDeleteMenu->actions())
            action->setEnabled(validateMenuItem(action->data().toInt()));
    });

    mShowApplets = new QComboBox(this);
    mShowApplets->setAccessibleName(tr("Show_Applets_For"));
    // QComboBox::activated is raised by the user's choice and not by setCurrentIndex, so refilling
    // the menu in addDevicesListToPopUpMenu does not start another fetch.
    connect(mShowApplets, &QComboBox::activated, this, [this] { showAppletsForSelectedDevice(); });
    mProgramTableView = new QVPProgramsCustomTableView(mDeleteMenu, this);
    mProgramTableView->setObjectName(QStringLiteral("ProgramTable"));
    mProgramTableView->setAccessibleName(tr("Programs_Table"));
    mProgramTableView->horizontalHeader()->hide();
    mProgramTableView->verticalHeader()->hide();
    mProgramTableView->verticalHeader()->setDefaultSectionSize(40);
    mProgramTableView->horizontalHeader()->setSectionResizeMode(kStatusColumn, QHeaderView::ResizeToContents);
    mProgramTableView->horizontalHeader()->setStretchLastSection(true);
    mProgramTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    mProgramTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mProgramTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mProgramTableView->setFixedWidth(220);
    connect(mProgramTableView, &QTableWidget::itemSelectionChanged, this,
            &QVPProgramsController::tableViewSelectionDidChange);
    // itemChanged is raised for changes made by code as well as by the user. mFilling and the
    // column test let through just the ticks in the status column.
    connect(mProgramTableView, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!mFilling && item->column() == kStatusColumn)
            setAppletEnabled(item->row(), item->checkState() == Qt::Checked);
    });
    connect(mProgramTableView, &QVPProgramsCustomTableView::removeAppletFromTableView, this,
            &QVPProgramsController::removeApplet);

    mAppletImage = new QLabel(this);
    mAppletImage->setFixedSize(48, 48);
    mAppletImage->setScaledContents(true);
    mAppletName = new MiddleElidedLabel(this);
    mAppletName->setObjectName(QStringLiteral("AppletName"));
    QFont bold = mAppletName->font();
    bold.setBold(true);
    mAppletName->setFont(bold);
    mAppletPath = new MiddleElidedLabel(this);
    mAppletPath->setObjectName(QStringLiteral("AppletPath"));
    mAutoStartApplet = new QCheckBox(tr("Auto_Start"), this);
    mForegroundDisplay = new QCheckBox(tr("Foreground_Display"), this);
    auto* foregroundExtra = new QLabel(tr("Foreground_Display_Extra"), this);
    foregroundExtra->setWordWrap(true);
    auto* runningOn = new QLabel(tr("Running_On"), this);
    mDevicesRunningView = new QTableWidget(0, 2, this);
    mDevicesRunningView->setObjectName(QStringLiteral("PermissionTable"));
    mDevicesRunningView->setAccessibleName(tr("Running_On"));
    mDevicesRunningView->horizontalHeader()->hide();
    mDevicesRunningView->verticalHeader()->hide();
    mDevicesRunningView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    mDevicesRunningView->horizontalHeader()->setStretchLastSection(true);
    mDevicesRunningView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mDevicesRunningView->setMaximumHeight(110);
    connect(mDevicesRunningView, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!mFilling && item->column() == 0)
            setDevicePermission(item->row(), item->checkState() == Qt::Checked);
    });
    mConfigureButton = new QPushButton(tr("Configure"), this);
    mStartButton = new QPushButton(tr("Start"), this);
    mNOAppletsField = new QLabel(tr("No_Applets_Msg"), this);
    mNOAppletsField->setObjectName(QStringLiteral("NoAppletsField"));
    mNOAppletsField->setAlignment(Qt::AlignCenter);
    mNOAppletsField->setWordWrap(true);
    mNOAppletsField->hide();
    connect(mConfigureButton, &QPushButton::clicked, this, &QVPProgramsController::configure);
    connect(mStartButton, &QPushButton::clicked, this, &QVPProgramsController::start);
    // Uses clicked and not toggled: updateAppletInfoInUI calls setChecked on both boxes, and with
    // toggled each display of an applet would be sent back to Vistrel as a change.
    connect(mAutoStartApplet, &QCheckBox::clicked, this, &QVPProgramsController::identifyProgramsSettingsChanged);
    connect(mForegroundDisplay, &QCheckBox::clicked, this, &QVPProgramsController::identifyProgramsSettingsChanged);

    auto* left = new QVBoxLayout;
    left->addWidget(mShowApplets);
    left->addWidget(mProgramTableView, 1);
    auto* header = new QGridLayout;
    header->addWidget(mAppletImage, 0, 0, 2, 1);
    header->addWidget(mAppletName, 0, 1);
    header->addWidget(mAppletPath, 1, 1);
    header->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mConfigureButton);
    buttons->addWidget(mStartButton);
    auto* right = new QVBoxLayout;
    right->addLayout(header);
    right->addWidget(mAutoStartApplet);
    right->addWidget(mForegroundDisplay);
    right->addWidget(foregroundExtra);
    right->addWidget(runningOn);
    right->addWidget(mDevicesRunningView);
    right->addLayout(buttons);
    right->addWidget(mNOAppletsField);
    right->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right, 1);

    // The controls that hideUI shows or hides together. mNOAppletsField stays out because it is
    // shown exactly when these are hidden.
    mDetailControls = {mAppletImage, mAppletName, mAppletPath, mAutoStartApplet, mConfigureButton,
                       mDevicesRunningView, mForegroundDisplay, mStartButton, runningOn, foregroundExtra};
}

QString QVPProgramsController::text(const QString& key) const
{
    return mObserver ? mObserver->text(key) : key;
}

bool QVPProgramsController::isProfilerClient(const QString& name) const
{
    // The profiler's two LCD clients, by the names its own string table gives them.
    static const platform::StringTable profiler = platform::StringTable::load(QStringLiteral("HalvexZentrik"));
    return name == profiler.lookup(1024u, QStringLiteral("Halvex Zentrik"))
        || name == profiler.lookup(4033u, QStringLiteral("Halvex Scripting Display"));
}

// Tests the row against mAppletsList and not against the table, since the list may have been
// replaced before the table is refilled. With the current row at 4 and a new list of two applets
// the result is -1, which callers treat as no selection.
int QVPProgramsController::selectedRow() const
{
    const int row = mProgramTableView->currentRow();
    return row >= 0 && row < mAppletsList.size() ? row : -1;
}

// Fetches the applets once to decide between the details and the "no applets" text. If there are
// some, the device menu is rebuilt, which puts it back on its first item, and the list is fetched
// again to match that item.
void QVPProgramsController::loadTabView()
{
    mProgramTableView->setItemDelegateForColumn(kNameColumn, mImgAndTxtObj);
    setAppletsList(mObserver ? mObserver->appletsListRunningOnAllDevices() : QList<QVariantMap>());
    if (!mAppletsList.isEmpty()) {
        hideUI(false);
        addDevicesListToPopUpMenu();
        appletsListForAppletsRunningOnAllDevices();
        reloadTableViews();
        selectFirstAppletAndUpdateUI();
    } else {
        hideUI(true);
        reloadTableViews();
    }
    // The row was selected with the table's signals blocked, so tableViewSelectionDidChange did
    // not run and the details are filled here. They start from the list entry; the reload at the
    // end of updateAppletInfoInUI then replaces mAppletsDictionary with a fresh answer from
    // Vistrel.
    if (const int row = selectedRow(); row >= 0) {
        mAppletsDictionary = mAppletsList[row];
        updateAppletInfoInUI(mAppletsDictionary);
    }
}

// Sorts by name without regard to case, so "alpha", "Beta" and "clock" come in that order. The
// sort is stable: applets of equal name keep the order they were delivered in. Row numbers change
// meaning here, so the tables have to be refilled afterwards.
void QVPProgramsController::setAppletsList(const QList<QVariantMap>& applets)
{
    mAppletsList = applets;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(mAppletsList.begin(), mAppletsList.end(), [&](const QVariantMap& a, const QVariantMap& b) {
        return collator.compare(a.value(kName).toString(), b.value(kName).toString()) < 0;
    });
}

QString QVPProgramsController::selectedAppletName(int row) const
{
    return row >= 0 && row < mAppletsList.size() ? mAppletsList[row].value(kName).toString() : QString();
}

QString QVPProgramsController::selectedAppletPath(int row) const
{
    return row >= 0 && row < mAppletsList.size() ? mAppletsList[row].value(kPath).toString() : QString();
}

// The family name serves as a key for the pane's texts, so a name without a text of its own
// appears unchanged. An index out of range gives an empty string.
QString QVPProgramsController::selectedDeviceName(int index) const
{
    if (index < 0 || index >= mRunningDevicesContainer.size())
        return {};
    return text(mRunningDevicesContainer[index].value(kFamilyName).toString());
}

int QVPProgramsController::selectedDeviceID(int index) const
{
    if (index < 0 || index >= mRunningDevicesContainer.size())
        return 0;
    return integerReading(mRunningDevicesContainer[index].value(kDeviceId));
}

// Item 0 stands for all devices, so item n belongs to mRunningDevicesContainer[n - 1].
// showAppletsForSelectedDevice relies on this shift.
void QVPProgramsController::addDevicesListToPopUpMenu()
{
    mRunningDevicesContainer = mObserver ? mObserver->deviceList() : QList<QVariantMap>();
    mShowApplets->clear();
    mShowApplets->addItem(text(QStringLiteral("All_Devices_MenuItem")));
    // Two devices of one family get two items of one title; the item's
    // index, not its title, says which device it stands for.
    for (int index = 0; index < mRunningDevicesContainer.size(); ++index)
        mShowApplets->addItem(selectedDeviceName(index));
    mShowApplets->setCurrentIndex(0);
}

void QVPProgramsController::showAppletsForSelectedDevice()
{
    // Item 0, or -1 for an empty menu, asks for the applets of all devices. Item 2, for example,
    // asks for those of the device at index 1.
    const int item = mShowApplets->currentIndex();
    if (item <= 0)
        appletsListForAppletsRunningOnAllDevices();
    else
        appletsListForAppletsRunningOnDevice(selectedDeviceID(item - 1));
    if (!mAppletsList.isEmpty()) {
        hideUI(false);
        selectFirstAppletAndUpdateUI();
    } else {
        hideUI(true);
    }
    reloadTableViews();
}

void QVPProgramsController::appletsListForAppletsRunningOnAllDevices()
{
    if (!mObserver)
        return;
    const QList<QVariantMap> applets = mObserver->appletsListRunningOnAllDevices();
    mAppletsList.clear();
    setAppletsList(applets);
}

void QVPProgramsController::appletsListForAppletsRunningOnDevice(int deviceId)
{
    if (!mObserver)
        return;
    mRunningDevicesContainer = mObserver->deviceList();
    // The device may have gone since the menu was filled. In that case nothing is requested and
    // mAppletsList keeps what it held.
    const bool known = std::any_of(mRunningDevicesContainer.cbegin(), mRunningDevicesContainer.cend(),
                                   [&](const QVariantMap& device) {
                                       return integerReading(device.value(kDeviceId)) == deviceId;
                                   });
    if (!known)
        return;
    const QList<QVariantMap> applets = mObserver->appletsListRunningOnDevice(deviceId);
    mAppletsList.clear();
    setAppletsList(applets);
}

// Keeps the current row if the list still reaches that far, and takes the first row otherwise. It
// shows the detail controls even for an empty list, so callers test the list beforehand.
void QVPProgramsController::selectFirstAppletAndUpdateUI()
{
    fillAppletTable();
    const int row = mProgramTableView->currentRow();
    if (!mAppletsList.isEmpty()) {
        const QSignalBlocker quiet(mProgramTableView);
        mProgramTableView->selectRow(row >= 0 && row < mAppletsList.size() ? row : 0);
    }
    hideUI(false);
}

// The applet table goes first because fillPermissionTable works on its current row.
void QVPProgramsController::reloadTableViews()
{
    fillAppletTable();
    fillPermissionTable();
}

void QVPProgramsController::fillAppletTable()
{
    mFilling = true;
    // Read before setRowCount, since removing rows can move the current cell. The selection is
    // restored by position and not by applet: row 2 stays current whichever applet now stands
    // there, and nothing is restored when the list has become too short.
    const int selected = mProgramTableView->currentRow();
    {
        // Stops the table's own itemChanged and itemSelectionChanged while rows are replaced. The
        // model still informs the view, so the new content is drawn.
        const QSignalBlocker quiet(mProgramTableView);
        mProgramTableView->setRowCount(int(mAppletsList.size()));
        for (int row = 0; row < mAppletsList.size(); ++row) {
            const QVariantMap& applet = mAppletsList[row];
            mProgramTableView->setItem(row, kStatusColumn, checkItem(integerReading(applet.value(kEnabled)) != 0));
            auto* name = new QTableWidgetItem(applet.value(kName).toString());
            const bool running = integerReading(applet.value(kRunningState)) != 0;
            name->setData(QVPImageAndTextCell::AppletStatusRole,
                          text(running ? QStringLiteral("Running_Msg") : QStringLiteral("Not_Running_Msg")));
            name->setData(QVPImageAndTextCell::AppletStatusImageRole, running ? mGreenImage : mRedImage);
            name->setToolTip(applet.value(kName).toString());
            mProgramTableView->setItem(row, kNameColumn, name);
        }
        if (selected >= 0 && selected < mAppletsList.size())
            mProgramTableView->setCurrentCell(selected, kNameColumn);
    }
    mFilling = false;
}

// Row n shows entry n of kRunningOnList, and setDevicePermission uses the same index to find the
// entry again. Each refill overwrites mAppletsDictionary, so an edit made to it has to be sent
// before the tables are reloaded. Without a selected applet or an observer the table is emptied.
// Each way out has to clear mFilling, or later ticks would be ignored.
void QVPProgramsController::fillPermissionTable()
{
    mFilling = true;
    const QSignalBlocker quiet(mDevicesRunningView);
    const int row = selectedRow();
    if (row < 0 || !mObserver) {
        mDevicesRunningView->setRowCount(0);
        mFilling = false;
        return;
    }
    // The permissions come fresh from Vistrel on every reload.
    mAppletsDictionary = mObserver->appletInfoFor(selectedAppletName(row), selectedAppletPath(row));
    const QVariantList entries = permissionList(mAppletsDictionary);
    mDevicesRunningView->setRowCount(int(entries.size()));
    for (int index = 0; index < entries.size(); ++index) {
        const QVariantMap entry = entries[index].toMap();
        const int state = integerReading(entry.value(kDeviceState));
        mDevicesRunningView->setItem(index, 0, checkItem(state == 1, state != kCannotDraw));
        mDevicesRunningView->setItem(index, 1, new QTableWidgetItem(text(entry.value(kFamilyName).toString())));
    }
    mFilling = false;
}

// Runs when the user, or contextMenuEvent, selects another row. The refill that follows blocks the
// table's signals, so restoring the current cell there does not lead back here.
void QVPProgramsController::tableViewSelectionDidChange()
{
    const int row = selectedRow();
    if (row < 0 || !mObserver)
        return;
    const QString name = selectedAppletName(row);
    const QString path = selectedAppletPath(row);
    mAppletsDictionary = mObserver->appletInfoFor(name, path);
    updateAppletInfoInUI(mAppletsDictionary);
}

void QVPProgramsController::updateAppletInfoInUI(const QVariantMap& applet)
{
    // An empty map leaves the controls and both tables as they are.
    if (applet.isEmpty())
        return;
    mAppletImage->setPixmap(QPixmap(applet.value(kIconPath).toString()));
    // The constructor creates both labels as MiddleElidedLabel, which is what makes the casts
    // valid. A plain setText would be undone at the next resize, when the label is drawn again
    // from its full text.
    static_cast<MiddleElidedLabel*>(mAppletName)->setFullText(applet.value(kName).toString());
    static_cast<MiddleElidedLabel*>(mAppletPath)->setFullText(applet.value(kPath).toString());
    // Values 0 and 3 show as off, 1 and 2 as on; any other value leaves the box as it was.
    // appletInfoSettingsChanged writes the box back for 0 and 1 alone.
    switch (integerReading(applet.value(kAutoStartIt))) {
    case 0:
    case 3:
        mAutoStartApplet->setChecked(false);
        break;
    case 1:
    case 2:
        mAutoStartApplet->setChecked(true);
        break;
    default:
        break;
    }
    const int method = integerReading(applet.value(kMethodOfStart));
    // Start methods 2 and 3 lock the box, whatever state it shows.
    mAutoStartApplet->setEnabled(method != 2 && method != 3);
    mForegroundDisplay->setChecked(integerReading(applet.value(kCanLockLCD)) != 0);
    const bool running = integerReading(applet.value(kRunningState)) != 0;
    mConfigureButton->setEnabled(integerReading(applet.value(kConfigurable)) != 0 && running);
    mStartButton->setEnabled(!running);
    // Comes after the general rules because it overrides them: for the profiler's clients
    // auto-start shows as on, and neither it nor the two buttons can be used.
    if (isProfilerClient(applet.value(kName).toString())) {
        mAutoStartApplet->setChecked(true);
        mAutoStartApplet->setEnabled(false);
        mConfigureButton->setEnabled(false);
        mStartButton->setEnabled(false);
    }
    // Has to stay last: `applet` is often a reference to mAppletsDictionary, which
    // fillPermissionTable assigns anew, so its content may differ after this call.
    reloadTableViews();
}

// Builds the full settings map and sends it. The map is taken by value, so the insertions below do
// not reach the caller's list entry or mAppletsDictionary. Nothing is sent without a selected row.
void QVPProgramsController::appletInfoSettingsChanged(QVariantMap applet)
{
    const int row = selectedRow();
    if (!mObserver || row < 0)
        return;
    // Name and path come from the selected row, so the request is addressed to that applet
    // whatever the map held.
    applet.insert(kName, selectedAppletName(row));
    applet.insert(kPath, selectedAppletPath(row));
    const int autoStart = integerReading(applet.value(kAutoStartIt));
    // Values other than 0 and 1 are passed on untouched: an applet with 2 shows a ticked box and
    // is still sent as 2, not as 1.
    if (autoStart == 0 || autoStart == 1)
        applet.insert(kAutoStartIt, decimal(mAutoStartApplet->isChecked() ? 1 : 0));
    applet.insert(kCanLockLCD, decimal(mForegroundDisplay->isChecked() ? 1 : 0));
    mProgramsUIStatusDict = applet;
    // The flag is set by setDevicePermission just before it calls this method and picks the
    // request for one call. Clearing it makes the next ordinary change go out through
    // appletInfoUpdated again.
    if (mClientDevPermissionChanged) {
        mClientDevPermissionChanged = false;
        mObserver->appletClientDevPermissionChanged(applet);
    } else {
        mObserver->appletInfoUpdated(applet);
    }
}

void QVPProgramsController::hideUI(bool hide)
{
    for (QWidget* control : mDetailControls)
        control->setHidden(hide);
    mNOAppletsField->setHidden(!hide);
}

void QVPProgramsController::configure()
{
    const int row = selectedRow();
    if (mObserver && row >= 0)
        mObserver->configureApplet(selectedAppletName(row), selectedAppletPath(row));
}

void QVPProgramsController::start()
{
    const int row = selectedRow();
    if (!mObserver || row < 0)
        return;
    const QString name = selectedAppletName(row);
    const QString path = selectedAppletPath(row);
    mObserver->startApplet(name, path);
    mAppletsDictionary = mObserver->appletInfoFor(name, path);
    updateAppletInfoInUI(mAppletsDictionary);
    // updateAppletInfoInUI has just set both buttons from the reported running state. Setting them
    // again afterwards keeps Start disabled even if Vistrel does not yet report the applet as
    // running.
    mConfigureButton->setEnabled(true);
    mStartButton->setEnabled(false);
}

// Serves both check boxes. It need not know which one was clicked, since appletInfoSettingsChanged
// reads the two itself.
void QVPProgramsController::identifyProgramsSettingsChanged()
{
    const int row = selectedRow();
    if (row >= 0)
        appletInfoSettingsChanged(mAppletsList[row]);
}

// Deletion needs a selected applet whose running state is not 1. The state comes from
// mAppletsList, so it is as recent as the last fetch. Tags other than kDeleteTag are allowed.
bool QVPProgramsController::validateMenuItem(int tag) const
{
    if (tag != kDeleteTag)
        return true;
    const int row = selectedRow();
    return row >= 0 && integerReading(mAppletsList[row].value(kRunningState)) != 1;
}

// The Delete key does not open the menu, so the check made in aboutToShow has to be repeated here.
void QVPProgramsController::removeApplet()
{
    if (validateMenuItem(kDeleteTag))
        deleteItemFromTableView();
}

void QVPProgramsController::deleteItemFromTableView()
{
    auto* sheet = new QMessageBox(QMessageBox::Warning, text(QStringLiteral("Pane_Title")),
                                  text(QStringLiteral("Deletion_Msg")), QMessageBox::NoButton, this);
    sheet->setInformativeText(text(QStringLiteral("Deletion_Title_Msg")));
    sheet->setObjectName(QStringLiteral("DeletionSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    QPushButton* remove = sheet->addButton(text(QStringLiteral("Delete")), QMessageBox::AcceptRole);
    sheet->addButton(text(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    sheet->setDefaultButton(remove);
    // Compares the clicked button instead of the finished code, which is not a dependable value
    // for custom buttons. Cancel, or closing the sheet without a button, gives 0 and deletes
    // nothing.
    connect(sheet, &QMessageBox::finished, this, [this, sheet, remove] {
        deleteSheetDidEnd(sheet->clickedButton() == remove ? 1 : 0);
    });
    // Returns at once, without waiting for an answer. The applet to delete is read from the
    // selection in deleteApplet, after the sheet has ended.
    sheet->open();
}

void QVPProgramsController::deleteSheetDidEnd(int returnCode)
{
    if (returnCode == 1)
        deleteApplet();
}

void QVPProgramsController::deleteApplet()
{
    const int row = selectedRow();
    if (!mObserver || row < 0)
        return;
    mObserver->deleteApplet(selectedAppletName(row), selectedAppletPath(row));
    // The entry is taken out locally as well, so the table can be redrawn without fetching the
    // list again. Name and path had to be read before this, because `row` now means the following
    // applet.
    mAppletsList.removeAt(row);
    if (!mAppletsList.isEmpty()) {
        // Moves to the applet above: deleting row 3 selects row 2, and deleting row 0 selects the
        // new row 0.
        const int next = row > 0 ? row - 1 : 0;
        fillAppletTable();
        {
            // With signals blocked the selection handler stays quiet, so the details of the new
            // row are fetched once, just below.
            const QSignalBlocker quiet(mProgramTableView);
            mProgramTableView->selectRow(next);
            mProgramTableView->setCurrentCell(next, kNameColumn);
        }
        mAppletsDictionary = mObserver->appletInfoFor(selectedAppletName(next), selectedAppletPath(next));
        updateAppletInfoInUI(mAppletsDictionary);
    } else {
        hideUI(true);
    }
    // Needed for the last applet too: with an empty list both tables lose their rows.
    reloadTableViews();
}

void QVPProgramsController::setAppletEnabled(int row, bool enabled)
{
    if (row < 0 || row >= mAppletsList.size())
        return;
    if (selectedRow() != row) {
        const QSignalBlocker quiet(mProgramTableView);
        mProgramTableView->selectRow(row);
        mProgramTableView->setCurrentCell(row, kNameColumn);
    }
    // fillAppletTable draws the tick from mAppletsList, so without this line the box would fall
    // back to its old state at the next refill.
    mAppletsList[row].insert(kEnabled, enabled ? 1 : 0);
    mAppletsDictionary.insert(kEnabled, enabled ? 1 : 0);
    appletInfoSettingsChanged(mAppletsDictionary);
}

void QVPProgramsController::setDevicePermission(int row, bool allowed)
{
    if (selectedRow() < 0)
        return;
    // Works on a copy of the nested list, because QVariant hands out values. The changed entry
    // therefore has to be put back into the list, and the list into mAppletsDictionary, before
    // anything is sent.
    QVariantList entries = permissionList(mAppletsDictionary);
    if (row < 0 || row >= entries.size())
        return;
    QVariantMap entry = entries[row].toMap();
    if (integerReading(entry.value(kDeviceState)) == kCannotDraw) {
        // The applet cannot draw on that device: the box stays as it was.
        entry.insert(kDeviceState, kCannotDraw);
        fillPermissionTable();
        return;
    }
    entry.insert(kDeviceState, allowed ? 1 : 0);
    entries[row] = entry;
    mAppletsDictionary.insert(kRunningOnList, entries);
    mClientDevPermissionChanged = true;
    appletInfoSettingsChanged(mAppletsDictionary);
}

void QVPProgramsController::appletInfoUpdatedFor(const QString& name, const QString& path)
{
    // Just the applet on display is refreshed; a notice about another one changes nothing here.
    // Both name and path must match, as two applets may share a name. The boxes are set by code,
    // which raises no clicked signal, so the notice is not echoed to Vistrel.
    const int row = selectedRow();
    if (!mObserver || row < 0 || selectedAppletName(row) != name || selectedAppletPath(row) != path)
        return;
    mAppletsDictionary = mObserver->appletInfoFor(name, path);
    updateAppletInfoInUI(mAppletsDictionary);
}
