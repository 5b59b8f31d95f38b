#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>

class ZKTabController;

// One tab of the device strip: the device's picture and name, lit when it
// is the selected device. A disabled tab draws nothing.
class ZKCustomizedBtnCell final : public QWidget
{
public:
    ZKCustomizedBtnCell(int tag, QWidget* parent);

    int tag() const { return mTag; }
    void setTitle(const QString& title);
    QString title() const { return mTitle; }
    void setState(bool on);
    bool state() const { return mOn; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int mTag;
    QString mTitle;
    bool mOn = false;
};

// The strip of device tabs: one row of five 160-pixel tabs, tags 4000 to
// 4004. A click on a tab that is not selected hands it to the controller;
// the arrow keys step between the tabs in use.
class ZKTabMatrix final : public QWidget
{
public:
    static constexpr int kFirstTag = 4000;
    static constexpr int kCellCount = 5;
    static constexpr int kCellWidth = 160;
    static constexpr int kHeight = 40;

    explicit ZKTabMatrix(QWidget* parent = nullptr);

    void setController(ZKTabController* controller) { mController = controller; }
    // The cell with that tag, or null.
    ZKCustomizedBtnCell* cellWithTag(int tag) const;
    // Puts the cell on and every other cell off.
    void selectCellWithTag(int tag);
    // The tag of the cell that is on; 0 when none is.
    int selectedTag() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int columnAt(const QPointF& point) const;

    std::array<ZKCustomizedBtnCell*, kCellCount> mCells{};
    ZKTabController* mController = nullptr;
    int mPressedColumn = -1;
};

// A plain filled strip behind the device tabs.
class ZKToolBarView final : public QWidget
{
public:
    explicit ZKToolBarView(QWidget* parent = nullptr) : QWidget(parent) {}
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor mColor = Qt::black;
};
