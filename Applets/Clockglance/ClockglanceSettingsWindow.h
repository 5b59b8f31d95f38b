#pragma once

#include <QDialog>

class ClockglanceController;
class LCDCustomTabView;
class QButtonGroup;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QWidget;

// The settings window: the monochrome face and second hand, the colour face,
// second hand and sweep. Every choice shows on the LCD at once (the clock
// reads the face model on its next tick); OK stores the choices, Cancel
// brings back the stored ones. A tab with further faces shows while the left
// Shift key is held (LCDCustomTabView).
class ClockglanceSettingsWindow : public QDialog {
public:
    explicit ClockglanceSettingsWindow(ClockglanceController& controller);

    // Selected faces (-1 when none) and check boxes.
    int faceMatrixSelection() const;
    int hiddenMatrixSelection() const;
    int colorMatrixSelection() const;
    void selectFace(int face);
    void selectHiddenFace(int face);
    void selectColorFace(int face);
    QCheckBox* monoSecondHand() const { return m_monoSecondHand; }
    QCheckBox* colorSecondHand() const { return m_colorSecondHand; }
    QCheckBox* sweepSecondHand() const { return m_sweepSecondHand; }
    QButtonGroup* faceMatrix() const { return m_faces; }
    QButtonGroup* hiddenMatrix() const { return m_hiddenFaces; }
    QButtonGroup* colorMatrix() const { return m_colorFaces; }
    LCDCustomTabView* tabView() const { return mTabView; }
    QLabel* imageView() const { return m_monoPreview; }
    QLabel* colorImageView() const { return m_colorPreview; }
    // OK and Cancel, made when the window first shows.
    QDialogButtonBox* buttons() const { return m_buttons; }
    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    void onClockFaceOrSecHandChanged(QObject* sender);

    ClockglanceController& m_controller;
    LCDCustomTabView* mTabView = nullptr;
    QButtonGroup* m_faces = nullptr;
    QButtonGroup* m_hiddenFaces = nullptr;
    QButtonGroup* m_colorFaces = nullptr;
    QCheckBox* m_monoSecondHand = nullptr;
    QCheckBox* m_colorSecondHand = nullptr;
    QCheckBox* m_sweepSecondHand = nullptr;
    QLabel* m_monoPreview = nullptr;
    QLabel* m_colorPreview = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};
