#pragma once

#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/ZKCocoaNotifListener.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CMacroRecorder;
class CustomizedTblView;
class IQVD_Event;
class IQVD_MacroMultiKey;
class IQVD_Profile;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class ZKDialogView;
class ZKMMTableModel;

namespace platform {
class UserDefaults;
}

// The macro manager: the modal window in which the user keeps the recorded
// (multi-key) macros of one profile. A list of macro names (create, rename,
// delete) and, for the selected macro, its events, which the user records
// from the keyboard, records into the middle of the list, and edits by hand
// (mouse events, delays).
//
// It edits the profile it is given, which should be a working copy: the
// caller keeps the copy when the session returns 1 (Done) and drops it on 0.
//
//   ZKMMController manager(settings);
//   manager.setProfile(copy);
//   manager.setSelectedMacroSID(sid);          // optional
//   manager.showMMWindowAndCreateMacro(create);
//   const int code = StartModalSessionForWindow(manager.window());
//   manager.getSelectedMacroSID(sid);
class ZKMMController : public QObject, public ZKCocoaNotifListener
{
public:
    // Tags of the context menus' commands.
    enum Tag {
        kRecordBefore = 2001,
        kRecordAfter = 2002,
        kSetInsertionPoint = 2003,
        kEditDelay = 2004,
        kDeleteEvents = 2005,
        kFirstMouseTag = 3001,
        kLastMouseTag = 3015,
        kRenameMacro = 5001,
        kDeleteMacro = 5002,
        kInsertDelay = 6001, // no tag of its own; this one names its menu item
    };

    explicit ZKMMController(platform::UserDefaults& settings);
    ~ZKMMController() override;

    void setProfile(IQVD_Profile* profile) { mProfile = profile; }
    void setSelectedMacroSID(const QString& sid) { mMacroSID = sid; }
    void showMMWindowAndCreateMacro(bool create);
    // The window to run the modal session on.
    QWidget* window() const;
    // The selected macro's SID; unchanged when no macro row is selected.
    void getSelectedMacroSID(IQVD_String& sid) const;

    // --- actions ---
    void addMacro();
    void deleteMacro();
    void editMacroList(int tag);
    void startRecording();
    void modifyEventList(int tag);
    void insertMouseEvents(int tag);
    void insertDelay();
    void done();
    void cancel();
    void help();
    // Whether a context-menu command is available now.
    bool validateMenuItem(int tag) const;

    // --- what the tables ask ---
    // Settles a pending name edit; true only when that raised the
    // duplicate-name warning.
    bool macroNameEdited();
    void updateTheEditedCell(CustomizedTblView* table, const QString& text);
    bool isShowingSheet() const;
    bool isRecording() const { return mRecordingEvents; }

    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;

    // --- for the tests and the main window ---
    CustomizedTblView* macroList() const { return mMacroList; }
    CustomizedTblView* eventList() const { return mEventList; }
    QPushButton* recordButton() const { return mRecordButton; }
    QPushButton* addButton() const { return mAddMacro; }
    QPushButton* removeButton() const { return mRemoveMacro; }
    QPushButton* okButton() const { return mOkBtn; }
    QPushButton* cancelButton() const { return mCancelBtn; }
    QPushButton* helpButton() const { return mHelpBtn; }
    QCheckBox* recordDelaysBox() const { return mRecordDelayBtn; }
    QCheckBox* displayOnLCDBox() const { return mDisplayProfileBtn; }
    QLabel* indicator() const { return mIndicator; }
    QString indicatorImageName() const { return mIndicatorName; }
    QMenu* macroMenu() const { return mMacroMenu; }
    QMenu* eventMenu() const { return mEventMenu; }
    QAction* menuAction(int tag) const;
    // The rows as shown: macro names, and each event's text.
    QStringList macroNames() const;
    QStringList eventTexts() const;
    QStringList eventImages() const;
    CMacroRecorder& recorder() { return *mMacroRecorder; }
    // The sheet shown on the window, if any.
    QMessageBox* sheet() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct MacroRow
    {
        QString name;
        QString sid;
    };
    struct EventRow
    {
        QString text;
        QString image;
    };

    void buildWindow();
    QMenu* buildEventMenu();
    void populateMacroList();
    void sortArray();
    void populateDetails();
    void insertEventItem(int index, const IQVD_Event* event);
    void createNewMacro();
    void renameEditedMacro(int row, const QString& typed);
    void deleteSelectedMacros();
    void startRecordingEvents();
    void stopRecordingEvents();
    void copyTheEventSequence();
    void enableAll(bool enable);
    void enableSelectedControls(bool enable);
    void deleteEvents();
    void editSelectedDelay();
    void updateEditedDelay(int row, const QString& typed);
    void selectMacroRowBySID(const QString& sid);
    void reloadMacroList();
    void reloadEventList();
    void setIndicator(const QString& imageName);
    QMessageBox* showSheet(int icon, const QString& title, const QString& message);
    void endSession(int code);
    void observe(bool on);

    platform::UserDefaults& mSettings;
    std::unique_ptr<ZKDialogView> mWindow;
    QPushButton* mRecordButton = nullptr;
    QLabel* mRecordDelayLabel = nullptr;
    QCheckBox* mRecordDelayBtn = nullptr;
    QCheckBox* mDisplayProfileBtn = nullptr;
    QPushButton* mOkBtn = nullptr;
    QPushButton* mCancelBtn = nullptr;
    QPushButton* mHelpBtn = nullptr;
    CustomizedTblView* mMacroList = nullptr;
    CustomizedTblView* mEventList = nullptr;
    ZKMMTableModel* mMacroModel = nullptr;
    ZKMMTableModel* mEventModel = nullptr;
    QPushButton* mAddMacro = nullptr;
    QPushButton* mRemoveMacro = nullptr;
    QLabel* mIndicator = nullptr;
    QString mIndicatorName;
    QMenu* mMacroMenu = nullptr;
    QMenu* mEventMenu = nullptr;
    QPointer<QMessageBox> mSheet;

    IQVD_Profile* mProfile = nullptr;
    IQVD_MacroMultiKey* mMMK = nullptr;
    QString mMacroSID;
    std::unique_ptr<CMacroRecorder> mMacroRecorder;
    std::vector<MacroRow> mMacroNames;
    std::vector<EventRow> mEventSequence;
    int mInsertionPoint = 0;
    int mInlineRecordingIndex = 0;
    bool mRecordingEvents = false;
    bool mInlineRecording = false;
    bool mObserving = false;
};
