/*
 * Draws a row of device tabs and turns clicks and arrow keys into selections for the controller.
 * The cells let the mouse through, so the strip itself maps a point to a column and a column to a
 * tag. The selected tab is recorded only in the cells' on flags, and selectedTag reads it back
 * from them. A click is reported without changing a flag here, while an arrow key lights the new
 * cell first and then reports its index.
 */
#include "ViewControllers/ZKTabMatrix.h"

#include "ViewControllers/ZKImages.h"
#include "ViewControllers/ZKTabController.h"

#include "platform/StringTable.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kImageLeft = 20;
constexpr QPoint kTitleOrigin{66, 18};

} // namespace

ZKCustomizedBtnCell::ZKCustomizedBtnCell(int tag, QWidget* parent) : QWidget(parent), mTag(tag)
{
    // The strip takes the clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A disabled cell paints nothing and takes no press, so a new strip looks empty until its
    // cells are enabled.
    setEnabled(false);
}

void ZKCustomizedBtnCell::setTitle(const QString& title)
{
    mTitle = title;
    // selectCellWithTag reads this name back to describe the strip, so it must change together
    // with the title.
    setAccessibleName(title);
    // The strip tells assistive tools which device is shown.
    if (mOn && parentWidget())
        parentWidget()->setAccessibleDescription(title);
    update();
}

void ZKCustomizedBtnCell::setState(bool on)
{
    mOn = on;
    update();
}

void ZKCustomizedBtnCell::paintEvent(QPaintEvent*)
{
    if (!isEnabled())
        return;
    QPainter painter(this);
    painter.drawPixmap(kImageLeft, 0,
                       ZKImageNamed(mOn ? QStringLiteral("device_on.png") : QStringLiteral("device_normal.png")));
    painter.setPen(Qt::white);
    // Both corners are inclusive: a cell 160 wide gives a title area from x 66 to 154, so longer
    // text is cut at 89 pixels.
    const QRect titleArea(kTitleOrigin, QPoint(width() - 6, height() - 1));
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignTop,
                     painter.fontMetrics().elidedText(mTitle, Qt::ElideRight, titleArea.width()));
}

ZKTabMatrix::ZKTabMatrix(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kCellCount * kCellWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(platform::localizedString(QStringLiteral("Device_Tabs_Name"), QStringLiteral("Devices")));
    for (int column = 0; column < kCellCount; ++column) {
        mCells[column] = new ZKCustomizedBtnCell(kFirstTag + column, this);
        mCells[column]->setGeometry(column * kCellWidth, 0, kCellWidth, kHeight);
    }
}

ZKCustomizedBtnCell* ZKTabMatrix::cellWithTag(int tag) const
{
    const int column = tag - kFirstTag;
    return column >= 0 && column < kCellCount ? mCells[column] : nullptr;
}

void ZKTabMatrix::selectCellWithTag(int tag)
{
    QString shown;
    for (ZKCustomizedBtnCell* cell : mCells) {
        cell->setState(cell->tag() == tag);
        if (cell->tag() == tag)
            shown = cell->accessibleName();
    }
    setAccessibleDescription(shown);
    update();
}

int ZKTabMatrix::selectedTag() const
{
    for (const ZKCustomizedBtnCell* cell : mCells) {
        if (cell->state())
            return cell->tag();
    }
    return 0;
}

int ZKTabMatrix::columnAt(const QPointF& point) const
{
    // The sign is tested first because the division rounds toward zero: x = -100 would otherwise
    // give column 0. Inside the strip, x = 330 gives column 2; x = 800 gives 5, which is past the
    // last tab.
    if (point.x() < 0 || point.y() < 0 || point.y() >= height())
        return -1;
    const int column = static_cast<int>(point.x()) / kCellWidth;
    return column < kCellCount ? column : -1;
}

void ZKTabMatrix::paintEvent(QPaintEvent*)
{
    // With no cell on, selectedTag gives 0, which lies outside the tag range, so the lookup gives
    // null and no frame is drawn.
    const ZKCustomizedBtnCell* selected = cellWithTag(selectedTag());
    if (!hasFocus() || !selected)
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DotLine));
    painter.drawRect(selected->geometry().adjusted(kImageLeft + 1, 1, -1, -1));
}

void ZKTabMatrix::mousePressEvent(QMouseEvent* event)
{
    // Forgetting the column before the button test lets a press of another button cancel a left
    // click already begun.
    mPressedColumn = -1;
    if (event->button() != Qt::LeftButton)
        return;
    const int column = columnAt(event->position());
    if (column < 0 || mCells[column]->state() || !mCells[column]->isEnabled())
        return;
    mPressedColumn = column;
    setFocus(Qt::MouseFocusReason);
}

void ZKTabMatrix::mouseReleaseEvent(QMouseEvent* event)
{
    const int column = mPressedColumn;
    mPressedColumn = -1;
    if (event->button() != Qt::LeftButton || column < 0 || columnAt(event->position()) != column)
        return;
    if (mController)
        mController->selectedDeviceChanged(kFirstTag + column);
}

void ZKTabMatrix::keyPressEvent(QKeyEvent* event)
{
    // With no tab on this is -4000, which fails both range tests below, so the arrow keys do
    // nothing.
    const int current = selectedTag() - kFirstTag;
    int next = -1;
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (current >= 0 && current + 1 < kCellCount && mCells[current + 1]->isEnabled())
            next = current + 1;
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        if (current > 0)
            next = current - 1;
        break;
    default:
        // Tab and the rest go on to the window.
        event->ignore();
        return;
    }
    if (next < 0)
        return;
    selectCellWithTag(kFirstTag + next);
    if (mController)
        mController->selectDeviceAtIndex(next);
}

void ZKTabMatrix::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void ZKTabMatrix::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ZKToolBarView::setColor(const QColor& color)
{
    mColor = color;
    update();
}

void ZKToolBarView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), mColor);
}
