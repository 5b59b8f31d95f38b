// The picture transitions: their filter times, their ends and direction,
// their middle frames against small goldens, and how the controller picks
// them.
#include "PhotoglanceTesting.h"

#include <QPainter>

#include <functional>

using namespace photoglancetest;

namespace {

// The fixture loads the shading and mask images from the source tree before each test, after the
// base class has set up its settings, so the transitions are built with their real art.
class Transitions : public FreshSettings {
protected:
    void SetUp() override
    {
        FreshSettings::SetUp();
        const QString art = testsupport::sourceFolder() + QStringLiteral("/Applets/Photoglance/resources/");
        setTransitionArt(QImage(art + "Shading.png"), QImage(art + "Mask.png"));
    }
};

// A dark picture with a diagonal band and a light one with a checker, so
// that every kind's frame shows its shape.
QImage sourcePicture()
{
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(20, 40, 90));
    QPainter painter(&picture);
    painter.setPen(QPen(QColor(240, 200, 60), 30));
    painter.drawLine(0, 240, 320, 0);
    return picture;
}

QImage targetPicture()
{
    QImage picture(320, 240, QImage::Format_RGB32);
    // The squares are 40 pixels wide and alternate by the parity of column plus row: (0, 0) is
    // green, (40, 0) light grey and (40, 40) green again.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            picture.setPixel(x, y, ((x / 40 + y / 40) % 2) ? qRgb(230, 230, 230) : qRgb(120, 180, 120));
    return picture;
}

std::unique_ptr<LCDPVTransition> installed(int index)
{
    auto list = LCDPVTransitionManager::slideShowTransitions();
    // One transition is moved out of a fresh list and the rest go with it on return, so callers
    // share no state. The index must be 0 to 4, as it is not checked here.
    std::unique_ptr<LCDPVTransition> transition = std::move(list[static_cast<size_t>(index)]);
    transition->installTransitionForDisplayingInRect(QRectF(0, 0, 320, 240));
    transition->setExtentSize(QSizeF(320, 240));
    return transition;
}

// Sets the filter time through the setter whose bounds allow it.
void setTime(LCDPVTransition& transition, float time)
{
    // The forward setter turns times below 0.1 into 1.0, so those go through the reverse setter,
    // which stores one minus its argument. Time 0.0 is passed as 1.0 and 0.05 as 0.95.
    if (time < 0.1f)
        transition.setReverseTransitionTime(1.0f - time);
    else
        transition.setTransitionTime(time);
}

} // namespace

TEST_F(Transitions, TimeSettersKeepTheirBounds)
{
    auto fade = installed(1);
    struct Case {
        bool reverse;
        float given;
        float time;
    };
    // Values outside 0.1 to 1.0 count as 1.0, and the limits themselves are accepted. In reverse
    // the result is then subtracted from one, so both 0.05 and 1.5 end as 0.0, and 0.1 gives 0.9.
    for (const Case& c : {Case{false, 0.05f, 1.0f}, Case{false, 1.5f, 1.0f}, Case{false, 0.1f, 0.1f},
                          Case{false, 0.5f, 0.5f}, Case{true, 0.05f, 0.0f}, Case{true, 1.5f, 0.0f},
                          Case{true, 0.1f, 0.9f}, Case{true, 1.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << c.reverse << " " << c.given);
        if (c.reverse)
            fade->setReverseTransitionTime(c.given);
        else
            fade->setTransitionTime(c.given);
        EXPECT_FLOAT_EQ(fade->inputTime(), c.time);
    }
}

TEST_F(Transitions, EachKindRunsFromSourceToTargetOneWay)
{
    const QImage black = [] {
        QImage p(320, 240, QImage::Format_RGB32);
        p.fill(Qt::black);
        return p;
    }();
    const QImage white = [] {
        QImage p(320, 240, QImage::Format_RGB32);
        p.fill(Qt::white);
        return p;
    }();
    const QImage source = sourcePicture();
    const QImage target = targetPicture();
    for (int index = 0; index < 5; ++index) {
        auto transition = installed(index);
        SCOPED_TRACE(qPrintable(transition->transitionName()));
        transition->setSourceImage(source);
        transition->setTargetImage(target);
        // Index 0 is not held to showing the source at time 0. Its end is checked like the others.
        if (index > 0) {
            setTime(*transition, 0.0f);
            EXPECT_EQ(transition->outputImage(), source);
        }
        setTime(*transition, 1.0f);
        // The ends are compared for exact equality, so no trace of blending or shading may remain.
        EXPECT_EQ(transition->outputImage(), target);

        // From black to white a probe pixel only brightens.
        transition->setSourceImage(black);
        transition->setTargetImage(white);
        // The probes lie near one corner, in the centre and towards the opposite corner, so a
        // moving edge reaches them at different times.
        for (const QPoint probe : {QPoint(5, 5), QPoint(160, 120), QPoint(300, 200)}) {
            // Starting at -1 lets the first level of 0 pass the comparison.
            int last = -1;
            for (int step = 0; step <= 40; ++step) {
                // The 41 times run from 0 to 1 in steps of 0.025. The first four go through the
                // reverse setter and the rest through the forward one, so the change of setter
                // must not cause a dip either.
                setTime(*transition, static_cast<float>(step) / 40.0f);
                const int level = qRed(transition->outputImage().pixel(probe));
                EXPECT_GE(level, last) << probe.x() << "," << probe.y() << " step " << step;
                last = level;
            }
            EXPECT_EQ(last, 255);
        }
    }
}

TEST_F(Transitions, MiddleFramesMatchTheGoldens)
{
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Photoglance/tests/golden/");
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    for (int index = 1; index < 5; ++index) {
        auto transition = installed(index);
        transition->setSourceImage(sourcePicture());
        transition->setTargetImage(targetPicture());
        setTime(*transition, 0.5f);
        const QImage frame = transition->outputImage();
        // The file name comes from the transition's name, so "Wipe" gives transition-wipe.png.
        // Renaming a transition means renaming its golden.
        const QString name = folder + "transition-" + transition->transitionName().toLower().replace(' ', '-') + ".png";
        if (update) {
            EXPECT_TRUE(frame.save(name));
            continue;
        }
        EXPECT_EQ(frame, QImage(name).convertToFormat(QImage::Format_RGB32)) << qPrintable(name);
    }
}

TEST_F(Transitions, ControllerSelectsAndDrawsThemBySeed)
{
    storeSettings({{"Transition Type", true}});
    // Two apps built alike must draw the same twelve indexes.
    std::vector<int> redrawn;
    {
        PhotoglanceApp again;
        for (int i = 0; i < 12; ++i)
            redrawn.push_back(again.controller->transitionIndexToSelect());
    }
    PhotoglanceApp app;
    LCDPVAppController& controller = *app.controller;
    std::vector<int> drawn;
    for (int i = 0; i < 12; ++i)
        drawn.push_back(controller.transitionIndexToSelect());
    EXPECT_EQ(drawn, redrawn);
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), 0), drawn.end());
    for (const int index : drawn) {
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 5);
    }
    // The fixed list catches a change in how the indexes are drawn that would affect both runs
    // equally. Immediate repeats are allowed, as with the two zeros in a row.
    EXPECT_EQ(drawn, (std::vector<int>{2, 4, 0, 0, 1, 2, 3, 0, 0, 4, 0, 3}));

    // The current one is not installed again: its time and pictures stay.
    controller.selectTransitionAtIndex(1);
    LCDPVTransition* fade = controller.currentTransition();
    fade->setSourceImage(sourcePicture());
    fade->setTransitionTime(0.5f);
    // Selecting the same index again must return the same object with its time of 0.5 and its
    // source picture, so a transition in progress is not reset.
    controller.selectTransitionAtIndex(1);
    EXPECT_EQ(controller.currentTransition(), fade);
    EXPECT_FLOAT_EQ(fade->inputTime(), 0.5f);
    EXPECT_FALSE(fade->sourceImage().isNull());
    // Another index does replace the current transition.
    controller.selectTransitionAtIndex(2);
    EXPECT_EQ(controller.currentTransition()->transitionName(), "Wipe");
}
