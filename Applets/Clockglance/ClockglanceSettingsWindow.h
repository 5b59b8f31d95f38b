#pragma once

#include <QDialog>

class ClockglanceController;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QTabWidget;
class QWidget;

// The settings window: the monochrome face and second hand, the colour face,
// second hand and sweep. Every choice shows on the LCD at once (the clock
// reads the face model on its next tick); OK stores the choices, Cancel
// brings back the stored ones. A tab with further faces shows while the left
// Shift key is held (a Shift key that reports no scan code counts as left).
class ClockglanceSettingsWindow : public QDialog {
public:
    static constexpr int kLeftShiftScanCode = 50;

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
    QTabWidget* tabs() const { return m_tabs; }

    bool isShiftKeyPressed() const { return m_shiftKeyPressed; }
    bool isHiddenTabShown() const;
    void resetFlag();
    // Losing the focus hides the extra faces and shows the face matrix's.
    void dispalyClockMatrix();

    // Previews of the LCD pictures.
    void showMonochromePreview(const QImage& picture);
    void showColorPreview(const QImage& picture);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    void toggleHiddenTab(QKeyEvent* event);
    void onClockFaceOrSecHandChanged(QObject* sender);

    ClockglanceController& m_controller;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_hiddenTab = nullptr;
    QButtonGroup* m_faces = nullptr;
    QButtonGroup* m_hiddenFaces = nullptr;
    QButtonGroup* m_colorFaces = nullptr;
    QCheckBox* m_monoSecondHand = nullptr;
    QCheckBox* m_colorSecondHand = nullptr;
    QCheckBox* m_sweepSecondHand = nullptr;
    QLabel* m_monoPreview = nullptr;
    QLabel* m_colorPreview = nullptr;
    bool m_shiftKeyPressed = false;
};
