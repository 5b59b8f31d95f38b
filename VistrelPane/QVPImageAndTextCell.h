#pragma once

#include <QStyledItemDelegate>

// Draws the rows of the device table and the names of the applet table:
// a device row shows its 32-pixel picture 72 pixels from the left with the
// family name centred below it; an applet row its name at the top and the
// running picture with its text in the lower half. The row's text is the
// item's display text; the pictures and the status text are item data
// under the roles below.
class QVPImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum Role {
        DeviceImageRole = Qt::UserRole + 100,
        DeviceNameRole,
        AppletStatusImageRole,
        AppletStatusRole,
    };

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
