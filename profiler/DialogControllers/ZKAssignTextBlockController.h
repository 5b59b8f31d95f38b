#pragma once

#include "DialogControllers/ZKDialogController.h"

#include <cstdint>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ZKDialogView;

// The popover that edits a text block for a P-key: a name, the text, an
// optional delay between characters and unicode playback. OK needs a name
// that is not blank and a text.
class ZKAssignTextBlockController : public ZKDialogController
{
public:
    // The name and delay fields keep this many characters (more beeps and
    // cuts them).
    static constexpr int kFieldLimit = 1024;
    // The text keeps this many: a profile file holds at most 16 Mi
    // characters of text, and one paste must not make it unreadable.
    static constexpr int kTextLimit = 1 << 20;

    ZKAssignTextBlockController();
    ~ZKAssignTextBlockController() override;

    QWidget* view() const override;
    void performOK() override;

    void setName(const QString& name);
    void setText(const QString& text);
    void setDelay(std::uint32_t milliseconds);
    void setUnicodePlayback(bool unicode);

    QString name() const;
    QString text() const;
    // 0 while the delay box is off.
    std::uint32_t delay() const;
    bool isUnicodePlayback() const;

    void useDelay();
    void clearTextBlock();
    void clearAllFields();
    void validateDelayField();

    QLineEdit* nameField() const { return mTextBlockNameField; }
    QPlainTextEdit* textView() const { return mInputTextView; }
    QLineEdit* delayField() const { return mDelayField; }
    QCheckBox* useDelayBox() const { return mUseDelay; }
    QCheckBox* unicodeBox() const { return mUseUnicodePlayback; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* clearButton() const { return mClearButton; }
    QPushButton* cancelButton() const { return mCancelButton; }
    QPushButton* helpButton() const { return mHelpButton; }

private:
    void fieldDidChange(QLineEdit* field);
    void textDidChange();
    void updateOK();

    ZKDialogView* mAssignTBlockView;
    QLineEdit* mTextBlockNameField;
    QPlainTextEdit* mInputTextView;
    QLineEdit* mDelayField;
    QCheckBox* mUseDelay;
    QCheckBox* mUseUnicodePlayback;
    QPushButton* mOKButton;
    QPushButton* mClearButton;
    QPushButton* mCancelButton;
    QPushButton* mHelpButton;
    bool mSettling = false;
};
