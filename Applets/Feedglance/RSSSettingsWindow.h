#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class RSSGuiController;

// Feedglance's settings window: the subscriptions (subscribe, edit, remove),
// the seconds between automatic steps and whether the colour LCD shows a
// feed's own logo. It edits the controller's subscription list; only Close
// saves and reaches the LCDs. The feed and the confirmation sheets are
// window-modal dialogs.
class RSSSettingsWindow final : public QWidget {
public:
    // What a finished feed sheet was for.
    enum class SheetContext { NewFeed, EditFeed };

    explicit RSSSettingsWindow(RSSGuiController& controller);

    int interval() const;
    void setInterval(int seconds);
    bool showFeedIcon() const;
    void setShowFeedIcon(bool show);
    void reloadTable();
    // The nickname controls as for an unchecked box, and the box disabled.
    void resetNicknameControls();

    // The window's buttons.
    void subscribeFeed();
    void editFeed();
    void removeFeed();
    // Saves, rebuilds the LCD's feeds and closes; stays open when the file
    // could not be written.
    void closeAndApply();
    // A finished sheet: code 1 for OK or Yes, 0 for Cancel or No.
    void feedSheetDidEnd(SheetContext context, int returnCode);
    void warningSheetDidEnd(int returnCode);

    // http:// in place of any scheme but https; without a scheme, http://
    // in front.
    static QString normalisedAddress(const QString& typed);
    // Whether a normalised address is one a feed can be fetched from: a
    // valid http or https address with a host and no blanks.
    static bool isFeedAddress(const QString& address);

    QTableWidget* tableViewFeeds = nullptr;
    QPushButton* buttonSubscribeFeed = nullptr;
    QPushButton* buttonEditFeed = nullptr;
    QPushButton* buttonRemoveFeed = nullptr;
    QPushButton* buttonClose = nullptr;
    QCheckBox* checkboxDisplayRSSIcon = nullptr;
    QSpinBox* stepperInterval = nullptr;
    QDialog* panelRSSFeed = nullptr;
    QLineEdit* textFieldFeedURL = nullptr;
    // Says why OK refused the address; hidden while there is nothing to say.
    QLabel* labelAddressError = nullptr;
    QCheckBox* checkboxAssignNickname = nullptr;
    QLineEdit* textFieldFeedNickname = nullptr;
    QPushButton* buttonOK = nullptr;
    QPushButton* buttonCancel = nullptr;
    QDialog* panelWarningDialog = nullptr;
    QPushButton* buttonWarningYES = nullptr;
    QPushButton* buttonWarningNO = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildFeedSheet();
    void buildWarningSheet();
    void nicknameToggled();
    void addressChanged();
    // OK: the sheet ends only with an address a feed can be fetched from.
    void acceptFeedSheet();
    void selectionChanged();
    int selectedRow() const;

    RSSGuiController& m_controller;
    SheetContext m_sheetContext = SheetContext::NewFeed;
};
