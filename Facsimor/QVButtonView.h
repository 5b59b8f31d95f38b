#pragma once

#include <QWidget>

// One button of an emulator window. Pressing shows its pressed picture and
// tells the window (trackButton with the tag and true); releasing hides it
// again (tag, false), wherever the pointer is by then.
class QVButtonView : public QWidget {
    Q_OBJECT

public:
    QVButtonView(int tag, const QString& caption, QWidget* parent);
    int tag() const { return m_tag; }

signals:
    void trackButton(int tag, bool down);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_tag;
    QString m_caption;
    bool m_pressed = false;
};
