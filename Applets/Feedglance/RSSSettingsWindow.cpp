/*
 * Builds the settings window with its feed sheet and its removal question, and edits the
 * controller's feed list in place. A button opens a sheet and returns at once; when the sheet
 * finishes, its handler changes the list and calls reloadTable(), which copies the addresses into
 * the table again. The selected row is the only link between table and list, so both must keep the
 * same order. Selecting a row also fills the hidden feed sheet ahead of time. The list is saved
 * and handed to the LCD dialog in closeAndApply() alone.
 */
#include "RSSSettingsWindow.h"

#include "RSSGuiController.h"
#include "RSSScreens.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kAddressKey = QStringLiteral("url");
const QString kNicknameKey = QStringLiteral("nick");
// Seconds, so one hour; the spin box clamps to it, and setInterval(4000) leaves 3600.
constexpr int kLongestStep = 3600;

// An empty result from the table gives way to the fallback, which is read as UTF-8 because some
// fallbacks hold an ellipsis character.
QString text(const char* key, const char* fallback)
{
    const QString found = FeedglanceText(key);
    return found.isEmpty() ? QString::fromUtf8(fallback) : found;
}

} // namespace

// The controller is kept by reference and must outlive the window. The table starts without rows
// until reloadTable() is called. Nothing here reacts to the interval or the logo box; their values
// wait to be read through interval() and showFeedIcon().
RSSSettingsWindow::RSSSettingsWindow(RSSGuiController& controller) : m_controller(controller)
{
    setWindowTitle(text("Settings_Title", "Feedglance"));
    tableViewFeeds = new QTableWidget(0, 1, this);
    tableViewFeeds->setHorizontalHeaderLabels({text("Feed_Column", "Feed")});
    tableViewFeeds->horizontalHeader()->setStretchLastSection(true);
    tableViewFeeds->verticalHeader()->hide();
    tableViewFeeds->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableViewFeeds->setSelectionMode(QAbstractItemView::SingleSelection);
    // The cells are copies of the addresses, so text typed into one would never reach the
    // controller's list.
    tableViewFeeds->setEditTriggers(QAbstractItemView::NoEditTriggers);

    buttonSubscribeFeed = new QPushButton(text("Subscribe_Button", "Subscribe…"), this);
    buttonEditFeed = new QPushButton(text("Edit_Button", "Edit…"), this);
    buttonRemoveFeed = new QPushButton(text("Remove_Button", "Remove"), this);
    buttonClose = new QPushButton(text("Close_Button", "Close"), this);
    checkboxDisplayRSSIcon = new QCheckBox(text("Show_Feed_Icon", "Show the feed's own logo on the colour LCD"), this);
    stepperInterval = new QSpinBox(this);
    stepperInterval->setRange(0, kLongestStep);
    stepperInterval->setSuffix(QStringLiteral(" ") + text("Seconds_Suffix", "s"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(buttonSubscribeFeed);
    buttons->addWidget(buttonEditFeed);
    buttons->addWidget(buttonRemoveFeed);
    buttons->addStretch();
    auto* interval = new QFormLayout;
    interval->addRow(text("Interval_Label", "Next item after:"), stepperInterval);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(buttonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableViewFeeds);
    layout->addLayout(buttons);
    layout->addWidget(checkboxDisplayRSSIcon);
    layout->addLayout(interval);
    layout->addLayout(closeRow);
    resize(460, 340);

    connect(buttonSubscribeFeed, &QPushButton::clicked, this, &RSSSettingsWindow::subscribeFeed);
    connect(buttonEditFeed, &QPushButton::clicked, this, &RSSSettingsWindow::editFeed);
    connect(buttonRemoveFeed, &QPushButton::clicked, this, &RSSSettingsWindow::removeFeed);
    connect(buttonClose, &QPushButton::clicked, this, &RSSSettingsWindow::closeAndApply);
    connect(tableViewFeeds, &QTableWidget::itemSelectionChanged, this, &RSSSettingsWindow::selectionChanged);

    // selectionChanged() writes into this sheet's fields, so they must exist before a row can be
    // selected; the table is still empty here.
    buildFeedSheet();
    buildWarningSheet();
}

void RSSSettingsWindow::buildFeedSheet()
{
    panelRSSFeed = new QDialog(this);
    panelRSSFeed->setWindowModality(Qt::WindowModal);
    textFieldFeedURL = new QLineEdit(panelRSSFeed);
    textFieldFeedURL->setPlaceholderText(QStringLiteral("https://"));
    checkboxAssignNickname = new QCheckBox(text("Assign_Nickname", "Nickname:"), panelRSSFeed);
    textFieldFeedNickname = new QLineEdit(panelRSSFeed);
    buttonOK = new QPushButton(text("OK", "OK"), panelRSSFeed);
    buttonCancel = new QPushButton(text("Cancel", "Cancel"), panelRSSFeed);
    buttonOK->setDefault(true);

    labelAddressError = new QLabel(panelRSSFeed);
    labelAddressError->setWordWrap(true);
    labelAddressError->setStyleSheet(QStringLiteral("color: #c00000"));
    labelAddressError->hide();
    auto* address = new QVBoxLayout;
    address->addWidget(textFieldFeedURL);
    address->addWidget(labelAddressError);
    auto* form = new QFormLayout;
    form->addRow(text("Feed_Address", "Address:"), address);
    form->addRow(checkboxAssignNickname, textFieldFeedNickname);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(buttonCancel);
    row->addWidget(buttonOK);
    auto* layout = new QVBoxLayout(panelRSSFeed);
    layout->addLayout(form);
    layout->addLayout(row);
    panelRSSFeed->resize(420, panelRSSFeed->sizeHint().height());

    connect(buttonOK, &QPushButton::clicked, this, &RSSSettingsWindow::acceptFeedSheet);
    connect(buttonCancel, &QPushButton::clicked, panelRSSFeed, &QDialog::reject);
    // Escape and the sheet's own close button also end in finished, with the rejected result, so
    // they count as Cancel. The context is read when the sheet ends, not when this connection is
    // made.
    connect(panelRSSFeed, &QDialog::finished, this,
            [this](int result) { feedSheetDidEnd(m_sheetContext, result == QDialog::Accepted ? 1 : 0); });
    connect(checkboxAssignNickname, &QCheckBox::toggled, this, &RSSSettingsWindow::nicknameToggled);
    connect(textFieldFeedURL, &QLineEdit::textChanged, this, &RSSSettingsWindow::addressChanged);
}

void RSSSettingsWindow::buildWarningSheet()
{
    panelWarningDialog = new QDialog(this);
    panelWarningDialog->setWindowModality(Qt::WindowModal);
    auto* question = new QLabel(text("Remove_Feed_Question", "Remove the selected feed?"), panelWarningDialog);
    buttonWarningYES = new QPushButton(text("Yes", "Yes"), panelWarningDialog);
    buttonWarningNO = new QPushButton(text("No", "No"), panelWarningDialog);
    // Pressing Enter on the question therefore keeps the feed.
    buttonWarningNO->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(buttonWarningNO);
    row->addWidget(buttonWarningYES);
    auto* layout = new QVBoxLayout(panelWarningDialog);
    layout->addWidget(question);
    layout->addLayout(row);
    connect(buttonWarningYES, &QPushButton::clicked, panelWarningDialog, &QDialog::accept);
    connect(buttonWarningNO, &QPushButton::clicked, panelWarningDialog, &QDialog::reject);
    connect(panelWarningDialog, &QDialog::finished, this,
            [this](int result) { warningSheetDidEnd(result == QDialog::Accepted ? 1 : 0); });
}

int RSSSettingsWindow::interval() const
{
    return stepperInterval->value();
}

void RSSSettingsWindow::setInterval(int seconds)
{
    stepperInterval->setValue(seconds);
}

bool RSSSettingsWindow::showFeedIcon() const
{
    return checkboxDisplayRSSIcon->isChecked();
}

void RSSSettingsWindow::setShowFeedIcon(bool show)
{
    checkboxDisplayRSSIcon->setChecked(show);
}

// Rebuilds the rows from the controller's list and selects the same row number again, not the same
// feed. With row 2 selected and only two feeds left, nothing is selected again. The table's
// signals are blocked meanwhile, so selectionChanged() doesn't run and the feed sheet's fields
// keep their text.
void RSSSettingsWindow::reloadTable()
{
    const QVariantList& feeds = m_controller.arrayFeeds();
    const QSignalBlocker quiet(tableViewFeeds);
    // Read before the row count changes, because rows cut from the end take their selection with
    // them.
    const int selected = selectedRow();
    tableViewFeeds->setRowCount(static_cast<int>(feeds.size()));
    for (int row = 0; row < feeds.size(); ++row)
        tableViewFeeds->setItem(row, 0, new QTableWidgetItem(feeds.at(row).toMap().value(kAddressKey).toString()));
    if (selected >= 0 && selected < feeds.size())
        tableViewFeeds->selectRow(selected);
}

void RSSSettingsWindow::resetNicknameControls()
{
    checkboxAssignNickname->setEnabled(false);
    checkboxAssignNickname->setChecked(false);
    // Unticking a box that is already unticked emits no signal, so the field is cleared and
    // disabled by a direct call.
    nicknameToggled();
}

// Gives -1 without a selection, which callers must check before indexing the list. Single
// selection makes the first item sufficient.
int RSSSettingsWindow::selectedRow() const
{
    const QList<QTableWidgetItem*> items = tableViewFeeds->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

void RSSSettingsWindow::subscribeFeed()
{
    panelRSSFeed->setWindowTitle(text("Subscribe_New_RSS_Feed", "Subscribe to a feed"));
    resetNicknameControls();
    textFieldFeedURL->clear();
    m_sheetContext = SheetContext::NewFeed;
    // Clearing a field that is already empty doesn't trigger addressChanged(), so an old message
    // has to be hidden here.
    labelAddressError->hide();
    panelRSSFeed->open();
}

// No row is remembered here: feedSheetDidEnd() asks for the selected row when the sheet ends, and
// without one changes nothing.
void RSSSettingsWindow::editFeed()
{
    panelRSSFeed->setWindowTitle(text("Edit_RSS_URL", "Edit the feed"));
    m_sheetContext = SheetContext::EditFeed;
    labelAddressError->hide();
    panelRSSFeed->open();
}

// Only asks; the feed is removed in warningSheetDidEnd() after a Yes.
void RSSSettingsWindow::removeFeed()
{
    panelWarningDialog->open();
}

// Saving comes first, so a failed write leaves the LCD dialog with its previous feeds. Without a
// dialog the update is skipped and the window still closes.
void RSSSettingsWindow::closeAndApply()
{
    if (!m_controller.writePrefs(std::nullopt))
        return;
    if (AppletDialog* dialog = m_controller.dialog())
        dialog->updateFeeds(m_controller.arrayFeeds(), m_controller.showFeedIcon());
    close();
}

// Runs for the Close button and for the title bar alike, so the controller is told in both cases;
// saving is not done here.
void RSSSettingsWindow::closeEvent(QCloseEvent* event)
{
    m_controller.windowWillClose();
    event->accept();
}

QString RSSSettingsWindow::normalisedAddress(const QString& typed)
{
    const QString address = typed.trimmed();
    const qsizetype separator = address.indexOf(QLatin1String("://"));
    if (separator < 0)
        return QStringLiteral("http://") + address;
    const QString rest = address.mid(separator + 3);
    if (address.left(separator).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("https://") + rest;
    return QStringLiteral("http://") + rest;
}

bool RSSSettingsWindow::isFeedAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty()
           && std::none_of(address.cbegin(), address.cend(), [](QChar c) { return c.isSpace(); });
}

void RSSSettingsWindow::acceptFeedSheet()
{
    // An empty field ends the sheet as it always did, changing nothing.
    const QString typed = textFieldFeedURL->text().trimmed();
    // The check uses the same normalised form that feedSheetDidEnd() stores. On refusal the sheet
    // stays open with the typed text, and the next edit hides the message through
    // addressChanged().
    if (!typed.isEmpty() && !isFeedAddress(normalisedAddress(typed))) {
        labelAddressError->setText(text("Invalid_Address", "This is not a web address."));
        labelAddressError->show();
        textFieldFeedURL->setFocus();
        return;
    }
    // Emits finished, which leads to feedSheetDidEnd() with code 1.
    panelRSSFeed->accept();
}

void RSSSettingsWindow::feedSheetDidEnd(SheetContext context, int returnCode)
{
    panelRSSFeed->hide();
    // OK on an empty field arrives here with code 1 as well, so the text is tested again before
    // anything is stored.
    if (returnCode != 1 || textFieldFeedURL->text().trimmed().isEmpty())
        return;
    const QString address = normalisedAddress(textFieldFeedURL->text());
    const QString nickname = checkboxAssignNickname->isChecked() ? textFieldFeedNickname->text() : QString();
    QVariantList& feeds = m_controller.arrayFeeds();
    if (context == SheetContext::NewFeed) {
        feeds.append(RSSGuiController::feedWithURL(address, nickname));
    } else {
        const int row = selectedRow();
        if (row < 0 || row >= feeds.size())
            return;
        // The map is a copy: two entries are replaced, whatever else it holds is kept, and it must
        // be written back to the list to count.
        QVariantMap feed = feeds.at(row).toMap();
        feed[kAddressKey] = address;
        // Without a nickname an empty text replaces the old one, and selectionChanged() then shows
        // the box unticked.
        feed[kNicknameKey] = nickname.isNull() ? QString(QLatin1String("")) : nickname;
        feeds[row] = feed;
    }
    reloadTable();
}

void RSSSettingsWindow::warningSheetDidEnd(int returnCode)
{
    panelWarningDialog->hide();
    if (returnCode != 1)
        return;
    QVariantList& feeds = m_controller.arrayFeeds();
    const int row = selectedRow();
    if (row < 0 || row >= feeds.size())
        return;
    feeds.removeAt(row);
    textFieldFeedURL->clear();
    // Without this, reloadTable() would select the same row number again, which after removing row
    // 1 of three is the feed that used to be row 2.
    tableViewFeeds->clearSelection();
    reloadTable();
}

// Unticking discards the typed nickname; ticking again starts from an empty field.
void RSSSettingsWindow::nicknameToggled()
{
    if (checkboxAssignNickname->isChecked()) {
        textFieldFeedNickname->setEnabled(true);
    } else {
        textFieldFeedNickname->clear();
        textFieldFeedNickname->setEnabled(false);
    }
}

// Runs for typed and for programmatic changes of the address. A nickname is possible only beside
// an address, so emptying the field unticks the box and clears the name too.
void RSSSettingsWindow::addressChanged()
{
    labelAddressError->hide();
    if (!textFieldFeedURL->text().isEmpty()) {
        checkboxAssignNickname->setEnabled(true);
        return;
    }
    checkboxAssignNickname->setEnabled(false);
    checkboxAssignNickname->setChecked(false);
    nicknameToggled();
}

void RSSSettingsWindow::selectionChanged()
{
    const QVariantList& feeds = m_controller.arrayFeeds();
    const int row = selectedRow();
    if (row < 0 || row >= feeds.size())
        return;
    const QVariantMap feed = feeds.at(row).toMap();
    const QString nickname = feed.value(kNicknameKey).toString();
    // Keeps addressChanged() from running on this change; the nickname controls are set from the
    // feed's own entries below.
    const QSignalBlocker quiet(textFieldFeedURL);
    textFieldFeedURL->setText(feed.value(kAddressKey).toString());
    checkboxAssignNickname->setEnabled(true);
    checkboxAssignNickname->setChecked(!nickname.isEmpty());
    // Comes after the box is set, because a change to unticked runs nicknameToggled(), which
    // clears this field.
    textFieldFeedNickname->setText(nickname);
    textFieldFeedNickname->setEnabled(!nickname.isEmpty());
}
