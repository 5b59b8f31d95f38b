/*
 * Edits a name, a text and an optional delay, and corrects them while the user types. The two line
 * fields report to fieldDidChange and the text to textDidChange; both cut what is too long, and
 * updateOK then decides from name and text alone whether OK is on. They share the mSettling flag,
 * which stops their own corrections from starting them again. The delay counts only while its box
 * is on, a state that useDelay carries over to the field.
 */
#include "DialogControllers/ZKAssignTextBlockController.h"

#include "DialogControllers/ZKDialogView.h"
#include "ViewControllers/ZKAppHelpers.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>

ZKAssignTextBlockController::ZKAssignTextBlockController() : mAssignTBlockView(new ZKDialogView)
{
    mAssignTBlockView->setFixedSize(320, 250);
    auto* layout = new QGridLayout(mAssignTBlockView);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* nameLabel = new QLabel(localized("Assign_TextBlock_Name", "Name:"));
    mTextBlockNameField = new QLineEdit;
    auto* textLabel = new QLabel(localized("Assign_TextBlock_Text", "Text:"));
    mInputTextView = new QPlainTextEdit;
    // Tab moves to the next control instead of typing a tab character; tabs that come with pasted
    // text are still kept.
    mInputTextView->setTabChangesFocus(true);
    mUseDelay = new QCheckBox(localized("Assign_TextBlock_Use_Delay", "Delay between characters (ms):"));
    mDelayField = new QLineEdit;
    mUseUnicodePlayback = new QCheckBox(localized("Assign_TextBlock_Unicode", "Type as Unicode characters"));
    const ZKDialogView::Buttons buttons = mAssignTBlockView->makeStandardButtons();
    mHelpButton = buttons.help;
    mCancelButton = buttons.cancel;
    mOKButton = buttons.ok;
    mClearButton = new QPushButton(localized("Clear", "Clear"));
    nameLabel->setBuddy(mTextBlockNameField);
    textLabel->setBuddy(mInputTextView);

    layout->addWidget(nameLabel, 0, 0);
    layout->addWidget(mTextBlockNameField, 0, 1, 1, 3);
    layout->addWidget(textLabel, 1, 0, 1, 4);
    layout->addWidget(mInputTextView, 2, 0, 1, 4);
    layout->addWidget(mUseDelay, 3, 0, 1, 3);
    layout->addWidget(mDelayField, 3, 3);
    layout->addWidget(mUseUnicodePlayback, 4, 0, 1, 4);
    layout->addWidget(mHelpButton, 5, 0);
    layout->addWidget(mClearButton, 5, 1);
    layout->addWidget(mCancelButton, 5, 2);
    layout->addWidget(mOKButton, 5, 3);

    mTextBlockNameField->setAccessibleName(localized("Assign_TextBlock_Name_Field", "Name"));
    mInputTextView->setAccessibleName(localized("Assign_TextBlock_Text_Field", "Text"));
    mUseDelay->setAccessibleName(localized("Assign_TextBlock_Use_Delay_Box", "Delay between characters"));
    mDelayField->setAccessibleName(localized("Assign_TextBlock_Delay_Field", "Delay in milliseconds"));
    mUseUnicodePlayback->setAccessibleName(mUseUnicodePlayback->text());
    mClearButton->setAccessibleName(mClearButton->text());

    QObject::connect(mTextBlockNameField, &QLineEdit::textChanged, this,
                     [this] { fieldDidChange(mTextBlockNameField); });
    QObject::connect(mDelayField, &QLineEdit::textChanged, this, [this] { fieldDidChange(mDelayField); });
    QObject::connect(mInputTextView, &QPlainTextEdit::textChanged, this, [this] { textDidChange(); });
    QObject::connect(mUseDelay, &QCheckBox::toggled, this, [this] { useDelay(); });
    QObject::connect(mClearButton, &QPushButton::clicked, this, [this] { clearTextBlock(); });
    // The call is virtual, so a click passes the same check in performOK as the Return key.
    QObject::connect(mOKButton, &QPushButton::clicked, this, [this] { performOK(); });
    QObject::connect(mCancelButton, &QPushButton::clicked, this, [this] { performCancel(); });
    QObject::connect(mHelpButton, &QPushButton::clicked, this, [] { help(QStringLiteral("ASSIGN_TEXTBLOCK")); });
    clearAllFields();
}

ZKAssignTextBlockController::~ZKAssignTextBlockController()
{
    delete mAssignTBlockView;
}

QWidget* ZKAssignTextBlockController::view() const
{
    return mAssignTBlockView;
}

void ZKAssignTextBlockController::performOK()
{
    // Return may arrive while OK is off.
    if (!mOKButton->isEnabled())
        return;
    ZKDialogController::performOK();
}

// Serves the name and the delay field. The order matters: the text is first cut to the limit, then
// the delay is reduced to digits, and OK is worked out last from the settled name.
void ZKAssignTextBlockController::fieldDidChange(QLineEdit* field)
{
    if (mSettling)
        return;
    QScopedValueRollback settling(mSettling, true);
    const QString limited = StringFromTextFieldByLimitingToMaxChars(field, kFieldLimit);
    if (limited != field->text())
        field->setText(limited);
    validateDelayField();
    // The delay has no part in whether OK is on.
    if (field == mTextBlockNameField)
        updateOK();
}

void ZKAssignTextBlockController::validateDelayField()
{
    const QString typed = mDelayField->text();
    // An empty field is allowed while typing; delay() reads it as 0.
    if (typed.isEmpty())
        return;
    const QString digits = StringByDeletingCharactersNotInSet(typed, &DecimalDigitCharacterSet());
    if (digits != typed) {
        // setText would leave the cursor at the end, so its place is kept, capped at the new
        // length. With "12a" and the cursor at 3, the digits are "12" and the cursor goes to 2.
        const int cursor = mDelayField->cursorPosition();
        const QSignalBlocker quiet(mDelayField);
        mDelayField->setText(digits);
        mDelayField->setCursorPosition(std::min<int>(cursor, static_cast<int>(digits.size())));
    }
}

void ZKAssignTextBlockController::textDidChange()
{
    if (mSettling)
        return;
    QScopedValueRollback settling(mSettling, true);
    // characterCount() includes the document's final paragraph separator, hence the 1 taken off.
    // It also spares copying the whole text on each keystroke; toPlainText() is called only when
    // there is something to cut. At the limit of 1048576 characters the count is 1048577 and
    // nothing is cut.
    if (mInputTextView->document()->characterCount() - 1 > kTextLimit) {
        ZKBeep();
        const QString cut = mInputTextView->toPlainText().left(kTextLimit);
        mInputTextView->setPlainText(cut);
        // setPlainText puts the cursor at the start, so it is moved to the end, where typing would
        // go on.
        mInputTextView->moveCursor(QTextCursor::End);
    }
    mClearButton->setEnabled(!mInputTextView->document()->isEmpty());
    updateOK();
}

void ZKAssignTextBlockController::updateOK()
{
    // The two tests differ: a name of spaces is refused, but a text of spaces is a text and is
    // accepted.
    mOKButton->setEnabled(!IsWhiteSpaceString(mTextBlockNameField->text()) && !mInputTextView->document()->isEmpty());
}

void ZKAssignTextBlockController::setName(const QString& name)
{
    mTextBlockNameField->setText(name);
    fieldDidChange(mTextBlockNameField);
}

void ZKAssignTextBlockController::setText(const QString& text)
{
    mInputTextView->setPlainText(text);
    // Covers the case where the view emits no signal; the buttons are brought up to date either
    // way.
    textDidChange();
}

void ZKAssignTextBlockController::setDelay(std::uint32_t milliseconds)
{
    mDelayField->setText(QString::number(milliseconds));
    // A delay of 0 means no delay and turns the box off; 25 fills in "25" and turns it on.
    mUseDelay->setChecked(milliseconds != 0);
    // toggled is emitted only when the box changes, so the field is brought in step by hand.
    useDelay();
}

void ZKAssignTextBlockController::setUnicodePlayback(bool unicode)
{
    mUseUnicodePlayback->setChecked(unicode);
}

QString ZKAssignTextBlockController::name() const
{
    return mTextBlockNameField->text();
}

QString ZKAssignTextBlockController::text() const
{
    return mInputTextView->toPlainText();
}

std::uint32_t ZKAssignTextBlockController::delay() const
{
    // The number typed stays in the field while the box is off, but is reported as 0. toUInt()
    // also gives 0 for an empty text and for a number above 4294967295.
    return mDelayField->isEnabled() ? mDelayField->text().toUInt() : 0;
}

bool ZKAssignTextBlockController::isUnicodePlayback() const
{
    return mUseUnicodePlayback->isChecked();
}

void ZKAssignTextBlockController::useDelay()
{
    mDelayField->setEnabled(mUseDelay->isChecked());
}

// Clears the text only; the name and the delay stay.
void ZKAssignTextBlockController::clearTextBlock()
{
    mInputTextView->clear();
    mClearButton->setEnabled(false);
    mOKButton->setEnabled(false);
}

void ZKAssignTextBlockController::clearAllFields()
{
    mTextBlockNameField->clear();
    clearTextBlock();
    mDelayField->setText(QStringLiteral("0"));
    mUseDelay->setChecked(false);
    // In the constructor the box is off already, so setChecked emits nothing and the field would
    // stay enabled without this line.
    mDelayField->setEnabled(false);
    mUseUnicodePlayback->setChecked(false);
}
