/*
 * Paints an item in two passes: the style draws the background and selection, then the pictures
 * and texts found under the item's roles go on top at fixed offsets.
 */
#include "QVPImageAndTextCell.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

void QVPImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style gets a copy without text and icon; otherwise it would draw the name a second time.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = {};
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const QRect frame = option.rect;
    const int x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    const bool highlighted = option.state & QStyle::State_Selected;
    const QPixmap deviceImage = index.data(DeviceImageRole).value<QPixmap>();
    const QString deviceName = index.data(DeviceNameRole).toString();
    const QPixmap statusImage = index.data(AppletStatusImageRole).value<QPixmap>();
    const QString status = index.data(AppletStatusRole).toString();

    QRect textRect(x, y + 3, w, h - 5);
    // In a row 48 high the text box goes from 43 to 33 for the picture, then to 16 for the name.
    if (!deviceImage.isNull())
        textRect.setHeight(textRect.height() - 10);
    if (!deviceName.isEmpty()) {
        // In a row 180 wide, a name of 60 starts at 60; one of 200 starts at 2 and is elided to
        // 178.
        const int width = option.fontMetrics.horizontalAdvance(deviceName);
        const int c = width > w ? 2 : std::max(0, (w - width) / 2);
        textRect = QRect(x + c, y + 30, w - c, textRect.height() - 17);
    }
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop,
                      option.fontMetrics.elidedText(name, Qt::ElideMiddle, textRect.width()));
    if (!deviceImage.isNull())
        painter->drawPixmap(QRect(x + 72, y + 1, 32, 32), deviceImage);
    if (!statusImage.isNull())
        painter->drawPixmap(x, y + h / 2, statusImage);
    if (!status.isEmpty()) {
        QFont small = option.font;
        small.setPointSize(8);
        painter->setFont(small);
        painter->setPen(highlighted ? QColor(Qt::white) : QColor(Qt::gray));
        const QFontMetrics metrics(small);
        // The point is the text's baseline, hence the added ascent. A null picture has width 0, so
        // the text then starts at the left edge.
        painter->drawText(QPoint(x + statusImage.width(), y + h / 2 + 2 + metrics.ascent()), status);
    }
    painter->restore();
}
