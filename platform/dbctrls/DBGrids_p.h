#pragma once
// The grid's inner parts, shared by the files of the grid only: the table model over the
// dataset model's columns, the cell editors, the view and the grid's data link.
#include "DBGrids.h"

#include "DataSetModel.h"

#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

struct TDBGridPrivate;

namespace dbgrid {

// Grid columns over the dataset model's columns (one per visible field).
class GridModel : public QAbstractTableModel {
public:
    explicit GridModel(TDBGridPrivate* d) : m_d(d) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The dataset model's changes, passed on.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void beginInsert(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void endInsert() { endInsertRows(); }
    void beginRemove(int first, int last) { beginRemoveRows(QModelIndex(), first, last); }
    void endRemove() { endRemoveRows(); }
    void rowsChanged(int first, int last)
    {
        if (columnCount() > 0 && first >= 0 && last >= first)
            emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    }
    void rowHeaderChanged(int row)
    {
        if (row >= 0 && row < rowCount())
            emit headerDataChanged(Qt::Vertical, row, row);
    }

private:
    QModelIndex sourceIndex(const QModelIndex& index) const;
    TDBGridPrivate* m_d;
};

// Cell editors: a line edit, or for a column with a pick list an editable combo box
// offering its texts. Opening an editor changes nothing; the first change the person
// makes in it puts the row into edit, and a commit writes only a text that differs from
// the one the editor opened with.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(TDBGridPrivate* d, QObject* parent) : QStyledItemDelegate(parent), m_d(d) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Not while the person has changed the editor: a write elsewhere in the row (the
    // after-edit stamp) must not take their text away.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // The focus leaving an editor for a place out of the grid writes its text; for the grid
    // itself it waits for what took the focus there.
    bool eventFilter(QObject* object, QEvent* event) override;

    // Shows the cell's value in the editor, as when it opened.
    void loadEditor(QWidget* editor, const QModelIndex& index) const;
    // The value to store for what the person did in the editor; false when there is
    // nothing to write (untouched, or back to the text it opened with).
    bool pendingValue(QWidget* editor, const QModelIndex& index, QVariant* value) const;
    // The person's change has been written: the editor is untouched again.
    static void markWritten(QWidget* editor);

private:
    void changed(QWidget* editor) const;
    TDBGridPrivate* m_d;
};

class GridView : public QTableView {
public:
    explicit GridView(TDBGridPrivate* d) : m_d(d) {}
    bool isEditing() const { return state() == EditingState; }

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    TDBGridPrivate* m_d;
};

class GridLink : public TDataLink {
public:
    explicit GridLink(TDBGridPrivate* d) : m_d(d) {}

protected:
    void EditingChanged() override;
    // The open editor's change goes into the field now; a refusal stops the post.
    void UpdateData() override;

private:
    TDBGridPrivate* m_d;
};

// Raised for a scope; while raised, cursor moves of the view are the grid's own echo and
// do not move the dataset.
class SyncGuard {
public:
    explicit SyncGuard(int& counter) : m_counter(counter) { ++m_counter; }
    ~SyncGuard() { --m_counter; }
    SyncGuard(const SyncGuard&) = delete;
    SyncGuard& operator=(const SyncGuard&) = delete;

private:
    int& m_counter;
};

} // namespace dbgrid

struct TDBGridPrivate {
    struct Shown {
        TColumn column;
        QPointer<TField> field;
    };

    TDBGrid* q;
    TDataSetModel* source = nullptr;
    dbgrid::GridModel* model = nullptr;
    dbgrid::GridView* view = nullptr;
    dbgrid::GridDelegate* delegate = nullptr;
    dbgrid::GridLink link;
    QPointer<QWidget> openEditor;   // the cell editor last opened, while it lives
    QList<TColumn> columns;
    QList<Shown> shown;
    TDBGrid::TDBGridOptions options;
    bool readOnly = false;
    int syncing = 0;             // raised by SyncGuard, and between a model's begin and end
    int pressedRow = -1;         // while a mouse press moves the dataset: the row pressed
    int indicatorRow = -1;       // the row whose header shows the indicator
    TDataSetState indicatorState = dsInactive;

    explicit TDBGridPrivate(TDBGrid* grid);

    TDataSet* dataSet() const { return source->DataSet(); }
    bool canEdit() const { return dataSet() && (options & TDBGrid::dgEditing) && !readOnly; }
    int sourceColumn(int column) const
    {
        return column >= 0 && column < shown.size() ? source->ColumnOfField(shown.at(column).field) : -1;
    }

    void rebuildShown();
    // Builds the columns anew around a reset of the model.
    void reset(const std::function<void()>& change);
    void afterReset();
    // Each column without a width of its own gets the width of its title or of the widest
    // text among the rows in view, whichever is wider, up to a limit.
    void applyWidths();
    // Puts the view's current cell on the dataset's current row.
    void followDataset(int row);
    // Repaints the row headers whose indicator changed: the one it left and the one it is on.
    void updateIndicator();
    // Moves the dataset to a row the person went to; false when it stays where it was
    // (the refusal is reported and the view's cursor put back).
    bool moveDataset(int row);
    // Whether a cell editor may open on the row: the dataset is moved there, and could
    // enter edit there. It does not enter edit yet.
    bool prepareEditing(int row);
    // The person changed an open editor: the dataset enters edit, if it is not editing yet.
    // False when it refused (the refusal is reported).
    bool beginEdit();
    // Writes the open editor's change into its field; throws a refusal, leaving the field
    // and the editor with the old value.
    void writeEditor();
    void cancelUntouched();
    void applyOptions();
    void deleteRow();
    // A click on a column's title: sorted ascending by it, then descending, then ascending.
    void sortByColumn(int column);
    void showSortIndicator();
    // The text a shown column displays for the row being read.
    QString cellText(int column) const;
};
