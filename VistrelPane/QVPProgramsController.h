/*
 * Declares the programs tab and the table it shows applets in. The tab keeps the applet list and
 * the device list as QVariantMap entries, and its lookups take a table row or a pop-up index and
 * turn it into a name, path or device id. The table records which cell was clicked and signals a
 * removal request instead of deleting anything itself. The tab's actions, settings changes and
 * Vistrel's notice all work on the same stored lists.
 */
#pragma once

#include "QVPMainController.h"

#include <QList>
#include <QPixmap>
#include <QTableWidget>
#include <QVariantMap>

// These types appear here only as pointers, so declarations are enough. A source file that uses
// their members must include the full headers.
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QVPImageAndTextCell;

// The applet table: the forward-delete key asks for the selected applet's
// removal, and the context menu opens on the name column only.
class QVPProgramsCustomTableView : public QTableWidget {
    Q_OBJECT

public:
    QVPProgramsCustomTableView(QMenu* menu, QWidget* parent);
    int clickedRow() const { return mClickedRow; }
    int clickedColumn() const { return mClickedColumn; }

signals:
    void removeAppletFromTableView();

protected:
    // This override takes the place of QTableWidget's own key handling. Keys it does not consume
    // have to go on to the base class, or moving through the rows with the arrow keys stops
    // working.
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* mMenu;
    // -1 is no valid row or column and marks that no click has been recorded yet. Check for it
    // before using either value as an index.
    int mClickedRow = -1;
    int mClickedColumn = -1;
};

// The programs tab: the applets Vistrel knows, filtered by device, with the
// selected one's details: enabled, per-device permission, auto-start,
// foreground locking, start, configure and delete.
class QVPProgramsController : public QVPPaneTab {
    Q_OBJECT

public:
    static constexpr int kDeleteTag = 1;

    explicit QVPProgramsController(QWidget* parent = nullptr);

    void loadTabView() override;
    void reloadTableViews();
    void setAppletsList(const QList<QVariantMap>& applets);
    // This hands out a reference to the member, not a copy. A caller that needs the old entries
    // after setAppletsList() has to copy them first.
    const QList<QVariantMap>& appletsList() const { return mAppletsList; }
    const QList<QVariantMap>& runningDeviceContainer() const { return mRunningDevicesContainer; }
    const QVariantMap& appletsDictionary() const { return mAppletsDictionary; }
    const QVariantMap& programsUIStatusDict() const { return mProgramsUIStatusDict; }

    QString selectedAppletName(int row) const;
    QString selectedAppletPath(int row) const;
    QString selectedDeviceName(int index) const;
    int selectedDeviceID(int index) const;

    void addDevicesListToPopUpMenu();
    void showAppletsForSelectedDevice();
    void appletsListForAppletsRunningOnAllDevices();
    void appletsListForAppletsRunningOnDevice(int deviceId);
    void selectFirstAppletAndUpdateUI();
    void updateAppletInfoInUI(const QVariantMap& applet);
    // The map is taken by value, so changes made to it inside do not reach the caller's copy.
    void appletInfoSettingsChanged(QVariantMap applet);
    void hideUI(bool hide);

    // Actions.
    void configure();
    void start();
    void identifyProgramsSettingsChanged();
    void deleteItemFromTableView();
    void removeApplet();
    void deleteSheetDidEnd(int returnCode);
    void deleteApplet();
    bool validateMenuItem(int tag) const;
    // A click on a check box of the applet table or the permission table.
    void setAppletEnabled(int row, bool enabled);
    void setDevicePermission(int row, bool allowed);

    // Vistrel's notice.
    void appletInfoUpdatedFor(const QString& name, const QString& path);

    // The controls, for the program's tests.
    QLabel* mAppletImage = nullptr;
    QLabel* mAppletName = nullptr;
    QLabel* mAppletPath = nullptr;
    QCheckBox* mAutoStartApplet = nullptr;
    QPushButton* mConfigureButton = nullptr;
    QTableWidget* mDevicesRunningView = nullptr;
    QCheckBox* mForegroundDisplay = nullptr;
    QVPProgramsCustomTableView* mProgramTableView = nullptr;
    QComboBox* mShowApplets = nullptr;
    QPushButton* mStartButton = nullptr;
    QMenu* mDeleteMenu = nullptr;
    QLabel* mNOAppletsField = nullptr;

private:
    int selectedRow() const;
    void tableViewSelectionDidChange();
    void fillAppletTable();
    void fillPermissionTable();
    QString text(const QString& key) const;
    bool isProfilerClient(const QString& name) const;

    QList<QWidget*> mDetailControls;
    QList<QVariantMap> mRunningDevicesContainer;
    QList<QVariantMap> mAppletsList;
    QVariantMap mProgramsUIStatusDict;
    QVariantMap mAppletsDictionary;
    QVPImageAndTextCell* mImgAndTxtObj = nullptr;
    QPixmap mGreenImage;
    QPixmap mRedImage;
    bool mClientDevPermissionChanged = false;
    bool mFilling = false;
};
