#pragma once

#include <QToolButton>

class ClockglanceController;

// A face picture in the settings window; its tag is the face's index.
// Clicking it shows that face on the monochrome LCD and selects it in the
// matrix in front (the hidden tab's while the left Shift key is held).
class LCDCustomClockImageView : public QToolButton {
public:
    LCDCustomClockImageView(ClockglanceController& controller, int tag, QWidget* parent);
    int tag() const { return m_tag; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ClockglanceController& m_controller;
    int m_tag;
};
