/*
 * Shows a dataset's rows in a Qt table view and keeps the view's cursor and the dataset's current
 * row in step. The source model follows the dataset, and GridModel lays the list of shown columns
 * over it, so a change of rows or columns must reach the view between a begin and an end call,
 * with that list rebuilt in between. A key or a press moves the dataset first, and the view
 * follows only if the move is accepted. Moves that start in the dataset arrive through
 * followDataset. The syncing counter and pressedRow keep each direction from answering the other.
 */
#include "DBGrids.h"
#include "DBGrids_p.h"

#include "ClassRegistry.h"
#include "DesignLoader.h"
#include "Dialogs.h"
#include "Events.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QScopeGuard>

using namespace dbgrid;

namespace {

const TRegistration registration([] {
    RegisterClass<TDBGrid>();
    TEvents<TDBGrid>().add("OnCellClick", &TDBGrid::OnCellClick).add("OnKeyDown", &TDBGrid::OnKeyDown);
});

constexpr TDBGrid::TDBGridOptions kDefaultOptions = TDBGrid::TDBGridOptions::fromInt(
    TDBGrid::dgEditing | TDBGrid::dgTitles | TDBGrid::dgIndicator | TDBGrid::dgColumnResize | TDBGrid::dgColLines
    | TDBGrid::dgRowLines | TDBGrid::dgTabs | TDBGrid::dgConfirmDelete | TDBGrid::dgCancelOnExit);

// Rows whose texts size a column: those in view, and at least this many from the top one.
constexpr int kSizingRows = 25;
// The widest a column grows by its texts, in average characters.
constexpr int kMaxSizingChars = 40;

} // namespace

// ---- TDBGridPrivate ------------------------------------------------------------------

TDBGridPrivate::TDBGridPrivate(TDBGrid* grid)
    : q(grid), link(this), options(kDefaultOptions)
{
}

// Without defined columns, each source column is shown under its field's name. With them, only the
// visible ones are, in their order; one whose field isn't found keeps its place with a null field
// and shows empty cells, so users of shown must test the field. The model's column count comes
// from this list, so it may change only inside a model reset.
void TDBGridPrivate::rebuildShown()
{
    shown.clear();
    TDataSet* ds = dataSet();
    if (columns.isEmpty()) {
        for (int i = 0; i < source->columnCount(); ++i) {
            TField* field = source->FieldOfColumn(i);
            TColumn column;
            column.FieldName = field->FieldName();
            shown.append({column, field});
        }
        return;
    }
    for (const TColumn& column : columns)
        if (column.Visible)
            shown.append({column, ds ? ds->FindField(column.FieldName) : nullptr});
}

// The change and the rebuilt list both fall between beginReset and endReset, so the view never
// asks for cells by a column count that no longer holds. afterReset comes last because it needs
// the new columns in the view.
void TDBGridPrivate::reset(const std::function<void()>& change)
{
    model->beginReset();
    change();
    rebuildShown();
    model->endReset();
    afterReset();
}

void TDBGridPrivate::afterReset()
{
    // After a reset the view has lost its cursor and the old row number means nothing. Forgetting
    // it makes updateIndicator announce the current row even if its number is the same as before.
    indicatorRow = -1;
    applyWidths();
    showSortIndicator();
    followDataset(source->CurrentRow());
}

// Reads the field's value of the moment, not that of a given row: for a row other than the current
// one it must run inside ReadDisplayRow, as applyWidths and the export do. The column must be a
// valid position in shown.
QString TDBGridPrivate::cellText(int column) const
{
    const Shown& s = shown.at(column);
    return s.field ? s.column.DisplayTextOf(s.field->DisplayText()) : QString();
}

// Sets the width of each shown column: a Width of 0 or more is taken as it stands, a negative one
// is worked out from the title and the texts of a sample of rows. Reading the sample instead of
// the whole dataset keeps the cost bounded on large tables.
void TDBGridPrivate::applyWidths()
{
    const QFontMetrics metrics = view->fontMetrics();
    const QFontMetrics titleMetrics(view->horizontalHeader()->font());
    // Room for the cell's margins, and in a title for the sort indicator too.
    const int cellPadding = 2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 8;
    const int titlePadding = cellPadding + titleMetrics.height();
    const int maxText = metrics.averageCharWidth() * kMaxSizingChars;

    QList<int> textWidth(shown.size(), 0);
    TDataSet* ds = dataSet();
    const int rows = model->rowCount();
    if (ds && rows > 0) {
        const int rowHeight = std::max(1, view->verticalHeader()->defaultSectionSize());
        // rowAt() gives -1 when no row lies at the top edge, as before the first layout; the
        // sample then starts at row 0.
        const int top = std::max(0, view->rowAt(0));
        // With rows of 20 pixels, a viewport of 600 asks for 600 / 20 + 1 = 31 rows, and one of
        // 200 for 11, which is raised to 25. The sum stops at the last row.
        const int last = std::min(rows, top + std::max(kSizingRows, view->viewport()->height() / rowHeight + 1));
        for (int row = top; row < last; ++row) {
            try {
                ds->ReadDisplayRow(row, [&] {
                    for (int i = 0; i < shown.size(); ++i)
                        if (shown.at(i).column.Width < 0)
                            textWidth[i] = std::max(textWidth[i], metrics.horizontalAdvance(cellText(i)));
                });
            } catch (const std::exception&) {
                // A row that cannot be computed sizes nothing; painting it shows what it can.
            }
        }
    }
    for (int i = 0; i < shown.size(); ++i) {
        int width = shown.at(i).column.Width;
        if (width < 0) {
            const QString title = model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            // Only the cells' texts are capped, never the title. With characters of 7 pixels the
            // cap is 280: a text of 500 counts as 280, but a title of 300 still gets its 300 plus
            // padding.
            width = std::max(titleMetrics.horizontalAdvance(title) + titlePadding,
                             std::min(textWidth[i], maxText) + cellPadding);
        }
        view->setColumnWidth(i, width);
    }
}

// Brings the view's cursor to the dataset's row, keeping the column the person was in. A row
// outside the model, such as -1 for none, clears both the selection and the current cell.
void TDBGridPrivate::followDataset(int row)
{
    // The dataset is moving because of a mouse press on this same row, and the view will select
    // the cell itself once the press reaches it. If the dataset lands on another row, the cursor
    // is moved here as usual.
    if (row >= 0 && row == pressedRow) {
        updateIndicator();
        return;
    }
    // While syncing is not zero, the handler of the selection's currentRowChanged leaves the
    // dataset alone; without it, this move would be sent back as one of the person's.
    SyncGuard guard(syncing);
    QItemSelectionModel* selection = view->selectionModel();
    if (row < 0 || row >= model->rowCount() || model->columnCount() == 0) {
        selection->clear();
    } else {
        // With no current cell the column is -1 and becomes 0; column 5 in a grid that now has 3
        // becomes 2.
        const int column = std::clamp(view->currentIndex().column(), 0, model->columnCount() - 1);
        const QModelIndex index = model->index(row, column);
        QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
        if (options & TDBGrid::dgRowSelect)
            flags |= QItemSelectionModel::Rows;
        selection->setCurrentIndex(index, flags);
        view->scrollTo(index);
    }
    updateIndicator();
}

void TDBGridPrivate::updateIndicator()
{
    TDataSet* ds = dataSet();
    const int row = source->CurrentRow();
    const TDataSetState state = ds ? ds->State() : dsInactive;
    // Row and state are compared together: entering edit changes the mark without changing the
    // row.
    if (row == indicatorRow && state == indicatorState)
        return;
    // The row left must repaint to lose its mark and the new one to gain it; when only the state
    // changed they are the same row, announced once.
    model->rowHeaderChanged(indicatorRow);
    if (row != indicatorRow)
        model->rowHeaderChanged(row);
    indicatorRow = row;
    indicatorState = state;
}

// Returns false only when the source refuses the move, and callers must then leave the cursor
// where it was. Being on the row already counts as success, which also ends the round trip when
// the view reports a move the dataset has just made.
bool TDBGridPrivate::moveDataset(int row)
{
    if (!dataSet() || row == source->CurrentRow())
        return true;
    return source->SetCurrentRow(row);
}

void TDBGridPrivate::applyOptions()
{
    view->setEditTriggers(options & TDBGrid::dgEditing
                              ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                    | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked
                              : QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->setVisible(options & TDBGrid::dgTitles);
    view->verticalHeader()->setVisible(options & TDBGrid::dgIndicator);
    view->horizontalHeader()->setSectionResizeMode(options & TDBGrid::dgColumnResize ? QHeaderView::Interactive
                                                                                      : QHeaderView::Fixed);
    // QTableView has a single switch for its grid, so either of the two options draws the lines
    // both ways.
    view->setShowGrid(options & (TDBGrid::dgColLines | TDBGrid::dgRowLines));
    view->setTabKeyNavigation(options & TDBGrid::dgTabs);
    view->setSelectionBehavior(options & TDBGrid::dgRowSelect ? QAbstractItemView::SelectRows
                                                              : QAbstractItemView::SelectItems);
    // Both need it: cells are written through the source model, while the row enters edit through
    // the link.
    source->SetReadOnly(readOnly);
    link.SetReadOnly(readOnly);
    // Selects the current row again, since the choice between a whole row and a single cell may
    // have changed.
    followDataset(source->CurrentRow());
}

void TDBGridPrivate::deleteRow()
{
    TDataSet* ds = dataSet();
    if (!ds || !canEdit() || ds->IsEmpty())
        return;
    if ((options & TDBGrid::dgConfirmDelete)
        && MessageDlg(QStringLiteral("¿Eliminar el registro?"), mtConfirmation, mbOKCancel) != mrOk)
        return;
    ds->Delete();
}

void TDBGridPrivate::sortByColumn(int column)
{
    TDataSet* ds = dataSet();
    TField* field = shown.value(column).field;
    // Whatever the sort did, the indicator tells the order the rows are in.
    const auto showOrder = qScopeGuard([this] { showSortIndicator(); });
    if (!ds || !field)
        return;
    // A first click on a title sorts ascending, a second one descending, a third ascending again.
    // Another column always starts ascending, because again is false there.
    const bool again = ds->SortFieldName().compare(field->FieldName(), Qt::CaseInsensitive) == 0;
    ds->SortBy(field, again && !ds->SortDescending());
}

void TDBGridPrivate::showSortIndicator()
{
    QHeaderView* header = view->horizontalHeader();
    TDataSet* ds = dataSet();
    const QString sorted = ds ? ds->SortFieldName() : QString();
    int column = -1;
    // If two columns show the same field, the first takes the arrow. When the sorting field is not
    // among those shown, column stays -1 and no title has one.
    for (int i = 0; i < shown.size() && !sorted.isEmpty(); ++i)
        if (shown.at(i).field && shown.at(i).field->FieldName().compare(sorted, Qt::CaseInsensitive) == 0) {
            column = i;
            break;
        }
    header->setSortIndicator(column, ds && ds->SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

namespace dbgrid {

// ---- GridModel ---------------------------------------------------------------------

QModelIndex GridModel::sourceIndex(const QModelIndex& index) const
{
    const int column = m_d->sourceColumn(index.column());
    // A shown column that has no source column gets an invalid index; data, flags and setData each
    // test for it.
    return column < 0 ? QModelIndex() : m_d->source->index(index.row(), column);
}

int GridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_d->source->rowCount();
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_d->shown.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    const QModelIndex source = sourceIndex(index);
    if (!source.isValid())
        return QVariant();
    const QVariant value = m_d->source->data(source, role);
    // Only the display text goes through PickList. The edit role returns the stored value
    // untouched, and the delegate relies on that to find the matching entry when it opens an
    // editor.
    if (role == Qt::DisplayRole)
        return m_d->shown.at(index.column()).column.DisplayTextOf(value.toString());
    return value;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical) {
        // The indicator: the current row, and whether it is being edited or is new.
        TDataSet* ds = m_d->dataSet();
        if (!ds || section != m_d->source->CurrentRow())
            return QString();
        switch (ds->State()) {
        case dsEdit: return QStringLiteral("I");
        case dsInsert: return QStringLiteral("*");
        default: return QStringLiteral("\u25B6");
        }
    }
    if (section < 0 || section >= m_d->shown.size())
        return QVariant();
    const auto& shown = m_d->shown.at(section);
    if (!shown.column.Title.isEmpty())
        return shown.column.Title;
    return shown.field ? shown.field->DisplayLabel() : shown.column.FieldName;
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    const QModelIndex source = sourceIndex(index);
    // A cell with no field behind it can still be reached by the cursor, but not edited.
    if (!source.isValid())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    Qt::ItemFlags result = m_d->source->flags(source);
    if (!m_d->canEdit() || m_d->shown.at(index.column()).column.ReadOnly)
        result &= ~Qt::ItemIsEditable;
    return result;
}

// The value arrives in its stored form, already translated back from the PickList text by the
// delegate. A false result matters: when the focus leaves the grid, the delegate answers it by
// showing the field's value again and taking the focus back.
bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!(flags(index) & Qt::ItemIsEditable))
        return false;
    const QModelIndex source = sourceIndex(index);
    return source.isValid() && m_d->source->setData(source, value, role);
}

// ---- GridView ----------------------------------------------------------------------

QModelIndex GridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // The base class only works out the target. The dataset is asked before the view moves, so if
    // it refuses to leave the row, returning the current index keeps the cursor there.
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (target.isValid() && target.row() != currentIndex().row() && !m_d->moveDataset(target.row()))
        return currentIndex();
    return target;
}

void GridView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        // The view selects the cell pressed itself; selected beforehand, the press would
        // count as a click on a selected cell, which opens its editor after a while.
        m_d->pressedRow = index.row();
        const bool moved = m_d->moveDataset(index.row());
        m_d->pressedRow = -1;
        // The dataset would not leave its row, so the press ends here; passed on, the view would
        // select a cell of a row that isn't current.
        if (!moved) {
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void GridView::keyPressEvent(QKeyEvent* event)
{
    TDBGrid* q = m_d->q;
    if (q->OnKeyDown) {
        // The handler consumes a key by setting it to 0; nothing after it runs then, neither the
        // grid's own keys nor the view's.
        int key = event->key();
        RunGuarded(q, [&] { q->OnKeyDown(q, key, event->modifiers()); });
        if (key == 0) {
            event->accept();
            return;
        }
    }
    // Qt marks keys of the numeric pad with a modifier of their own; removing it lets Insert and
    // Ctrl+Delete work from there too.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
        if (m_d->canEdit())
            RunGuarded(q, [this] { m_d->dataSet()->Append(); });
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
        RunGuarded(q, [this] { m_d->deleteRow(); });
        event->accept();
        return;
    }
    // Only for a row in edit with no editor open. Otherwise Escape goes on to the view, and with
    // nothing to cancel it is not swallowed here.
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier && state() != EditingState) {
        TDataSet* ds = m_d->dataSet();
        if (ds && (ds->State() == dsEdit || ds->State() == dsInsert)) {
            RunGuarded(q, [ds] { ds->Cancel(); });
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

bool GridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Repeats the tests the view makes before opening an editor, because prepareEditing may move
    // the dataset: a click or key that opens nothing must not do so. The row does not enter edit
    // yet; that waits for the first change in the editor.
    const bool opens = index.isValid() && state() != EditingState && (model()->flags(index) & Qt::ItemIsEditable)
        && (trigger == AllEditTriggers || (editTriggers() & trigger));
    if (opens && !m_d->prepareEditing(index.row()))
        return false;
    return QTableView::edit(index, trigger, event);
}

void GridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, hint);
    // This hint comes from Escape in the editor. Typing one letter has already put the row in
    // edit, so leaving with no field written would keep it there; cancelUntouched returns it to
    // browsing, but leaves a row with other changes in edit.
    if (hint == QAbstractItemDelegate::RevertModelCache)
        RunGuarded(m_d->q, [this] { m_d->cancelUntouched(); });
}

// The row headers hold the indicator alone, so their width is that of its widest mark;
// measuring every header again after each row that comes would cost more with every row.
class IndicatorHeader : public QHeaderView {
public:
    explicit IndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

    QSize sizeHint() const override
    {
        const int mark = fontMetrics().horizontalAdvance(QStringLiteral("\u25B6"));
        const int margins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
        // With a mark of 10 pixels and a style margin of 4, margins is 8 and the width 10 + 16 =
        // 26; it never falls below 16.
        return QSize(std::max(mark + 2 * margins, 16), defaultSectionSize());
    }
};

// OnEnter and OnExit of the grid: the focus moving into a cell editor is no exit.
class GridFocusWatcher : public QObject {
public:
    GridFocusWatcher(TDBGridPrivate* d) : QObject(d->q), m_d(d) {}

protected:
    // Only watches: it returns false on every path, so the view still handles its focus events.
    // m_inside stays true while an editor has the focus, so coming back from it raises no second
    // OnEnter.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return false;
        QWidget* view = m_d->view;
        QWidget* focus = QApplication::focusWidget();
        // When FocusOut arrives, Qt has already set the new focus widget, so this tells where the
        // focus went; null means no widget of the application has it.
        const bool inside = focus && (focus == view || view->isAncestorOf(focus));
        TDBGrid* q = m_d->q;
        if (event->type() == QEvent::FocusIn && !m_inside) {
            m_inside = true;
            if (q->OnEnter)
                RunGuarded(q, [q] { q->OnEnter(q); });
        } else if (event->type() == QEvent::FocusOut && m_inside && !inside) {
            m_inside = false;
            // A new row nobody filled in is dropped before OnExit runs, so the handler finds the
            // dataset without it. A row in edit, or a new one with changes, is left as it is.
            if (m_d->options & TDBGrid::dgCancelOnExit) {
                TDataSet* ds = m_d->dataSet();
                if (ds && ds->State() == dsInsert && !ds->Modified())
                    RunGuarded(q, [ds] { ds->Cancel(); });
            }
            if (q->OnExit)
                RunGuarded(q, [q] { q->OnExit(q); });
        }
        return false;
    }

private:
    TDBGridPrivate* m_d;
    bool m_inside = false;
};

} // namespace dbgrid

// ---- TDBGrid -----------------------------------------------------------------------

TDBGrid::TDBGrid(TComponent* AOwner)
    : TWinControl(AOwner), d(std::make_unique<TDBGridPrivate>(this))
{
    d->source = new TDataSetModel(this);
    d->source->SetErrorHandler([this](const std::exception& e) { Application->HandleException(this, e); });
    d->view = new GridView(d.get());
    d->model = new GridModel(d.get());
    d->view->setVerticalHeader(new IndicatorHeader(d->view));
    d->view->setModel(d->model);
    d->delegate = new GridDelegate(d.get(), d->view);
    d->view->setItemDelegate(d->delegate);
    d->view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Set on the header installed above; set before setVerticalHeader, it would be lost with the
    // header replaced.
    d->view->verticalHeader()->setDefaultSectionSize(d->view->fontMetrics().height() + 6);
    d->view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Titles sort the rows; the indicator shows by which column and which way.
    QHeaderView* titles = d->view->horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setSortIndicatorShown(true);
    titles->setSortIndicator(-1, Qt::AscendingOrder);
    SetWidget(d->view);

    TDBGridPrivate* p = d.get();
    connect(d->source, &QAbstractItemModel::modelAboutToBeReset, this, [p] { p->model->beginReset(); });
    // The columns may differ after the source's reset, so the list is rebuilt while the grid's
    // model is still in its own.
    connect(d->source, &QAbstractItemModel::modelReset, this, [p] {
        p->rebuildShown();
        p->model->endReset();
        p->afterReset();
    });
    // Rows come and go one at a time; meanwhile the view's cursor moves with them, which
    // is no move of the person's.
    connect(d->source, &QAbstractItemModel::rowsAboutToBeInserted, this, [p](const QModelIndex&, int first, int last) {
        // Raised before the view hears of the rows and lowered only after the matching end call,
        // so that the cursor's shift falls wholly inside.
        ++p->syncing;
        p->model->beginInsert(first, last);
    });
    connect(d->source, &QAbstractItemModel::rowsInserted, this, [p] {
        p->model->endInsert();
        --p->syncing;
    });
    connect(d->source, &QAbstractItemModel::rowsAboutToBeRemoved, this, [p](const QModelIndex&, int first, int last) {
        ++p->syncing;
        p->model->beginRemove(first, last);
    });
    connect(d->source, &QAbstractItemModel::rowsRemoved, this, [p] {
        p->model->endRemove();
        --p->syncing;
    });
    // Only the rows are passed on: column numbers of the source are not those of the grid, where
    // columns can be hidden or reordered.
    connect(d->source, &QAbstractItemModel::dataChanged, this,
            [p](const QModelIndex& first, const QModelIndex& last) { p->model->rowsChanged(first.row(), last.row()); });
    connect(d->source, &TDataSetModel::currentRowChanged, this, [p](int row) { p->followDataset(row); });
    // A move of the cursor that did not pass through the mouse or the keys (from code).
    connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [p](const QModelIndex& current) {
                // Moves by key or mouse also end here, but the dataset is then on that row already
                // and moveDataset returns at once.
                if (p->syncing == 0 && current.isValid())
                    p->moveDataset(current.row());
            });
    connect(titles, &QHeaderView::sectionClicked, this,
            [this](int section) { RunGuarded(this, [this, section] { d->sortByColumn(section); }); });
    connect(d->view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (OnCellClick)
            RunGuarded(this, [this, index] { OnCellClick(this, index.column()); });
    });
    connect(d->view, &QAbstractItemView::doubleClicked, this, [this] {
        if (OnDblClick)
            RunGuarded(this, [this] { OnDblClick(this); });
    });
    d->view->installEventFilter(new GridFocusWatcher(p));
    // Comes after the models, headers and selection are in place, since it touches all of them.
    d->applyOptions();
    SetColor(Colors::clWindow);
}

TDBGrid::~TDBGrid()
{
    // Detached first, so that no dataset event reaches the view or model while they are being
    // deleted.
    d->link.SetDataSource(nullptr);
    d->source->SetDataSource(nullptr);
    // The view and its model point into d: they go first, before the control's own
    // clean-up would delete the widget after d is gone.
    delete d->view;
    delete d->model;
}

QTableView* TDBGrid::View() const
{
    return d->view;
}

TDataSource* TDBGrid::DataSource() const
{
    return d->source->DataSource();
}

void TDBGrid::SetDataSource(TDataSource* source)
{
    // Link and source model must always follow the same data source: the first brings edit state
    // and requests to write the open editor, the second the rows.
    d->link.SetDataSource(source);
    d->source->SetDataSource(source);
}

TDataSet* TDBGrid::DataSet() const
{
    return d->dataSet();
}

TDBGrid::TDBGridOptions TDBGrid::Options() const
{
    return d->options;
}

void TDBGrid::SetOptions(TDBGridOptions options)
{
    d->options = options;
    d->applyOptions();
}

bool TDBGrid::ReadOnly() const
{
    return d->readOnly;
}

void TDBGrid::SetReadOnly(bool readOnly)
{
    d->readOnly = readOnly;
    d->applyOptions();
}

QList<TColumn> TDBGrid::Columns() const
{
    return d->columns;
}

void TDBGrid::SetColumns(const QList<TColumn>& columns)
{
    d->reset([&] { d->columns = columns; });
}

int TDBGrid::ShownColumnCount() const
{
    return int(d->shown.size());
}

TColumn TDBGrid::ShownColumn(int index) const
{
    // An index out of range, -1 included, gives a default column; ColumnField gives null likewise,
    // so SelectedField is null when there is no current cell.
    return d->shown.value(index).column;
}

TField* TDBGrid::ColumnField(int index) const
{
    return d->shown.value(index).field;
}

int TDBGrid::SelectedIndex() const
{
    const QModelIndex current = d->view->currentIndex();
    return current.isValid() ? current.column() : -1;
}

TField* TDBGrid::SelectedField() const
{
    return ColumnField(SelectedIndex());
}

// Reads the Columns property of a design and leaves the others to the base class. The whole list
// is built and checked before SetColumns, so an entry that throws leaves the grid's columns as
// they were.
bool TDBGrid::ReadProperty(const QString& name, const QJsonValue& value)
{
    if (name != QLatin1String("Columns"))
        return TWinControl::ReadProperty(name, value);
    if (!value.isArray())
        throw EDesignError(QStringLiteral("Columns: se esperaba una lista de columnas"));
    QList<TColumn> columns;
    const QJsonArray entries = value.toArray();
    auto texts = [](const QJsonValue& list) {
        QStringList out;
        for (const QJsonValue& text : list.toArray())
            out.append(text.toString());
        return out;
    };
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // An entry that isn't an object becomes an empty one, and is then rejected for its missing
        // FieldName.
        const QJsonObject entry = entries.at(i).toObject();
        TColumn column;
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            const QString key = it.key();
            if (key == QLatin1String("FieldName")) {
                column.FieldName = it->toString();
            } else if (key == QLatin1String("Title")) {
                // Takes both forms: "Nombre" and {"Caption": "Nombre"} give the same title.
                column.Title = it->isObject() ? it->toObject().value(QLatin1String("Caption")).toString() : it->toString();
            } else if (key == QLatin1String("Width")) {
                // A width that isn't an integer becomes -1, which applyWidths takes as sized by
                // content.
                column.Width = it->toInt(-1);
            } else if (key == QLatin1String("PickList")) {
                column.PickList = texts(*it);
            } else if (key == QLatin1String("Values")) {
                column.Values = texts(*it);
            } else if (key == QLatin1String("ReadOnly")) {
                column.ReadOnly = it->toBool();
            } else if (key == QLatin1String("Visible")) {
                column.Visible = it->toBool(true);
            } else {
                throw EDesignError(QStringLiteral("Columns[%1]: propiedad desconocida '%2'").arg(i).arg(key));
            }
        }
        if (column.FieldName.isEmpty())
            throw EDesignError(QStringLiteral("Columns[%1]: falta FieldName").arg(i));
        // The two lists are paired by position: Values "1", "2" with PickList "Alta", "Baja"
        // stores "2" for "Baja". A PickList alone is valid, and its texts are then stored as they
        // are.
        if (!column.Values.isEmpty() && column.Values.size() != column.PickList.size())
            throw EDesignError(QStringLiteral("Columns[%1]: Values debe tener tantos valores como PickList textos").arg(i));
        columns.append(column);
    }
    SetColumns(columns);
    return true;
}
