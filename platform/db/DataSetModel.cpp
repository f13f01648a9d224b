#include "DataSetModel.h"
#include "DBUtil_p.h"

#include <map>

namespace {

// The model's link to its data source; each notification becomes a model signal.
class TModelLink : public TDataLink {
public:
    explicit TModelLink(TDataSetModelPrivate* owner) : m_owner(owner) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void RecordChanged(TField* Field) override;
    void DataSetScrolled(int Distance) override;
    void EditingChanged() override;
    void LayoutChanged() override;

private:
    TDataSetModelPrivate* m_owner;
};

} // namespace

struct TDataSetModelPrivate {
    TDataSetModel* q;
    TModelLink link;
    QList<QPointer<TField>> columns;
    int rows = 0;
    int lastCurrent = -1;
    // Texts of shown rows other than the current one, one load of their buffers each;
    // dropped at every change of the dataset so that nothing outlives a load.
    mutable std::map<int, QStringList> loaded;
    std::function<void(const std::exception&)> onError;

    explicit TDataSetModelPrivate(TDataSetModel* model) : q(model), link(this) {}

    TDataSet* dataSet() const { return link.Active() ? link.DataSet() : nullptr; }

    void rebuild()
    {
        q->beginResetModel();
        columns.clear();
        loaded.clear();
        rows = 0;
        if (TDataSet* ds = dataSet()) {
            for (TField* field : ds->FieldList())
                if (field->Visible())
                    columns.append(field);
            rows = ds->DisplayRowCount();
        }
        q->endResetModel();
        followCurrent();
    }

    // Follows a change of the rows: a row inserted or removed, or one row changed, is told
    // as just that; anything else as a change of every row (a reset when the count moved).
    void follow(const TDisplayChange& change)
    {
        TDataSet* ds = dataSet();
        const int count = ds ? ds->DisplayRowCount() : 0;
        switch (change.Kind) {
        case TDisplayChange::dcInserted:
            if (count == rows + 1 && change.Row >= 0 && change.Row <= rows) {
                loaded.clear();
                q->beginInsertRows(QModelIndex(), change.Row, change.Row);
                rows = count;
                q->endInsertRows();
                forceFollow();
                return;
            }
            break;
        case TDisplayChange::dcRemoved:
            if (count == rows - 1 && change.Row >= 0 && change.Row < rows) {
                loaded.clear();
                q->beginRemoveRows(QModelIndex(), change.Row, change.Row);
                rows = count;
                q->endRemoveRows();
                forceFollow();
                return;
            }
            break;
        case TDisplayChange::dcRow:
            if (count == rows) {
                refreshRow(change.Row);
                followCurrent();
                return;
            }
            break;
        case TDisplayChange::dcAll:
            break;
        }
        refreshAll();
    }

    // After rows came or went the view's cursor may have moved with them: it is told where
    // the dataset is even when the row number stayed the same.
    void forceFollow()
    {
        lastCurrent = -2;
        followCurrent();
    }

    void refreshAll()
    {
        TDataSet* ds = dataSet();
        if (!ds || ds->DisplayRowCount() != rows) {
            rebuild();
            return;
        }
        loaded.clear();
        if (rows > 0 && !columns.isEmpty())
            emit q->dataChanged(q->index(0, 0), q->index(rows - 1, int(columns.size()) - 1));
        followCurrent();
    }

    void refreshRow(int row)
    {
        loaded.erase(row);
        if (row >= 0 && row < rows && !columns.isEmpty())
            emit q->dataChanged(q->index(row, 0), q->index(row, int(columns.size()) - 1));
    }

    // The current row's values changed. While a new row is starting or going (the count
    // differs from the model's) its insertion or removal, told next, says it all.
    void refreshCurrent()
    {
        TDataSet* ds = dataSet();
        if (ds && ds->DisplayRowCount() == rows)
            refreshRow(ds->DisplayRow());
    }

    void followCurrent()
    {
        const int current = q->CurrentRow();
        if (current != lastCurrent) {
            lastCurrent = current;
            emit q->currentRowChanged(current);
        }
    }

    const QStringList& rowTexts(int row) const
    {
        auto it = loaded.find(row);
        if (it != loaded.end())
            return it->second;
        QStringList texts;
        try {
            dataSet()->ReadDisplayRow(row, [&] {
                for (const auto& field : columns)
                    texts.append(field ? field->DisplayText() : QString());
            });
        } catch (const std::exception&) {
            // A calculation that fails while painting shows what it got; reporting it from
            // inside a paint would only repeat it.
        }
        while (texts.size() < columns.size())
            texts.append(QString());
        return loaded.emplace(row, texts).first->second;
    }
};

void TModelLink::ActiveChanged()
{
    m_owner->rebuild();
}

void TModelLink::DataSetChanged()
{
    TDataSet* ds = m_owner->dataSet();
    m_owner->follow(ds ? ds->LastDisplayChange() : TDisplayChange());
}

void TModelLink::RecordChanged(TField*)
{
    m_owner->refreshCurrent();
}

void TModelLink::DataSetScrolled(int)
{
    m_owner->refreshAll();
}

void TModelLink::EditingChanged()
{
    m_owner->refreshCurrent();
}

void TModelLink::LayoutChanged()
{
    m_owner->rebuild();
}

TDataSetModel::TDataSetModel(QObject* parent)
    : QAbstractTableModel(parent), d(std::make_unique<TDataSetModelPrivate>(this))
{
}

TDataSetModel::~TDataSetModel()
{
    d->link.SetDataSource(nullptr);
}

TDataSource* TDataSetModel::DataSource() const
{
    return d->link.DataSource();
}

void TDataSetModel::SetDataSource(TDataSource* source)
{
    d->link.SetDataSource(source);
    d->rebuild();
}

TDataSet* TDataSetModel::DataSet() const
{
    return d->dataSet();
}

bool TDataSetModel::ReadOnly() const
{
    return d->link.ReadOnly();
}

void TDataSetModel::SetReadOnly(bool readOnly)
{
    d->link.SetReadOnly(readOnly);
}

void TDataSetModel::SetErrorHandler(std::function<void(const std::exception& E)> handler)
{
    d->onError = std::move(handler);
}

TField* TDataSetModel::FieldOfColumn(int column) const
{
    return column >= 0 && column < d->columns.size() ? d->columns.at(column).data() : nullptr;
}

int TDataSetModel::ColumnOfField(const TField* field) const
{
    for (qsizetype i = 0; i < d->columns.size(); ++i)
        if (d->columns.at(i) == field)
            return int(i);
    return -1;
}

int TDataSetModel::CurrentRow() const
{
    TDataSet* ds = d->dataSet();
    return ds ? ds->DisplayRow() : -1;
}

int TDataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d->rows;
}

int TDataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(d->columns.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const
{
    TDataSet* ds = d->dataSet();
    TField* field = FieldOfColumn(index.column());
    if (!ds || !field || index.row() < 0 || index.row() >= d->rows)
        return QVariant();
    if (role == Qt::TextAlignmentRole) {
        const bool number = qobject_cast<TIntegerField*>(field) || qobject_cast<TFloatField*>(field);
        return QVariant::fromValue(Qt::Alignment(number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    if (index.row() == ds->DisplayRow())
        return role == Qt::EditRole ? field->AsString() : field->DisplayText();
    return d->rowTexts(index.row()).value(index.column());
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    TField* field = FieldOfColumn(section);
    return field ? QVariant(field->DisplayLabel()) : QVariant();
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    TField* field = FieldOfColumn(index.column());
    const TDataSet* ds = d->link.DataSet();
    if (field && field->FieldKind() == fkData && !field->ReadOnly() && !d->link.ReadOnly() && !(ds && ds->ReadOnly()))
        result |= Qt::ItemIsEditable;
    return result;
}

bool TDataSetModel::MoveTo(int row)
{
    TDataSet* ds = d->dataSet();
    if (!ds)
        return false;
    if (row == ds->DisplayRow())
        return true;
    // Leaving a new row either stores it (rows keep their places) or drops it (the rows
    // after it move up one).
    const bool wasInserting = ds->State() == dsInsert;
    const int insertRow = ds->DisplayRow();
    const int shownBefore = ds->DisplayRowCount();
    ds->CheckBrowseMode();
    if (wasInserting && ds->DisplayRowCount() < shownBefore && row > insertRow)
        --row;
    ds->SetRecNo(row + 1);
    return ds->DisplayRow() == row;
}

void TDataSetModel::Report(const std::exception& e)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    if (d->onError)
        d->onError(e);
}

bool TDataSetModel::SetCurrentRow(int row)
{
    bool moved = false;
    try {
        moved = MoveTo(row);
    } catch (const std::exception& e) {
        Report(e);
    }
    // The view puts its selection where the dataset is.
    d->lastCurrent = -2;
    d->followCurrent();
    return moved;
}

bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TDataSet* ds = d->dataSet();
    TField* field = FieldOfColumn(index.column());
    if (role != Qt::EditRole || !ds || !field || !(flags(index) & Qt::ItemIsEditable))
        return false;
    try {
        if (index.row() == ds->DisplayRow() && SameFieldValue(field->Convert(value), field->Value()))
            return true;   // the value it has already: no change, and no edit
        if (!MoveTo(index.row()))
            return false;
        if (!d->link.Edit())
            return false;
        field->SetValue(value);
        return true;
    } catch (const std::exception& e) {
        Report(e);
        d->lastCurrent = -2;
        d->followCurrent();
        return false;
    }
}
