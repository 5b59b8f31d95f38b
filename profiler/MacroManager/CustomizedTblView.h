#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <optional>

class QLineEdit;
class QMenu;
class ZKMMController;

// A table whose rows come from its controller's arrays: the controller
// answers the row count and each cell, and reload() shows the arrays again.
class ZKMMTableModel : public QAbstractTableModel
{
public:
    using Rows = std::function<int()>;
    using Cell = std::function<QVariant(int row, int column, int role)>;

    ZKMMTableModel(int columns, Rows rows, Cell cell, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void setEditableColumn(int column) { mEditableColumn = column; }
    void reload();

private:
    int mColumns;
    Rows mRows;
    Cell mCell;
    int mEditableColumn = -1;
};

// The macro manager's tables: a context menu that settles a pending name
// edit first and selects the row under the pointer when none is, and cell
// edits that end in the controller (which decides what the edit means)
// rather than in the model.
class CustomizedTblView : public QTableView
{
public:
    explicit CustomizedTblView(ZKMMController* controller, QWidget* parent = nullptr);

    void setContextMenu(QMenu* menu) { mContextMenu = menu; }
    QMenu* contextMenu() const { return mContextMenu; }

    // Starts editing a cell with the given text, all of it selected.
    void beginEdit(int row, int column, const QString& text);
    // The open editor, if any; its row.
    QLineEdit* pendingEditor() const { return mEditor; }
    int editedRow() const { return mEditedRow; }
    // Closes the open editor without taking its text.
    void abandonEdit();
    // What the controller trims from an event delay while it is typed.
    void setEditFilter(std::function<QString(const QString&)> filter) { mEditFilter = std::move(filter); }

    // The selected row a single-row command works on (the current row when it
    // is selected, else the first selected); -1 for none.
    int selectedRow() const;
    QList<int> selectedRowsAscending() const;
    void selectRow(int row);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class ZKMMCellDelegate;
    void editorCommitted(QLineEdit* editor);

    ZKMMController* mController;
    QMenu* mContextMenu = nullptr;
    QPointer<QLineEdit> mEditor;
    int mEditedRow = -1;
    QString mInitialText;
    // The text of an edit that was committed, handed on once its editor
    // is closed.
    std::optional<QString> mCommitted;
    std::function<QString(const QString&)> mEditFilter;
};
