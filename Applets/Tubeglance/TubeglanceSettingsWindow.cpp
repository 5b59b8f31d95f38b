/*
 * Builds the settings window and translates between the pop-up's item numbers and the filter
 * values. The constructor creates two tabs of controls and a row of buttons, but reads no stored
 * settings into them. Button clicks go to the controller, which receives the button's pointer and
 * so can tell which was pressed. Closing takes two paths: hideWindow raises m_hiding around
 * close(), and closeEvent uses that flag to tell it from a close by the user, which it reports as
 * Cancel.
 */
#include "Tubeglance/TubeglanceSettingsWindow.h"

#include "Tubeglance/MainController.h"
#include "Tubeglance/TubeglanceResources.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A missing key comes back as an empty string, so emptiness is the test for using the fallback. An
// entry that exists but is empty gets the fallback too.
QString text(const char* key, const char* fallback)
{
    const QString found = TubeglanceText(key);
    return found.isEmpty() ? QString::fromUtf8(fallback) : found;
}

// Indexed by pop-up item, so the order must match both itemForFilter and the order in which the
// constructor adds the items.
constexpr int kFilters[] = {1, 2, 4, 8};

// A field wide enough to show its example text whole, as a line edit
// measures itself.
void fitPlaceholder(QLineEdit* field)
{
    // The style works out the frame from this option, so it takes the field's state and frame
    // width before any size is asked for.
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QMargins margins = field->textMargins();
    constexpr int kLineEditMargins = 2 * 2 + 1; // the line edit's own margins and its cursor
    const QSize text(field->fontMetrics().horizontalAdvance(field->placeholderText()) + kLineEditMargins
                         + margins.left() + margins.right(),
                     field->fontMetrics().height());
    // The style adds its frame to the bare text size. As a minimum, the width still lets the
    // layout stretch the field.
    field->setMinimumWidth(field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field).width());
}

} // namespace

// Filter 4 gives item 2, and filterForItem(2) gives 4 again. An unlisted filter such as 3 gives
// item 3, which comes back as 8.
int TubeglanceSettingsWindow::itemForFilter(int filter)
{
    switch (filter) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 3;
    }
}

// The range check also covers -1, the index of a combo box with nothing selected, which becomes 8.
int TubeglanceSettingsWindow::filterForItem(int item)
{
    return item >= 0 && item < 4 ? kFilters[item] : 8;
}

TubeglanceSettingsWindow::TubeglanceSettingsWindow(MainController& controller)
    : m_controller(controller)
{
    setWindowTitle(text("SETTINGS_TITLE", "Tubeglance"));
    tabView = new QTabWidget(this);

    // Made without a parent; addTab later hands the page to the tab widget, and the form layout
    // makes the controls children of the page.
    auto* videos = new QWidget;
    buttonLoadMultipleThumbs = new QCheckBox(text("LOAD_MULTIPLE_THUMBS", "Show two thumbnails per video in turn"));
    buttonBlendSmoothThumbs = new QCheckBox(text("BLEND_SMOOTH_THUMBS", "Fade between the thumbnails"));
    popupFeedSelector = new QComboBox;
    // Added in the order of kFilters, since the item's position is what stands for the filter.
    for (const char* key : {"FEED_FILTER_TODAY", "FEED_FILTER_THISWEEK", "FEED_FILTER_THISMONTH", "FEED_FILTER_ALLTIME"})
        popupFeedSelector->addItem(TubeglanceText(key));
    sliderCacheThumbs = new QSlider(Qt::Horizontal);
    // The slider clamps to this range, so setting 2000 leaves it at 1024.
    sliderCacheThumbs->setRange(0, 1024);
    textfieldCacheThumbsValue = new QLineEdit;
    textfieldCacheThumbsValue->setReadOnly(true);
    textfieldCacheThumbsValue->setMaximumWidth(60);
    QObject::connect(sliderCacheThumbs, &QSlider::valueChanged, textfieldCacheThumbsValue,
                     [this](int value) { textfieldCacheThumbsValue->setText(QString::number(value)); });
    buttonPlayClipboardURLs = new QCheckBox(text("PLAY_CLIPBOARD_URLS", "Play video addresses copied to the clipboard"));
    auto* cache = new QHBoxLayout;
    cache->addWidget(sliderCacheThumbs);
    cache->addWidget(textfieldCacheThumbsValue);
    auto* videoForm = new QFormLayout(videos);
    videoForm->addRow(buttonLoadMultipleThumbs);
    videoForm->addRow(buttonBlendSmoothThumbs);
    videoForm->addRow(text("THUMB_CACHE", "Thumbnail cache:"), cache);
    videoForm->addRow(text("FEED_FILTER", "Standard feeds of:"), popupFeedSelector);
    videoForm->addRow(buttonPlayClipboardURLs);
    tabView->addTab(videos, text("TAB_VIDEOS", "Videos"));

    auto* service = new QWidget;
    fieldDataHost = new QLineEdit;
    fieldWebHost = new QLineEdit;
    fieldMediaAddress = new QLineEdit;
    fieldMediaAddress->setPlaceholderText(QStringLiteral("https://media.example.org/videos/%@.webm"));
    // Must follow setPlaceholderText, because the width is measured from the placeholder.
    fitPlaceholder(fieldMediaAddress);
    fieldDeveloperKey = new QLineEdit;
    // Masks only what is displayed; text() still returns the key as typed.
    fieldDeveloperKey->setEchoMode(QLineEdit::Password);
    fieldClientIdentifier = new QLineEdit;
    auto* serviceForm = new QFormLayout(service);
    serviceForm->addRow(text("DATA_HOST", "Feeds from:"), fieldDataHost);
    serviceForm->addRow(text("WEB_HOST", "Watch pages at:"), fieldWebHost);
    serviceForm->addRow(text("MEDIA_ADDRESS", "Video files at:"), fieldMediaAddress);
    serviceForm->addRow(text("DEVELOPER_KEY", "Developer key:"), fieldDeveloperKey);
    serviceForm->addRow(text("CLIENT_ID", "Client identifier:"), fieldClientIdentifier);
    tabView->addTab(service, text("TAB_SERVICE", "Video service"));

    buttonCancel = new QPushButton(text("CANCEL", "Cancel"));
    buttonApply = new QPushButton(text("APPLY", "Apply"));
    buttonOK = new QPushButton(text("OK", "OK"));
    buttonOK->setDefault(true);
    // The lambda captures the pointer by value, as the loop variable is gone by the time a click
    // arrives.
    for (QPushButton* button : {buttonOK, buttonApply, buttonCancel})
        QObject::connect(button, &QPushButton::clicked, this, [this, button] { m_controller.buttonAction(button); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(buttonCancel);
    buttons->addWidget(buttonApply);
    buttons->addWidget(buttonOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabView);
    layout->addLayout(buttons);
}

void TubeglanceSettingsWindow::hideWindow()
{
    // close() delivers closeEvent before it returns, so the flag needs to be up only for the
    // length of this call.
    m_hiding = true;
    close();
    m_hiding = false;
}

void TubeglanceSettingsWindow::closeEvent(QCloseEvent* event)
{
    // Without this test, hiding the window from code would also be reported to the controller as
    // Cancel.
    if (!m_hiding)
        m_controller.buttonAction(buttonCancel);
    event->accept();
}
