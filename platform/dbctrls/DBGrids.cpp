#include "DBGrids.h"

#include "ClassRegistry.h"
#include "DataSetModel.h"
#include "DesignLoader.h"
#include "Dialogs.h"
#include "Events.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStyledItemDelegate>
#include <QTableView>

namespace {

const TRegistration registration([] {
    RegisterClass<TDBGrid>();
    TEvents<TDBGrid>().add("OnCellClick", &TDBGrid::OnCellClick).add("OnKeyDown", &TDBGrid::OnKeyDown);
});

constexpr TDBGrid::TDBGridOptions kDefaultOptions = TDBGrid::TDBGridOptions::fromInt(
    TDBGrid::dgEditing | TDBGrid::dgTitles | TDBGrid::dgIndicator | TDBGrid::dgColumnResize | TDBGrid::dgColLines
    | TDBGrid::dgRowLines | TDBGrid::dgTabs | TDBGrid::dgConfirmDelete | TDBGrid::dgCancelOnExit);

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

    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void rowsChanged(int first, int last)
    {
        if (columnCount() > 0 && first >= 0 && last >= first)
            emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    }
    void indicatorChanged()
    {
        if (rowCount() > 0)
            emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    }

private:
    QModelIndex sourceIndex(const QModelIndex& index) const;
    TDBGridPrivate* m_d;
};

// Columns with a pick list edit in a combo box offering its texts; the field keeps what
// it makes of the text picked (cut to its size).
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(TDBGridPrivate* d, QObject* parent) : QStyledItemDelegate(parent), m_d(d) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    TDBGridPrivate* m_d;
};

class GridView : public QTableView {
public:
    explicit GridView(TDBGridPrivate* d) : m_d(d) {}
    void commitEditor(QWidget* editor) { commitData(editor); }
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
    void UpdateData() override;

private:
    TDBGridPrivate* m_d;
};

} // namespace

struct TDBGridPrivate {
    struct Shown {
        TColumn column;
        QPointer<TField> field;
    };

    TDBGrid* q;
    TDataSetModel* source;
    GridModel* model;
    GridView* view;
    GridLink link;
    QList<TColumn> columns;
    QList<Shown> shown;
    TDBGrid::TDBGridOptions options = kDefaultOptions;
    bool readOnly = false;
    bool syncing = false;

    explicit TDBGridPrivate(TDBGrid* grid) : q(grid), link(this) {}

    TDataSet* dataSet() const { return source->DataSet(); }
    bool canEdit() const { return dataSet() && (options & TDBGrid::dgEditing) && !readOnly; }
    int sourceColumn(int column) const
    {
        return column >= 0 && column < shown.size() ? source->ColumnOfField(shown.at(column).field) : -1;
    }

    void rebuildShown()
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

    // Builds the columns anew around a reset of the model.
    void reset(const std::function<void()>& change)
    {
        model->beginReset();
        change();
        rebuildShown();
        model->endReset();
        applyWidths();
        followDataset(source->CurrentRow());
    }

    void applyWidths()
    {
        const QFontMetrics metrics = view->fontMetrics();
        for (int i = 0; i < shown.size(); ++i) {
            const Shown& s = shown.at(i);
            int width = s.column.Width;
            if (width < 0) {
                const QString title = model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
                const int chars = s.field ? s.field->DisplayWidth() : 10;
                width = std::max(metrics.averageCharWidth() * chars, metrics.horizontalAdvance(title)) + 12;
            }
            view->setColumnWidth(i, width);
        }
    }

    // Puts the view's current cell on the dataset's current row.
    void followDataset(int row)
    {
        syncing = true;
        const auto restore = qScopeGuard([this] { syncing = false; });
        QItemSelectionModel* selection = view->selectionModel();
        if (row < 0 || row >= model->rowCount() || model->columnCount() == 0) {
            selection->clear();
        } else {
            const int column = std::clamp(view->currentIndex().column(), 0, model->columnCount() - 1);
            const QModelIndex index = model->index(row, column);
            QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
            if (options & TDBGrid::dgRowSelect)
                flags |= QItemSelectionModel::Rows;
            selection->setCurrentIndex(index, flags);
            view->scrollTo(index);
        }
        model->indicatorChanged();
    }

    // Moves the dataset to a row the person went to; false when it stays where it was
    // (the refusal is reported and the view's cursor put back).
    bool moveDataset(int row)
    {
        if (!dataSet() || row == source->CurrentRow())
            return true;
        return source->SetCurrentRow(row);
    }

    bool startEditing(int row)
    {
        if (!canEdit() || !moveDataset(row))
            return false;
        bool editing = false;
        RunGuarded(q, [&] { editing = link.Edit(); });
        return editing;
    }

    void commitEditor()
    {
        if (!view->isEditing())
            return;
        if (QWidget* editor = view->indexWidget(view->currentIndex()))
            view->commitEditor(editor);
    }

    void cancelUntouched()
    {
        TDataSet* ds = dataSet();
        if (ds && (ds->State() == dsEdit || ds->State() == dsInsert) && !ds->Modified())
            ds->Cancel();
    }

    void applyOptions()
    {
        view->setEditTriggers(options & TDBGrid::dgEditing
                                  ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                        | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked
                                  : QAbstractItemView::NoEditTriggers);
        view->horizontalHeader()->setVisible(options & TDBGrid::dgTitles);
        view->verticalHeader()->setVisible(options & TDBGrid::dgIndicator);
        view->horizontalHeader()->setSectionResizeMode(options & TDBGrid::dgColumnResize ? QHeaderView::Interactive
                                                                                          : QHeaderView::Fixed);
        view->setShowGrid(options & (TDBGrid::dgColLines | TDBGrid::dgRowLines));
        view->setTabKeyNavigation(options & TDBGrid::dgTabs);
        view->setSelectionBehavior(options & TDBGrid::dgRowSelect ? QAbstractItemView::SelectRows
                                                                  : QAbstractItemView::SelectItems);
        source->SetReadOnly(readOnly);
        link.SetReadOnly(readOnly);
        followDataset(source->CurrentRow());
    }

    void deleteRow()
    {
        TDataSet* ds = dataSet();
        if (!ds || !canEdit() || ds->IsEmpty())
            return;
        if ((options & TDBGrid::dgConfirmDelete)
            && MessageDlg(QStringLiteral("¿Eliminar el registro?"), mtConfirmation, mbOKCancel) != mrOk)
            return;
        ds->Delete();
    }
};

namespace {

// ---- GridModel ---------------------------------------------------------------------

QModelIndex GridModel::sourceIndex(const QModelIndex& index) const
{
    const int column = m_d->sourceColumn(index.column());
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
    return source.isValid() ? m_d->source->data(source, role) : QVariant();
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
    if (!source.isValid())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    Qt::ItemFlags result = m_d->source->flags(source);
    if (!m_d->canEdit() || m_d->shown.at(index.column()).column.ReadOnly)
        result &= ~Qt::ItemIsEditable;
    return result;
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!(flags(index) & Qt::ItemIsEditable))
        return false;
    const QModelIndex source = sourceIndex(index);
    return source.isValid() && m_d->source->setData(source, value, role);
}

// ---- GridDelegate ------------------------------------------------------------------

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int column = index.column();
    if (column >= 0 && column < m_d->shown.size() && !m_d->shown.at(column).column.PickList.isEmpty()) {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(m_d->shown.at(column).column.PickList);
        return combo;
    }
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    auto* line = qobject_cast<QLineEdit*>(editor);
    TField* field = m_d->shown.value(column).field;
    if (line && qobject_cast<TStringField*>(field) && field->Size() > 0)
        line->setMaxLength(field->Size());
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // A stored code that begins one of the texts ("S" of "Si") shows that text.
        const QString stored = index.data(Qt::EditRole).toString();
        const int found = stored.isEmpty() ? -1 : combo->findText(stored, Qt::MatchStartsWith | Qt::MatchCaseSensitive);
        combo->setCurrentIndex(found);
        const QString shown = found >= 0 ? combo->itemText(found) : stored;
        combo->setEditText(shown);
        combo->setProperty("shownText", shown);
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // Only a text the person changed is written; the field cuts it to its size.
        if (combo->currentText() != combo->property("shownText").toString())
            model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

// ---- GridView ----------------------------------------------------------------------

QModelIndex GridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (target.isValid() && target.row() != currentIndex().row() && !m_d->moveDataset(target.row()))
        return currentIndex();
    return target;
}

void GridView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && !m_d->moveDataset(index.row())) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void GridView::keyPressEvent(QKeyEvent* event)
{
    TDBGrid* q = m_d->q;
    if (q->OnKeyDown) {
        int key = event->key();
        RunGuarded(q, [&] { q->OnKeyDown(q, key, event->modifiers()); });
        if (key == 0) {
            event->accept();
            return;
        }
    }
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
    // The dataset enters edit as the editor opens, so that AfterEdit runs before the
    // first change is written.
    const bool opens = index.isValid() && state() != EditingState && (model()->flags(index) & Qt::ItemIsEditable)
        && (trigger == AllEditTriggers || (editTriggers() & trigger));
    if (opens && !m_d->startEditing(index.row()))
        return false;
    return QTableView::edit(index, trigger, event);
}

void GridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, hint);
    if (hint == QAbstractItemDelegate::RevertModelCache)
        RunGuarded(m_d->q, [this] { m_d->cancelUntouched(); });
}

// ---- GridLink ----------------------------------------------------------------------

void GridLink::EditingChanged()
{
    m_d->model->indicatorChanged();
}

void GridLink::UpdateData()
{
    m_d->commitEditor();
}

// OnEnter and OnExit of the grid: the focus moving into a cell editor is no exit.
class GridFocusWatcher : public QObject {
public:
    GridFocusWatcher(TDBGridPrivate* d) : QObject(d->q), m_d(d) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return false;
        QWidget* view = m_d->view;
        QWidget* focus = QApplication::focusWidget();
        const bool inside = focus && (focus == view || view->isAncestorOf(focus));
        TDBGrid* q = m_d->q;
        if (event->type() == QEvent::FocusIn && !m_inside) {
            m_inside = true;
            if (q->OnEnter)
                RunGuarded(q, [q] { q->OnEnter(q); });
        } else if (event->type() == QEvent::FocusOut && m_inside && !inside) {
            m_inside = false;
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

} // namespace

// ---- TDBGrid -----------------------------------------------------------------------

TDBGrid::TDBGrid(TComponent* AOwner)
    : TWinControl(AOwner), d(std::make_unique<TDBGridPrivate>(this))
{
    d->source = new TDataSetModel(this);
    d->source->SetErrorHandler([this](const std::exception& e) { Application->HandleException(this, e); });
    d->view = new GridView(d.get());
    d->model = new GridModel(d.get());
    d->view->setModel(d->model);
    d->view->setItemDelegate(new GridDelegate(d.get(), d->view));
    d->view->setSelectionMode(QAbstractItemView::SingleSelection);
    d->view->verticalHeader()->setDefaultSectionSize(d->view->fontMetrics().height() + 6);
    d->view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SetWidget(d->view);

    TDBGridPrivate* p = d.get();
    connect(d->source, &QAbstractItemModel::modelAboutToBeReset, this, [p] { p->model->beginReset(); });
    connect(d->source, &QAbstractItemModel::modelReset, this, [p] {
        p->rebuildShown();
        p->model->endReset();
        p->applyWidths();
        p->followDataset(p->source->CurrentRow());
    });
    connect(d->source, &QAbstractItemModel::dataChanged, this,
            [p](const QModelIndex& first, const QModelIndex& last) { p->model->rowsChanged(first.row(), last.row()); });
    connect(d->source, &TDataSetModel::currentRowChanged, this, [p](int row) { p->followDataset(row); });
    // A move of the cursor that did not pass through the mouse or the keys (from code).
    connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [p](const QModelIndex& current) {
                if (!p->syncing && current.isValid())
                    p->moveDataset(current.row());
            });
    connect(d->view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (OnCellClick)
            RunGuarded(this, [this, index] { OnCellClick(this, index.column()); });
    });
    connect(d->view, &QAbstractItemView::doubleClicked, this, [this] {
        if (OnDblClick)
            RunGuarded(this, [this] { OnDblClick(this); });
    });
    d->view->installEventFilter(new GridFocusWatcher(p));
    d->applyOptions();
    SetColor(Colors::clWindow);
}

TDBGrid::~TDBGrid()
{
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

bool TDBGrid::ReadProperty(const QString& name, const QJsonValue& value)
{
    if (name != QLatin1String("Columns"))
        return TWinControl::ReadProperty(name, value);
    if (!value.isArray())
        throw EDesignError(QStringLiteral("Columns: se esperaba una lista de columnas"));
    QList<TColumn> columns;
    const QJsonArray entries = value.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        TColumn column;
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            const QString key = it.key();
            if (key == QLatin1String("FieldName")) {
                column.FieldName = it->toString();
            } else if (key == QLatin1String("Title")) {
                column.Title = it->isObject() ? it->toObject().value(QLatin1String("Caption")).toString() : it->toString();
            } else if (key == QLatin1String("Width")) {
                column.Width = it->toInt(-1);
            } else if (key == QLatin1String("PickList")) {
                for (const QJsonValue& text : it->toArray())
                    column.PickList.append(text.toString());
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
        columns.append(column);
    }
    SetColumns(columns);
    return true;
}
