/*
 * Builds the welcome window from localized texts and a table of tagged buttons, and passes presses
 * and the closing on to its owner. The constructor makes the buttons without actions; setGo() then
 * gives them the owner's function, which tells them apart by their tag. The owner's close function
 * runs from closeEvent().
 */
#include "AgentWelcomeWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

AgentWelcomeWindow::AgentWelcomeWindow(const Texts& texts, const CustomizedBtn::Pictures& pictures, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(texts(QStringLiteral("QVD_Installation_Complete_Lable")));
    // A fixed width, so that the wrapped texts give the window one height.
    setFixedWidth(480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    auto* complete = new QLabel(texts(QStringLiteral("QVD_Installation_Complete_Lable")), this);
    QFont large = complete->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.5);
    complete->setFont(large);
    layout->addWidget(complete);
    auto* thanks = new QLabel(texts(QStringLiteral("QVD_Thank_Label")), this);
    thanks->setWordWrap(true);
    layout->addWidget(thanks);

    static constexpr std::pair<int, const char*> kRows[] = {
        {kViewWebPage, "QVD_View_Orvella_Label"},
        {kProfilerGuide, "QVD_Learn_About_Profile_Label"},
        {kLCDGuide, "QVD_Applet_Help_Label"},
        {kLaunchProfiler, "QVD_Launch_Profiler_Label"},
    };
    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(14);
    rows->setVerticalSpacing(8);
    const QString buttonTitle = texts(QStringLiteral("QVD_Button_Title"));
    int row = 0;
    for (const auto& [tag, key] : kRows) {
        auto* button = new CustomizedBtn(tag, buttonTitle, pictures, this);
        // The size comes from the normal picture, so the layout neither stretches nor squeezes it.
        button->setFixedSize(button->sizeHint());
        auto* label = new QLabel(texts(QLatin1String(key)), this);
        label->setWordWrap(true);
        rows->addWidget(button, row, 0);
        rows->addWidget(label, row, 1);
        // The window owns the button as its Qt parent; the map just finds it again by tag.
        mButtons[tag] = button;
        ++row;
    }
    rows->setColumnStretch(1, 1);
    layout->addLayout(rows);
    layout->addStretch();
}

void AgentWelcomeWindow::setGo(std::function<void(CustomizedBtn*)> go)
{
    // Each button keeps its own copy of the function, so a later setGo() replaces them all.
    for (const auto& [tag, button] : mButtons)
        button->setAction(go);
}

CustomizedBtn* AgentWelcomeWindow::button(int tag) const
{
    const auto found = mButtons.find(tag);
    return found == mButtons.end() ? nullptr : found->second;
}

void AgentWelcomeWindow::closeEvent(QCloseEvent* event)
{
    if (mWillClose)
        mWillClose();
    // Accepting hides the window without deleting it, since WA_DeleteOnClose is not set here.
    event->accept();
}
