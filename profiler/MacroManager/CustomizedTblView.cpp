/*
 * Shows rows supplied by callbacks in a table and hands finished cell edits to a ZKMMController
 * without writing them to the model. beginEdit() stores the starting text and opens an editor
 * through the delegate, which registers it in mEditor. A commit puts the typed text in mCommitted,
 * and closeEditor() passes it on once the editor is closed. An edit closed without a commit leaves
 * mCommitted empty, so the controller hears nothing.
 */
#include "MacroManager/CustomizedTblView.h"

#include "MacroManager/ZKMMController.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStyledItemDelegate>

#include <utility>

ZKMMTableModel::ZKMMTableModel(int columns, Rows rows, Cell cell, QObject* parent)
    : QAbstractTableModel(parent), mColumns(columns), mRows(std::move(rows)), mCell(std::move(cell))
{
}

int ZKMMTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : mRows();
}

int ZKMMTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : mColumns;
}

QVariant ZKMMTableModel::data(const QModelIndex& index, int role) const
{
    // The rows are counted afresh, as the controller's array may have shrunk since the view got
    // this index. The cell callback is thus not asked for a row past the end.
    if (!index.isValid() || index.row() >= mRows())
        return {};
    return mCell(index.row(), index.column(), role);
}

Qt::ItemFlags ZKMMTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() == mEditableColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

// A model reset makes attached views drop their selection and current cell, so a caller that wants
// them kept has to select again afterwards.
void ZKMMTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

// Cell editors whose end goes to the view's controller.
class ZKMMCellDelegate : public QStyledItemDelegate
{
public:
    explicit ZKMMCellDelegate(CustomizedTblView* view) : QStyledItemDelegate(view), mView(view) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        mView->mEditor = editor;
        // Not cleared when the editor closes, so the row can still be read while the controller
        // handles the committed text.
        mView->mEditedRow = index.row();
        if (mView->mEditFilter)
            QObject::connect(editor, &QLineEdit::textEdited, editor, [this, editor](const QString& typed) {
                const QString kept = mView->mEditFilter(typed);
                if (kept != typed)
                    editor->setText(kept);
            });
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex&) const override
    {
        auto* line = static_cast<QLineEdit*>(editor);
        line->setText(mView->mInitialText);
        line->selectAll();
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override
    {
        mView->editorCommitted(static_cast<QLineEdit*>(editor));
    }

private:
    CustomizedTblView* mView;
};

CustomizedTblView::CustomizedTblView(ZKMMController* controller, QWidget* parent)
    : QTableView(parent), mController(controller)
{
    setItemDelegate(new ZKMMCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Clicks and keys do not open an editor; beginEdit() does, by passing AllEditTriggers, which
    // Qt accepts whatever is set here. The cell must still be flagged editable by the model.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(20);
}

void CustomizedTblView::beginEdit(int row, int column, const QString& text)
{
    // Has to be set before edit(), which creates the editor and fills it from this text.
    mInitialText = text;
    const QModelIndex cell = model()->index(row, column);
    setCurrentIndex(cell);
    edit(cell, QAbstractItemView::AllEditTriggers, nullptr);
}

void CustomizedTblView::abandonEdit()
{
    // Dropping the text and mEditor first means that closeEditor() finds nothing to hand on, and a
    // late commit from this editor is ignored.
    mCommitted.reset();
    if (QLineEdit* editor = mEditor) {
        mEditor = nullptr;
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void CustomizedTblView::editorCommitted(QLineEdit* editor)
{
    if (editor != mEditor)
        return;
    mCommitted = editor->text();
}

void CustomizedTblView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor == mEditor)
        mEditor = nullptr;
    QTableView::closeEditor(editor, hint);
    // The controller may reload the table: only once the editor is gone.
    if (std::optional<QString> committed = std::exchange(mCommitted, std::nullopt))
        mController->updateTheEditedCell(this, *committed);
}

int CustomizedTblView::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndex current = currentIndex();
    // With rows 2 and 5 selected, a current row of 5 gives 5, while a current row of 3, which is
    // not selected, gives 2.
    if (current.isValid() && selectionModel()->isRowSelected(current.row()))
        return current.row();
    const QList<int> rows = selectedRowsAscending();
    return rows.isEmpty() ? -1 : rows.constFirst();
}

QList<int> CustomizedTblView::selectedRowsAscending() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model promises no row order, so the rows are sorted here.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CustomizedTblView::selectRow(int row)
{
    // In an empty table every row number ends up here and clears the selection.
    if (row < 0 || row >= model()->rowCount()) {
        clearSelection();
        return;
    }
    setCurrentIndex(model()->index(row, model()->columnCount() - 1));
    QTableView::selectRow(row);
}

void CustomizedTblView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    // The sheet is checked first, so macroNameEdited() is not called while one is showing. When it
    // returns true, no menu opens.
    if (!mContextMenu || mController->isShowingSheet() || mController->macroNameEdited())
        return;
    // An existing selection is left as it is. Over empty space nothing gets selected, but the menu
    // still opens.
    if (selectedRowsAscending().isEmpty()) {
        const QModelIndex under = indexAt(event->pos());
        if (under.isValid())
            selectRow(under.row());
    }
    mContextMenu->popup(event->globalPos());
}
