#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

// The view of a popover or the body of a modal window: Return or Enter that
// no control took presses the default button (a focused push button presses
// itself), Escape presses the cancel button. A disabled button is not
// pressed.
class ZKDialogView : public QWidget
{
public:
    explicit ZKDialogView(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    struct Buttons
    {
        QPushButton* help;
        QPushButton* cancel;
        QPushButton* ok;
    };
    // The help ("?"), Cancel and OK buttons every dialog has, named for
    // accessibility, pressed by Return (OK) and Escape (Cancel); the OK
    // button's title is the string table's text of `okKey`.
    Buttons makeStandardButtons(const char* okKey = "OK", const char* okEnglish = "OK");

    void setDefaultButton(QPushButton* button) { mDefault = button; }
    void setCancelButton(QPushButton* button) { mCancel = button; }
    // Called instead of the cancel button when the window is closed.
    void setCloseHandler(std::function<bool()> shouldClose) { mShouldClose = std::move(shouldClose); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* mDefault = nullptr;
    QPushButton* mCancel = nullptr;
    std::function<bool()> mShouldClose;
};
