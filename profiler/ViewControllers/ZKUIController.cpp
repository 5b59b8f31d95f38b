/*
 * Builds a device model's picture and key controls from two property lists, one for places and one
 * for image names. forLayout picks the class and reads the image names, loadLayout makes the view
 * with its tagged controls, and loadLayoutForSelectedDevice then finds the controls by tag and
 * gives them their images, so the calls must come in that order. The steps share the view through
 * a guarded pointer, which turns null if a parent widget deletes the view first. A table holds the
 * plain differences between models; Zephyr and Cobalt override methods for the rest.
 */
#include "ViewControllers/ZKUIController.h"

#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKCobaltColorController.h"
#include "ViewControllers/ZKCustomizedBtn.h"
#include "ViewControllers/ZKImages.h"
#include "ViewControllers/ZKMainWindowController.h"
#include "ViewControllers/ZKPKeysLabel.h"

#include "platform/PropertyList.h"

#include <QColorDialog>
#include <QDebug>
#include <QPaintEvent>
#include <QPainter>

#include <array>
#include <iterator>
#include <optional>

namespace {

// Layouts larger than this are refused as malformed.
constexpr int kLargestLayout = 4096;
// P-key tags thus run from 1001 to 1029 and end just below the profiles-to-go button's 1030.
constexpr int kMostPKeys = 29;

// The order matters: the constructors below pick their entry by index, and the same index is the
// layout number in forLayout.
const std::array<ZKLayoutFacts, 6> kLayouts{{
    {"Thistle", 18, {53, 387}, false, true, {}, false},
    {"Juniper", 6, {53, 387}, false, true, {}, false},
    {"Zephyr", 29, {192, 465}, true, false, {35, 6, 45, 17}, false},
    {"Marlin", 12, {324, 415}, true, true, {35, 10, 45, 15}, true},
    {"Onyx", 18, {259, 423}, true, true, {40, 10, 40, 14}, true},
    {"Cobalt", 12, {324, 415}, true, true, {35, 10, 45, 15}, false},
}};

void warnAboutLayout(const QString& path, const QString& why)
{
    qWarning().noquote() << "The key layout" << path << "cannot be used:" << why;
}

std::optional<int> readLength(const QVariant& value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // A string such as "12" would convert as well, so strings are refused by type. The upper bound
    // also keeps the cast to int in range.
    if (!ok || value.typeId() == QMetaType::QString || number < 0 || number > kLargestLayout)
        return std::nullopt;
    return static_cast<int>(number);
}

// [x, y, width, height], inside a view of that size.
std::optional<QRect> readRect(const QVariant& value, const QSize& view)
{
    const QVariantList numbers = value.toList();
    if (value.typeId() != QMetaType::QVariantList || numbers.size() != 4)
        return std::nullopt;
    std::array<int, 4> parts{};
    for (int i = 0; i < 4; ++i) {
        const std::optional<int> part = readLength(numbers[i]);
        if (!part)
            return std::nullopt;
        parts[i] = *part;
    }
    const QRect rect(parts[0], parts[1], parts[2], parts[3]);
    // A rectangle may touch the view's edge but not cross it: in a view 800 wide, x 700 with width
    // 100 fits and x 701 does not. A zero width or height counts as empty and is refused.
    if (rect.isEmpty() || !QRect(QPoint(), view).contains(rect))
        return std::nullopt;
    return rect;
}

enum class ControlKind { PKey, ProfilesToGo, MKey, Caption, None };

ControlKind kindOfTag(int tag)
{
    if (tag >= ZKUIController::kFirstPKeyTag && tag < ZKUIController::kFirstPKeyTag + kMostPKeys)
        return ControlKind::PKey;
    if (tag == ZKUIController::kProfilesToGoTag)
        return ControlKind::ProfilesToGo;
    if (tag >= ZKUIController::kFirstMKeyTag && tag < ZKUIController::kFirstMKeyTag + ZKUIController::kMKeyCount)
        return ControlKind::MKey;
    if (tag >= ZKUIController::kFirstCaptionTag && tag < ZKUIController::kFirstCaptionTag + kMostPKeys)
        return ControlKind::Caption;
    return ControlKind::None;
}

// Tab order follows the keys: P-keys, M-keys, then the profiles-to-go
// button; captions take no focus.
int focusRank(int tag)
{
    // Ranks of different kinds do not overlap: P-keys give 1001 to 1029, M-keys 8001 to 8003, the
    // button 9000 and captions 12001 to 12029. loadLayout keys a map by rank, where two tags of
    // equal rank would count as one.
    switch (kindOfTag(tag)) {
    case ControlKind::PKey:
        return tag;
    case ControlKind::MKey:
        return 5000 + tag;
    case ControlKind::ProfilesToGo:
        return 9000;
    default:
        return 10000 + tag;
    }
}

// Gives the layout classes factories of one signature, so that forLayout can keep them in a table.
template <class Layout>
std::unique_ptr<ZKUIController> makeController()
{
    return std::make_unique<Layout>();
}

} // namespace

ZKLayoutView::ZKLayoutView(QWidget* parent) : QWidget(parent) {}

QWidget* ZKLayoutView::viewWithTag(int tag) const
{
    const auto found = mTagged.find(tag);
    return found == mTagged.end() ? nullptr : found->second.data();
}

void ZKLayoutView::addTagged(int tag, QWidget* control)
{
    mTagged[tag] = control;
}

void ZKLayoutView::setPicture(ZKCompressedPicture picture)
{
    mPicture = std::move(picture);
    update();
}

void ZKLayoutView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    mPicture.draw(painter, QPoint(0, 0), event->rect());
}

std::unique_ptr<ZKUIController> ZKUIController::forLayout(int layoutNumber)
{
    using Factory = std::unique_ptr<ZKUIController> (*)();
    static constexpr Factory kFactories[] = {
        &makeController<ZKUIControllerThistle>, &makeController<ZKUIControllerJuniper>,
        &makeController<ZKUIControllerZephyr>,  &makeController<ZKUIControllerMarlin>,
        &makeController<ZKUIControllerOnyx>,    &makeController<ZKUIControllerCobalt>,
    };
    if (layoutNumber < 0 || layoutNumber >= static_cast<int>(std::size(kFactories)))
        return nullptr;
    std::unique_ptr<ZKUIController> controller = kFactories[layoutNumber]();
    // init asks the virtual imageFileName, so it has to run after construction; called from the
    // base constructor it would get the base's empty name and read nothing.
    controller->init();
    return controller;
}

ZKUIController::~ZKUIController()
{
    // If a parent widget has already deleted the view, the pointer is null and this does nothing.
    delete mZKUILayout.data();
}

void ZKUIController::init()
{
    // Cleared first, so a failed read leaves no images from an earlier list; imageOfTag then
    // answers with empty names.
    mPKeyImages.clear();
    if (imageFileName().isEmpty())
        return;
    const QString path = ZKLayoutFolder() + QLatin1Char('/') + imageFileName();
    platform::PropertyListError error;
    const std::optional<QVariant> list = platform::PropertyList::readFile(path, &error);
    if (!list || list->typeId() != QMetaType::QVariantMap) {
        warnAboutLayout(path, list ? QStringLiteral("not a dictionary") : error.toString());
        return;
    }
    mPKeyImages = list->toMap();
}

bool ZKUIController::loadLayout()
{
    // The old view takes its controls with it, so pointers got from currentLayout or viewWithTag
    // before this call must be fetched again.
    delete mZKUILayout.data();
    // Made before the file is read, so that after a failure below currentLayout still gives a
    // view, though one without controls.
    mZKUILayout = new ZKLayoutView;
    if (nibName().isEmpty())
        return false;
    const QString path = ZKLayoutFolder() + QLatin1Char('/') + nibName() + QStringLiteral(".view.plist");
    platform::PropertyListError error;
    const std::optional<QVariant> file = platform::PropertyList::readFile(path, &error);
    if (!file || file->typeId() != QMetaType::QVariantMap) {
        warnAboutLayout(path, file ? QStringLiteral("not a dictionary") : error.toString());
        return false;
    }
    const QVariantMap layout = file->toMap();
    const QVariantList size = layout.value(QStringLiteral("size")).toList();
    const std::optional<int> width = size.size() == 2 ? readLength(size[0]) : std::nullopt;
    const std::optional<int> height = size.size() == 2 ? readLength(size[1]) : std::nullopt;
    // readLength accepts 0, which is fine for a position but not for the size of the view, hence
    // the extra test.
    if (!width || !height || *width == 0 || *height == 0) {
        warnAboutLayout(path, QStringLiteral("no size"));
        return false;
    }
    const QSize viewSize(*width, *height);

    // Every place is checked before any control is made.
    std::map<int, QRect, bool (*)(int, int)> places([](int a, int b) { return focusRank(a) < focusRank(b); });
    for (const char* group : {"controls", "captions"}) {
        const QVariantMap tags = layout.value(QLatin1String(group)).toMap();
        for (auto entry = tags.cbegin(); entry != tags.cend(); ++entry) {
            bool numeric = false;
            const int tag = entry.key().toInt(&numeric);
            const std::optional<QRect> rect = readRect(entry.value(), viewSize);
            // A tag must stand in the group of its kind: 2001 under "controls" is refused, and so
            // is 1001 under "captions". One bad entry rejects the whole layout, and since no
            // control exists yet, the view stays empty.
            const bool isCaption = kindOfTag(tag) == ControlKind::Caption;
            if (!numeric || kindOfTag(tag) == ControlKind::None || isCaption != (qstrcmp(group, "captions") == 0)
                || !rect) {
                warnAboutLayout(path, QStringLiteral("the place of %1 is not usable").arg(entry.key()));
                return false;
            }
            places.emplace(tag, *rect);
        }
    }

    ZKLayoutView* view = mZKUILayout;
    view->setFixedSize(viewSize);
    view->setPicture(ZKCompressedPictureNamed(layout.value(QStringLiteral("picture")).toString()));
    // The map yields tags by focusRank. Qt appends each new widget to the focus chain, so the
    // order of creation becomes the tab order; it also means that P-keys are already tagged when
    // the captions look them up.
    for (const auto& [tag, rect] : places) {
        QWidget* control = nullptr;
        switch (kindOfTag(tag)) {
        case ControlKind::PKey:
            control = new ZKCustomizedBtn(tag, view);
            control->setAccessibleName(QStringLiteral("P%1").arg(tag - kFirstPKeyTag + 1));
            break;
        case ControlKind::ProfilesToGo:
            control = new ZKCustomizedBtn(tag, view);
            control->setAccessibleName(QStringLiteral("Profiles to Go"));
            break;
        case ControlKind::MKey:
            control = new ZKMKeysButton(tag, view);
            control->setAccessibleName(QStringLiteral("M%1").arg(tag - kFirstMKeyTag + 1));
            break;
        case ControlKind::Caption: {
            auto* caption = new ZKPKeysLabel(tag, view);
            caption->setShowsBackground(showsBackground());
            // A caption belongs to the P-key 1000 below it: 2005 goes with 1005. The lookup gives
            // null if the layout has no such key.
            caption->setKey(view->viewWithTag(tag - kFirstCaptionTag + kFirstPKeyTag));
            control = caption;
            break;
        }
        // The checks above let no such tag into the map, which is why control is used below
        // without a null test.
        case ControlKind::None:
            break;
        }
        control->setGeometry(rect);
        view->addTagged(tag, control);
    }
    return true;
}

// Needs the image list from init and the view from loadLayout; without a view each step returns at
// once. The base steps leave out the profiles-to-go button, whose images come from the overrides
// in the derived classes.
void ZKUIController::loadLayoutForSelectedDevice()
{
    onInitializeLayout();
    initializePKeyImages();
    initializeMKeyImages();
}

QPoint ZKUIController::comboboxPosition() const
{
    const QPoint origin = profileControlOrigin();
    const int height = mZKUILayout ? mZKUILayout->height() : 0;
    // Turns a bottom-left origin counted upwards into a top-left one counted downwards. For
    // Thistle's origin (53, 387) in a view 500 high, y becomes 500 - 387 - 26 = 87.
    return {origin.x(), height - origin.y() - kProfileControlHeight};
}

int ZKUIController::invokeColorPanel(ZKMainWindowController* mainWindow, QColorDialog* colorPanel, const QColor& color)
{
    if (!colorPanel)
        return 0;
    colorPanel->setOption(QColorDialog::DontUseNativeDialog);
    // Set before the signal is connected, so the starting colour is not reported to the main
    // window as a choice.
    colorPanel->setCurrentColor(color);
    const QMetaObject::Connection reports = QObject::connect(
        colorPanel, &QColorDialog::currentColorChanged, colorPanel, [mainWindow](const QColor& chosen) {
            if (mainWindow)
                mainWindow->changeColor(chosen);
        });
    const QMetaObject::Connection ends =
        QObject::connect(colorPanel, &QDialog::finished, colorPanel, [](int code) { StopModalSession(code); });
    colorPanel->raise();
    const int code = StartModalSessionForWindow(colorPanel);
    // The dialog belongs to the caller and outlives this call. Left connected, it would report
    // each colour twice the next time.
    QObject::disconnect(reports);
    QObject::disconnect(ends);
    colorPanel->hide();
    return code;
}

void ZKUIController::onInitializeLayout()
{
    if (!mZKUILayout)
        return;
    const QList<QWidget*> subviews = mZKUILayout->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Raising from last to first reverses the stacking: A, B, C becomes C, B, A, with the
    // first-made control on top. A second call would turn the order round again, so it belongs
    // once after each loadLayout.
    for (auto subview = subviews.crbegin(); subview != subviews.crend(); ++subview)
        (*subview)->raise();
}

QString ZKUIController::imageOfTag(int tag, int entry) const
{
    // The list is keyed by the tag in decimal text and holds image names by position. A missing
    // tag or position falls through as an empty value, so callers need no check.
    return mPKeyImages.value(QString::number(tag)).toList().value(entry).toString();
}

void ZKUIController::initializePKeyImages()
{
    if (!mZKUILayout)
        return;
    for (int tag = kFirstPKeyTag; tag <= kFirstPKeyTag + noOfPKeys(); ++tag) {
        // A tag without a button gives null here and is passed over.
        if (auto* key = dynamic_cast<ZKCustomizedBtn*>(mZKUILayout->viewWithTag(tag)))
            key->setImage(ZKKeyImage::named(imageOfTag(tag, 0)), ZKKeyImage::named(imageOfTag(tag, 1)),
                          ZKKeyImage::named(imageOfTag(tag, 2)), {});
    }
}

void ZKUIController::initializeMKeyImages()
{
    if (!mZKUILayout)
        return;
    for (int tag = kFirstMKeyTag; tag < kFirstMKeyTag + kMKeyCount; ++tag) {
        if (auto* key = dynamic_cast<ZKMKeysButton*>(mZKUILayout->viewWithTag(tag))) {
            key->setImage(ZKKeyImage::named(imageOfTag(tag, 0)), ZKKeyImage::named(imageOfTag(tag, 1)),
                          ZKKeyImage::named(imageOfTag(tag, 2)), ZKKeyImage::named(imageOfTag(tag, 3)));
            // Models without M-key colours, such as Thistle, pass false and an empty region.
            key->showColor(hasMKeyColor(), colorRect());
        }
    }
}

void ZKUIController::initializeGameSettingsButtonImages()
{
    if (!mZKUILayout)
        return;
    if (auto* button = dynamic_cast<ZKCustomizedBtn*>(mZKUILayout->viewWithTag(kProfilesToGoTag)))
        button->setImage(ZKKeyImage::named(imageOfTag(kProfilesToGoTag, 0)),
                         ZKKeyImage::named(imageOfTag(kProfilesToGoTag, 1)),
                         ZKKeyImage::named(imageOfTag(kProfilesToGoTag, 2)), {});
}

QString ZKUIControllerFromFacts::nibName() const
{
    // For Thistle this gives ZKUILayoutThistle; loadLayout adds .view.plist for the places, and
    // imageFileName adds .plist for the images.
    return QStringLiteral("ZKUILayout") + QLatin1String(mFacts.name);
}

QString ZKUIControllerFromFacts::imageFileName() const
{
    return nibName() + QStringLiteral(".plist");
}

void ZKUIControllerFromFacts::loadLayoutForSelectedDevice()
{
    // Set for Marlin and Onyx. Zephyr has the flag off because its own P-key step sets the
    // button's images.
    if (mFacts.profilesToGoFirst)
        initializeGameSettingsButtonImages();
    ZKUIController::loadLayoutForSelectedDevice();
}

// The base class keeps a reference to the entry, not a copy, so the table must outlive the
// controllers.
ZKUIControllerThistle::ZKUIControllerThistle() : ZKUIControllerFromFacts(kLayouts[0]) {}
ZKUIControllerJuniper::ZKUIControllerJuniper() : ZKUIControllerFromFacts(kLayouts[1]) {}
ZKUIControllerZephyr::ZKUIControllerZephyr() : ZKUIControllerFromFacts(kLayouts[2]) {}
ZKUIControllerMarlin::ZKUIControllerMarlin() : ZKUIControllerFromFacts(kLayouts[3]) {}
ZKUIControllerOnyx::ZKUIControllerOnyx() : ZKUIControllerFromFacts(kLayouts[4]) {}
ZKUIControllerCobalt::ZKUIControllerCobalt() : ZKUIControllerFromFacts(kLayouts[5]) {}

void ZKUIControllerZephyr::initializePKeyImages()
{
    if (!mZKUILayout)
        return;
    // The picture shows the keys at rest: they have no normal image.
    for (int tag = kFirstPKeyTag; tag <= kFirstPKeyTag + noOfPKeys(); ++tag) {
        // Entries sit one place earlier than in the base class: entry 0 is the second image here,
        // and entry 1 the third.
        if (auto* key = dynamic_cast<ZKCustomizedBtn*>(mZKUILayout->viewWithTag(tag)))
            key->setImage({}, ZKKeyImage::named(imageOfTag(tag, 0)), ZKKeyImage::named(imageOfTag(tag, 1)), {});
    }
    // Must follow the loop: with 29 P-keys its last tag is 1030, the button itself, and this call
    // gives the button its full set of images again, the normal one included.
    initializeGameSettingsButtonImages();
}

QColor ZKUIControllerCobalt::GetDeviceColor(const QColor& color) const
{
    // An invalid colour is handed back as it is, since rebuilding it from its parts would make it
    // a valid one.
    if (!color.isValid())
        return color;
    const QColor rgb = color.toRgb();
    // Drops green and keeps the rest: (200, 120, 40) becomes (200, 0, 40) with the same alpha.
    return QColor::fromRgbF(rgb.redF(), 0.0f, rgb.blueF(), rgb.alphaF());
}

int ZKUIControllerCobalt::invokeColorPanel(ZKMainWindowController* mainWindow, QColorDialog*, const QColor&)
{
    // Runs its own chooser in place of the caller's dialog, so a null dialog does not end the call
    // as it does in the base class, and the starting colour is not used.
    ZKCobaltColorController chooser;
    const QWidget* main = mainWindow ? mainWindow->attachedWindow() : nullptr;
    if (main) {
        // Centred on the main window, the top edges level.
        const QRect frame = main->geometry();
        // A main window at x 100 and 800 wide puts a chooser 300 wide at 100 + 400 - 150 = 350.
        // Without a main window the chooser is not moved.
        chooser.setGeometry(frame.x() + frame.width() / 2 - chooser.width() / 2, frame.y(), chooser.width(),
                            chooser.height());
    }
    chooser.setMainWindow(mainWindow);
    const int code = StartModalSessionForWindow(&chooser);
    chooser.hide();
    return code;
}
