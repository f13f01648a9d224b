// A dataset's rows as derived datasets and grids reach them, their index by row id, and
// sorting them in place by one field.
#include "DB.h"
#include "DB_p.h"

#include <QCollator>
#include <QDateTime>
#include <algorithm>
#include <numeric>
#include <variant>

namespace {

// Booleans count as integers here, so false sorts before true as 0 and 1.
bool isInteger(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// What a row is ordered by: nothing (null), a number, a moment, or a collation key.
using TSortKey = std::variant<std::monostate, qint64, double, QDateTime, QTime, QCollatorSortKey>;

TSortKey sortKey(const QVariant& value, const QCollator& collator)
{
    if (value.isNull())
        return std::monostate();
    if (isInteger(value))
        return value.toLongLong();
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return value.toDateTime();
    case QMetaType::QTime:
        return value.toTime();
    default:
        // Folded first: not every locale's collation sets case aside.
        return collator.sortKey(value.toString().toCaseFolded());
    }
}

// <0, 0, >0. Nulls come first; keys of different kinds (a column holding both) compare
// by kind.
int compareKeys(const TSortKey& a, const TSortKey& b)
{
    if (a.index() != b.index()) {
        // An integer against a double is still a comparison of numbers.
        auto number = [](const TSortKey& k, double* out) {
            if (const auto* i = std::get_if<qint64>(&k))
                return *out = double(*i), true;
            if (const auto* f = std::get_if<double>(&k))
                return *out = *f, true;
            return false;
        };
        double x = 0, y = 0;
        if (number(a, &x) && number(b, &y))
            return x < y ? -1 : (y < x ? 1 : 0);
        // The position in the variant ranks the kinds: a null (0) against a text key (5) gives -5,
        // so the null comes first.
        return int(a.index()) - int(b.index());
    }
    switch (a.index()) {
    case 0: return 0;
    case 1: { const qint64 x = std::get<1>(a), y = std::get<1>(b); return x < y ? -1 : (y < x ? 1 : 0); }
    case 2: { const double x = std::get<2>(a), y = std::get<2>(b); return x < y ? -1 : (y < x ? 1 : 0); }
    case 3: { const QDateTime& x = std::get<3>(a); const QDateTime& y = std::get<3>(b); return x < y ? -1 : (y < x ? 1 : 0); }
    case 4: { const QTime& x = std::get<4>(a); const QTime& y = std::get<4>(b); return x < y ? -1 : (y < x ? 1 : 0); }
    default: return std::get<5>(a).compare(std::get<5>(b));
    }
}

} // namespace

// ---- rows, for derived classes and grids -------------------------------------------

void TDataSet::SetRows(std::vector<TRow> rows)
{
    // The new rows take fresh ids from nextId, which isn't reset, so an id from the replaced rows
    // can't find a new row by mistake. Each row is sized to one slot per field before sorting
    // reads it.
    d->rows.clear();
    d->rowIndex.clear();
    d->indexedRows = 0;
    d->rows.reserve(rows.size());
    for (TRow& values : rows) {
        values.resize(d->fields.size());
        d->rows.push_back({d->nextId++, std::move(values)});
    }
    SortRows();
}

int TDataSet::RowCountStored() const
{
    return int(d->rows.size());
}

int TDataSet::RowId(int index) const
{
    return d->rows.at(std::size_t(index)).id;
}

int TDataSet::RowIndexOf(int rowId) const
{
    // An entry at or past indexedRows may be out of date, so it counts as a miss and the unindexed
    // tail is indexed first. With 10 rows and indexedRows at 4, rows 4 to 9 are entered again.
    auto found = d->rowIndex.find(rowId);
    if (found == d->rowIndex.end() || found->second >= d->indexedRows) {
        const int count = int(d->rows.size());
        for (int i = d->indexedRows; i < count; ++i)
            d->rowIndex[d->rows[std::size_t(i)].id] = i;
        d->indexedRows = count;
        found = d->rowIndex.find(rowId);
    }
    // The row's own id has the last word: an unknown id gives -1, not another row's position.
    if (found == d->rowIndex.end() || found->second >= int(d->rows.size())
        || d->rows[std::size_t(found->second)].id != rowId)
        return -1;
    return found->second;
}

// The reference points into the row list and holds only until rows are inserted, removed, sorted
// or replaced.
const TRow& TDataSet::RowValues(int index) const
{
    return d->rows.at(std::size_t(index)).values;
}

void TDataSet::SetRowValues(int index, const TRow& values)
{
    // Id and position stay the same, so the index remains right; the rows are not sorted again
    // here.
    d->rows.at(std::size_t(index)).values = values;
}

void TDataSet::InsertRowAt(int index, int rowId, const TRow& values)
{
    index = std::clamp(index, 0, int(d->rows.size()));
    const bool atEnd = index == int(d->rows.size());
    d->rows.insert(d->rows.begin() + index, {rowId, values});
    // Inserting at 2 among 5 indexed rows shifts the later ones, so only rows 0 and 1 stay
    // trusted. An append to a fully indexed list just adds its own entry.
    if (atEnd && d->indexedRows == index) {
        d->rowIndex[rowId] = index;
        d->indexedRows = index + 1;
    } else {
        d->indexedRows = std::min(d->indexedRows, index);
    }
    // The caller chooses the id, so the counter must stay ahead of it: id 7 with nextId at 5 moves
    // nextId to 8.
    if (rowId >= d->nextId)
        d->nextId = rowId + 1;
}

void TDataSet::RemoveRowAt(int index)
{
    // The id is read from the record, so its entry must go before the record does. A bad index
    // throws here, with nothing changed yet.
    d->rowIndex.erase(d->rows.at(std::size_t(index)).id);
    d->rows.erase(d->rows.begin() + index);
    d->indexedRows = std::min(d->indexedRows, index);
}

int TDataSet::CurrentIndex() const
{
    return d->current;
}

int TDataSet::DisplayRowCount() const
{
    if (!Active())
        return 0;
    // A row being inserted lives only in the buffer until it is stored, so it is added to the
    // count.
    return int(d->rows.size()) + (d->state == dsInsert ? 1 : 0);
}

int TDataSet::DisplayRow() const
{
    return d->state == dsInsert ? d->insertPos : d->current;
}

void TDataSet::ReadDisplayRow(int displayRow, const std::function<void()>& reader)
{
    if (!Active())
        return;
    // The current row is read through the active buffer as it stands, so edits not yet posted
    // show.
    if (displayRow == DisplayRow()) {
        reader();
        return;
    }
    // Rows after the one being inserted are shown one place lower than stored: with insertPos 2,
    // display row 3 is stored row 2 and display row 1 is stored row 1.
    const int index = d->state == dsInsert && displayRow > d->insertPos ? displayRow - 1 : displayRow;
    if (index < 0 || index >= int(d->rows.size()))
        return;
    // Calculated values go into a copy, leaving the stored row alone. The copy is declared before
    // the scope, so fields are pointed back at the old buffer before it is destroyed, even when
    // the reader throws.
    TRow buffer = d->rows[std::size_t(index)].values;
    CalculateFields(buffer);
    TBufferScope scope(d.get(), &buffer, d->state);
    reader();
}

void TDataSet::SortBy(TField* Field, bool Descending)
{
    CheckActive();
    if (Field && Field->DataSet() != this)
        DatabaseError(QStringLiteral("El campo '%1' no pertenece a %2").arg(Field->FieldName(), Name()));
    // A pending edit or insertion is settled before the rows change places under it.
    CheckBrowseMode();
    d->sortField = Field ? Field->FieldName() : QString();
    d->sortDescending = Field && Descending;
    // Clearing the sort keeps the rows in their present order.
    if (!Field)
        return;
    // Sorting changes positions but not ids, so the current row is remembered by id and found
    // again afterwards.
    const int currentId = d->current >= 0 ? d->rows[std::size_t(d->current)].id : -1;
    SortRows();
    if (currentId >= 0)
        d->current = RowIndexOf(currentId);
    d->bof = d->eof = d->rows.empty();
    DataSetChanged();
}

QString TDataSet::SortFieldName() const
{
    return d->sortField;
}

bool TDataSet::SortDescending() const
{
    return d->sortDescending;
}

void TDataSet::SortRows()
{
    // The field is looked up by name at each sort; a name that no longer matches leaves the order
    // untouched.
    TField* field = d->sortField.isEmpty() ? nullptr : FindField(d->sortField);
    if (!field || d->rows.size() < 2)
        return;
    const int column = field->Index();
    QCollator collator;
    std::vector<TSortKey> keys;
    keys.reserve(d->rows.size());
    // Keys are made once per row, not at each comparison, and keys[i] belongs to rows[i] until the
    // rows are moved.
    for (const TDataSetRecord& record : d->rows) {
        // Stored rows keep calculated slots null, so the value has to be computed on a copy.
        if (field->Calculated()) {
            TRow buffer = record.values;
            CalculateFields(buffer);
            keys.push_back(sortKey(buffer.value(column), collator));
        } else {
            keys.push_back(sortKey(record.values.value(column), collator));
        }
    }
    std::vector<std::size_t> order(d->rows.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const bool descending = d->sortDescending;
    // Positions are sorted, not rows. Equal keys keep their earlier order in both directions: 10,
    // 5, 10 descending gives positions 0, 2, 1. Descending also puts nulls last.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = compareKeys(keys[a], keys[b]);
        return descending ? c > 0 : c < 0;
    });
    std::vector<TDataSetRecord> sorted;
    sorted.reserve(d->rows.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(d->rows[i]));
    d->rows.swap(sorted);
    // Any row may have moved, so the whole index is dropped and rebuilt at the next lookup.
    d->rowIndex.clear();
    d->indexedRows = 0;
}
