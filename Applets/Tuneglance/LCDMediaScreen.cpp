/*
 * Shows what is playing on two pages of one LCD object, a monochrome and a colour one. Initialize
 * builds the pages and files each control's handle in mControls; the setters later change text,
 * position or visibility through those handles. The LCD object works on one chosen output at a
 * time, so a setter picks a page, makes its change and puts the earlier choice back. Initialize
 * has to come before the setters, which would otherwise have no controls to act on.
 */
#include "LCDMediaScreen.h"

#include "AppletEnvironment.h"
#include "LCDMVPageHeaderWrapper.h"
#include "LCDProgressBar.h"
#include "LCDStreamingText.h"
#include "LCDText.h"

#include <QHash>

namespace {

// Each picture is loaded once and kept for the life of the process, under its name. A null result
// is kept as well, so a failed load is not repeated. The table has no lock, so calls belong on one
// thread.
QImage picture(const QString& name)
{
    static QHash<QString, QImage> loaded;
    const auto found = loaded.constFind(name);
    if (found != loaded.constEnd())
        return *found;
    const QImage image = applet::AppletPicture(QStringLiteral("Tuneglance"), name);
    loaded.insert(name, image);
    return image;
}

// Gives null when the widget is of another class, which is why the callers test the result before
// use.
template <typename Widget>
Widget* widgetAs(EzWidgetHandle handle)
{
    return dynamic_cast<Widget*>(EzWidgetTable::Instance().Find(handle));
}

// How a text control is made and placed.
struct TextControl {
    QVObjectType kind;
    QVTextSize size;
    int alignment; // 0 left, 1 right, 2 centre
    int width;
    int lines;
    QPoint origin;
    QSize widgetSize; // kept as made when invalid
    int points;       // the page's default when 0
    bool white;
};

struct IconControl {
    const char* picture;
    QSize size;
    QPoint origin;
};

EzWidgetHandle addText(CEZLcdExt& ez, const TextControl& made, const QString& value = {})
{
    const EzWidgetHandle handle = ez.AddText(made.kind, made.size, made.alignment, made.width, made.lines, 700);
    ez.SetOrigin(handle, made.origin.x(), made.origin.y());
    // A generic lambda, so that the same steps serve both text classes without their needing these
    // setters in a common base.
    const auto style = [&](auto* text) {
        // A size written as {} is QSize's default of -1 by -1, which is not valid and leaves the
        // widget as made.
        if (made.widgetSize.isValid())
            text->SetSize(made.widgetSize.width(), made.widgetSize.height());
        if (made.points > 0)
            text->SetFontPointSize(made.points);
        if (made.white)
            text->SetFontColor(Qt::white);
    };
    // The kind asked for decides which class is found. With neither, the styling is skipped and
    // the text is still set.
    if (auto* text = widgetAs<CLCDText>(handle))
        style(text);
    else if (auto* ticker = widgetAs<CLCDStreamingText>(handle))
        style(ticker);
    ez.SetText(handle, value);
    return handle;
}

// A sign, hidden until the player controller shows it.
EzWidgetHandle addIcon(CEZLcdExt& ez, const IconControl& made)
{
    const EzWidgetHandle handle = ez.AddIcon(picture(QLatin1String(made.picture)), made.size.width(), made.size.height());
    ez.SetOrigin(handle, made.origin.x(), made.origin.y());
    ez.SetVisible(handle, false);
    return handle;
}

// A ticker keeps its text when handed a null one; an empty one clears it.
QString shown(const QString& text)
{
    // QString(0, QChar()) is empty but not null, whereas QString() would be null again and the
    // ticker would keep showing the last track's text.
    return text.isNull() ? QString(0, QChar()) : text;
}

} // namespace

CLCDMediaScreen::CLCDMediaScreen() : mEzLcd(std::make_unique<CEZLcdExt>()) {}

CLCDMediaScreen::~CLCDMediaScreen()
{
    // The header was made with a plain pointer to the LCD object, so it has to go first.
    mHeader.reset();
    mEzLcd.reset();
}

int CLCDMediaScreen::Initialize(const QString& appletName, bool quitWithVistrel)
{
    CLCDConnectionOptions options;
    options.iconName = QStringLiteral("Tuneglance.icns");
    mEzLcd->Initialize(appletName, kAppletBoth, true, true, nullptr, nullptr, std::move(options));
    mEzLcd->QuitAppletOnConnectionLoss(quitWithVistrel);
    // Both pages are built after the LCD object is initialised, and the applet's name becomes the
    // title on each. The result is 0 whether or not there is a colour page.
    BuildMonochromePage(appletName);
    BuildColorPage(appletName);
    return 0;
}

void CLCDMediaScreen::BuildMonochromePage(const QString& title)
{
    mEzLcd->ModifyMonochromePages();
    mEzLcd->ModifyControlsOnPage(0);
    mEzLcd->ShowPage(0);
    // The title covers the same area as the artist at y 0 and the song at y 13. All three start
    // visible but just the title has text; later the caller shows either the title or the other
    // two.
    mControls[kMonoTitle] = addText(*mEzLcd, {kEzStaticText, QV_TEXT_SIZE_2, 2, 160, 3, {0, 15}, {}, 11, false}, title);
    mControls[kMonoArtist] = addText(*mEzLcd, {kEzStreamingText, QV_TEXT_SIZE_2, 2, 160, 1, {0, 0}, {}, 0, false});
    mControls[kMonoSong] = addText(*mEzLcd, {kEzStreamingText, QV_TEXT_SIZE_2, 2, 160, 1, {0, 13}, {}, 0, false});
    mControls[kMonoElapsedTime] = addText(*mEzLcd, {kEzStaticText, QV_TEXT_SIZE_1, 0, 52, 1, {12, 27}, {52, 20}, 0, false});
    // Right-aligned in a box from x 98 to 148, so the total time ends where the bars end (12 +
    // 136).
    mControls[kMonoTotalTime] = addText(*mEzLcd, {kEzStaticText, QV_TEXT_SIZE_1, 1, 50, 1, {98, 27}, {}, 0, false});
    mControls[kMonoPresetText] = addText(*mEzLcd, {kEzStaticText, QV_TEXT_SIZE_1, 0, 5, 1, {102, 29}, {}, 0, false});
    mEzLcd->SetVisible(mControls[kMonoPresetText], false);

    // Several signs share a place: play and pause are both at (2, 29), the scan signs two pixels
    // to the left, and the low volume sign sits on the elapsed time. The caller has to hide one
    // before it shows the other.
    const std::pair<Control, IconControl> icons[] = {
        {kMonoMute, {"MuteIcon", {16, 16}, {75, 27}}},
        {kMonoLowVolume, {"LowVolumeIcon", {16, 16}, {12, 27}}},
        {kMonoHighVolume, {"HighVolumeIcon", {16, 16}, {135, 27}}},
        {kMonoRadio, {"RadioIcon", {16, 16}, {89, 27}}},
        {kMonoPlay, {"PlayIcon", {16, 16}, {2, 29}}},
        {kMonoPause, {"PauseIcon", {16, 16}, {2, 29}}},
        {kMonoScanForward, {"ScanForwardIcon", {16, 16}, {0, 29}}},
        {kMonoScanBackward, {"ScanBackwardIcon", {16, 16}, {0, 29}}},
    };
    for (const auto& [control, icon] : icons)
        mControls[control] = addIcon(*mEzLcd, icon);

    // Both bars lie at (12, 38) with the same size, so they are shown in turn and start hidden.
    // The second value is the top of the range: the volume runs from 0 to 100, the time from 0 to
    // kTimeBarRange.
    const std::pair<Control, std::pair<QVProgressBarType, int>> bars[] = {
        {kMonoTimeBar, {QV_PROGRESS_DOTTED, kTimeBarRange}},
        {kMonoVolumeBar, {QV_PROGRESS_FILLED, 100}},
    };
    for (const auto& [control, made] : bars) {
        mControls[control] = mEzLcd->AddProgressBar(made.first);
        mEzLcd->SetOrigin(mControls[control], 12, 38);
        if (auto* bar = widgetAs<CLCDProgressBar>(mControls[control]))
            bar->SetRange(0, made.second);
        mEzLcd->SetProgressBarSize(mControls[control], 136, 5);
        mEzLcd->SetProgressBarPosition(mControls[control], 0);
        mEzLcd->SetVisible(mControls[control], false);
    }
}

void CLCDMediaScreen::BuildColorPage(const QString& title)
{
    // Without a colour page no colour control and no header are made. The setters make the same
    // check before they touch a colour handle.
    if (!mEzLcd->ModifyColorPages())
        return;
    mEzLcd->ModifyControlsOnPage(0);
    mEzLcd->ShowPage(0);
    const EzWidgetHandle background = mEzLcd->AddBitmap(320, 240);
    mEzLcd->SetOrigin(background, 0, 0);
    mEzLcd->SetBitmap(background, picture(QStringLiteral("bkgnd_media.png")));
    mHeader = std::make_unique<LCDMVPageHeaderWrapper>(mEzLcd.get(), picture(QStringLiteral("header_teal.png")),
                                                       picture(QStringLiteral("icon_media.png")));
    mHeader->SetHeaderInfo(title);

    // As on the monochrome page, the title at y 118 lies across the artist (100 to 125) and the
    // song (130 to 150), so one or the other is shown.
    mControls[kColorTitle] = addText(*mEzLcd, {kEzStreamingText, QV_TEXT_SIZE_1, 2, 320, 1, {0, 118}, {}, 18, true}, title);
    mControls[kColorArtist] = addText(*mEzLcd, {kEzStreamingText, QV_TEXT_SIZE_1, 2, 320, 1, {0, 100}, {320, 25}, 16, true});
    mControls[kColorSong] = addText(*mEzLcd, {kEzStreamingText, QV_TEXT_SIZE_1, 2, 320, 1, {0, 130}, {320, 20}, 16, true});
    mControls[kColorElapsedTime] = addText(*mEzLcd, {kEzStaticText, QV_TEXT_SIZE_1, 0, 72, 1, {40, 182}, {}, 0, true});
    mControls[kColorTotalTime] = addText(*mEzLcd, {kEzStaticText, QV_TEXT_SIZE_1, 1, 72, 1, {216, 182}, {}, 0, true});

    // The volume signs overlap the times: the low one spans x 10 to 52 while the elapsed time
    // begins at 40, and the high one begins at 260, inside the total time's 216 to 288. Radio,
    // scan and preset have no counterpart here, so their setters touch the monochrome page alone.
    const std::pair<Control, IconControl> icons[] = {
        {kColorMute, {"icon_media_mute.png", {26, 24}, {150, 180}}},
        {kColorLowVolume, {"icon_volume_low.png", {42, 32}, {10, 175}}},
        {kColorHighVolume, {"icon_volume_hi.png", {42, 32}, {260, 175}}},
        {kColorPlay, {"icon_media_play.png", {25, 21}, {10, 180}}},
        {kColorPause, {"icon_media_pause.png", {25, 21}, {10, 180}}},
    };
    for (const auto& [control, icon] : icons)
        mControls[control] = addIcon(*mEzLcd, icon);

    const std::pair<Control, std::pair<QVProgressBarType, int>> bars[] = {
        {kColorTimeBar, {QV_PROGRESS_CURSOR, kTimeBarRange}},
        {kColorVolumeBar, {QV_PROGRESS_FILLED, 100}},
    };
    // Loaded once outside the loop, as both bars wear the same skin and differ in type and range.
    const QImage base = picture(QStringLiteral("volume_slider_base.png"));
    const QImage left = picture(QStringLiteral("volume_slider_left.png"));
    const QImage middle = picture(QStringLiteral("volume_slider_mid.png"));
    const QImage right = picture(QStringLiteral("volume_slider_right.png"));
    const QImage highlight = picture(QStringLiteral("volume_slider_hilite.png"));
    for (const auto& [control, made] : bars) {
        const EzWidgetHandle handle = mControls[control] = mEzLcd->AddSkinnedProgressBar(made.first);
        mEzLcd->SetSkinnedProgressBarBackground(handle, base, 302, 17);
        mEzLcd->SetProgressBarSize(handle, 300, 17);
        mEzLcd->SetSkinnedProgressBarThreePieceCursor(handle, left, 8, 17, middle, 8, 17, right, 8, 17);
        mEzLcd->SetSkinnedProgressBarHighlight(handle, highlight, 302, 17);
        // At x 10 and 300 wide, the bar leaves 10 pixels free on either side of the 320 pixel
        // page. Both bars take this same place.
        mEzLcd->SetOrigin(handle, 10, 210);
        mEzLcd->SetProgressBarPosition(handle, 0);
        if (auto* bar = widgetAs<CLCDProgressBar>(handle))
            bar->SetRange(0, made.second);
        mEzLcd->SetVisible(handle, false);
    }

    // From y 33 the 64 pixel square ends at 97, just above the artist line at 100. It has no
    // picture yet and stays hidden.
    mControls[kColorArtwork] = mEzLcd->AddBitmap(64, 64);
    mEzLcd->SetOrigin(mControls[kColorArtwork], 130, 33);
    mEzLcd->SetVisible(mControls[kColorArtwork], false);
}

void CLCDMediaScreen::Update()
{
    mEzLcd->Update(1);
}

void CLCDMediaScreen::SetScreenPriority(unsigned long priority)
{
    mEzLcd->SetScreenPriority(static_cast<uint32_t>(priority));
}

// Reads mSavedOutputMono, so it is right only after one of the two helpers below has stored the
// current choice.
void CLCDMediaScreen::RestoreOutput()
{
    if (mSavedOutputMono)
        mEzLcd->ModifyMonochromePages();
    else
        mEzLcd->ModifyColorPages();
}

// Runs the change once for each page that can be chosen, with true for the monochrome one, so a
// missing page is passed over. The choice is saved first because the Modify calls replace it.
// There is one saved value, so a change must not call another setter: the inner call would
// overwrite it and the outer one would restore the wrong output.
template <typename Change>
void CLCDMediaScreen::OnBothPages(Change change)
{
    mSavedOutputMono = mEzLcd->IsCurrentOutputMono();
    if (mEzLcd->ModifyMonochromePages())
        change(true);
    if (mEzLcd->ModifyColorPages())
        change(false);
    RestoreOutput();
}

// Like OnBothPages, but for a single page. The change takes no argument, since the caller already
// knows which page it is for.
template <typename Change>
void CLCDMediaScreen::OnOnePage(bool monochrome, Change change)
{
    mSavedOutputMono = mEzLcd->IsCurrentOutputMono();
    if (monochrome ? mEzLcd->ModifyMonochromePages() : mEzLcd->ModifyColorPages())
        change();
    RestoreOutput();
}

// Acts on whatever output is chosen at the moment, so it is called from inside a change given to
// one of the helpers, with controls of that page.
void CLCDMediaScreen::SetVisible(std::initializer_list<Control> controls, bool visible)
{
    for (const Control control : controls)
        mEzLcd->SetVisible(mControls[control], visible);
}

void CLCDMediaScreen::SetTitleNameVisible(bool visible)
{
    OnBothPages([&](bool mono) { SetVisible({mono ? kMonoTitle : kColorTitle}, visible); });
}

// A null artist, as from a track without one, clears the line on both pages and does not leave the
// last one standing.
void CLCDMediaScreen::SetArtistName(const QString& artist)
{
    OnBothPages([&](bool mono) { mEzLcd->SetText(mControls[mono ? kMonoArtist : kColorArtist], shown(artist)); });
}

void CLCDMediaScreen::SetSongName(const QString& song)
{
    OnBothPages([&](bool mono) { mEzLcd->SetText(mControls[mono ? kMonoSong : kColorSong], shown(song)); });
}

void CLCDMediaScreen::SetElapsedTime(const QString& time)
{
    OnBothPages([&](bool mono) { mEzLcd->SetText(mControls[mono ? kMonoElapsedTime : kColorElapsedTime], shown(time)); });
}

void CLCDMediaScreen::SetTotalTime(const QString& time)
{
    OnBothPages([&](bool mono) { mEzLcd->SetText(mControls[mono ? kMonoTotalTime : kColorTotalTime], shown(time)); });
}

// The position is in units of kTimeBarRange and not a share of 1. Both pages' bars have that
// range, so one value suits the two.
void CLCDMediaScreen::SetTimeProgressBar(float position)
{
    OnBothPages([&](bool mono) {
        mEzLcd->SetProgressBarPosition(mControls[mono ? kMonoTimeBar : kColorTimeBar], position);
    });
}

// Takes a percentage, as both volume bars run from 0 to 100.
void CLCDMediaScreen::SetVolumeBar(float volume)
{
    OnBothPages([&](bool mono) {
        mEzLcd->SetProgressBarPosition(mControls[mono ? kMonoVolumeBar : kColorVolumeBar], volume);
    });
}

// A bare braced list cannot be an operand of ?:, so the list type is written out.
void CLCDMediaScreen::SetArtistSongVisible(bool visible)
{
    OnBothPages([&](bool mono) {
        SetVisible(mono ? std::initializer_list<Control>{kMonoArtist, kMonoSong}
                        : std::initializer_list<Control>{kColorArtist, kColorSong},
                   visible);
    });
}

void CLCDMediaScreen::SetElapsedTimeVisible(bool visible)
{
    OnBothPages([&](bool mono) { SetVisible({mono ? kMonoElapsedTime : kColorElapsedTime}, visible); });
}

void CLCDMediaScreen::SetTotalTimeVisible(bool visible)
{
    OnBothPages([&](bool mono) { SetVisible({mono ? kMonoTotalTime : kColorTotalTime}, visible); });
}

void CLCDMediaScreen::SetTimeProgressBarVisible(bool visible)
{
    OnBothPages([&](bool mono) { SetVisible({mono ? kMonoTimeBar : kColorTimeBar}, visible); });
}

// Switches the two signs and the bar together. They share space with the times and the time bar,
// which stay as they are, so the caller hides those itself.
void CLCDMediaScreen::SetVolumeVisible(bool visible)
{
    OnBothPages([&](bool mono) {
        SetVisible(mono ? std::initializer_list<Control>{kMonoLowVolume, kMonoHighVolume, kMonoVolumeBar}
                        : std::initializer_list<Control>{kColorLowVolume, kColorHighVolume, kColorVolumeBar},
                   visible);
    });
}

void CLCDMediaScreen::SetMuteVisible(bool visible)
{
    OnBothPages([&](bool mono) { SetVisible({mono ? kMonoMute : kColorMute}, visible); });
}

void CLCDMediaScreen::SetPlayVisible(bool visible)
{
    OnBothPages([&](bool mono) { SetVisible({mono ? kMonoPlay : kColorPlay}, visible); });
}

void CLCDMediaScreen::SetPauseVisible(bool visible)
{
    OnBothPages([&](bool mono) { SetVisible({mono ? kMonoPause : kColorPause}, visible); });
}

// For the times when the two pages should differ: the monochrome play sign keeps its state.
void CLCDMediaScreen::SetPlayVisibleColor(bool visible)
{
    OnOnePage(false, [&] { SetVisible({kColorPlay}, visible); });
}

// Positions are set page by page, unlike texts, because the same coordinates would not fit both
// layouts. The setter ending in Color moves the other page's song line.
void CLCDMediaScreen::SetSongNameOrigin(int x, int y)
{
    OnOnePage(true, [&] { mEzLcd->SetOrigin(mControls[kMonoSong], x, y); });
}

void CLCDMediaScreen::SetSongNameOriginColor(int x, int y)
{
    OnOnePage(false, [&] { mEzLcd->SetOrigin(mControls[kColorSong], x, y); });
}

// Changes the picture and leaves its visibility alone, so artwork set while hidden appears once
// SetAlbumArtworkVisible(true) is called.
void CLCDMediaScreen::SetAlbumArtworkImage(const QImage& artwork)
{
    OnOnePage(false, [&] { mEzLcd->SetBitmap(mControls[kColorArtwork], artwork); });
}

void CLCDMediaScreen::SetElapsedTimeOrigin(int x, int y)
{
    OnOnePage(true, [&] { mEzLcd->SetOrigin(mControls[kMonoElapsedTime], x, y); });
}

void CLCDMediaScreen::SetMuteOrigin(int x, int y)
{
    OnOnePage(true, [&] { mEzLcd->SetOrigin(mControls[kMonoMute], x, y); });
}

void CLCDMediaScreen::SetElapsedTimeOriginColor(int x, int y)
{
    OnOnePage(false, [&] { mEzLcd->SetOrigin(mControls[kColorElapsedTime], x, y); });
}

void CLCDMediaScreen::SetMuteOriginColor(int x, int y)
{
    OnOnePage(false, [&] { mEzLcd->SetOrigin(mControls[kColorMute], x, y); });
}

void CLCDMediaScreen::SetAlbumArtworkVisible(bool visible)
{
    OnOnePage(false, [&] { SetVisible({kColorArtwork}, visible); });
}

// The picture and its control are one widget here, so both names switch the same thing.
void CLCDMediaScreen::SetAlbumArtworkImageVisible(bool visible)
{
    SetAlbumArtworkVisible(visible);
}

// The sign overlaps play and pause, which are not hidden by this call.
void CLCDMediaScreen::SetScanForwardVisible(bool visible)
{
    OnOnePage(true, [&] { SetVisible({kMonoScanForward}, visible); });
}

void CLCDMediaScreen::SetScanBackwardVisible(bool visible)
{
    OnOnePage(true, [&] { SetVisible({kMonoScanBackward}, visible); });
}

void CLCDMediaScreen::SetRadioVisible(bool visible)
{
    OnOnePage(true, [&] { SetVisible({kMonoRadio}, visible); });
}

void CLCDMediaScreen::SetRadioOrigin(int x, int y)
{
    OnOnePage(true, [&] { mEzLcd->SetOrigin(mControls[kMonoRadio], x, y); });
}

void CLCDMediaScreen::SetPresetTextVisible(bool visible)
{
    OnOnePage(true, [&] { SetVisible({kMonoPresetText}, visible); });
}

void CLCDMediaScreen::SetPresetTextOrigin(int x, int y)
{
    OnOnePage(true, [&] { mEzLcd->SetOrigin(mControls[kMonoPresetText], x, y); });
}

// Goes through shown() like the other texts, so a null preset clears the field.
void CLCDMediaScreen::SetPresetText(const QString& text)
{
    OnOnePage(true, [&] { mEzLcd->SetText(mControls[kMonoPresetText], shown(text)); });
}
