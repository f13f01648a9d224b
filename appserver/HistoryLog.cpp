#include "HistoryLog.h"

#include "QueryGuard.h"
#include "ServerDatabase.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QSqlError>
#include <map>
#include <unordered_map>

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
const char* const kHistoryColumns = "NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, VAL_NUEV, ACT_USUA, ACT_HORA, TIP_OPER";

// Blob columns are left out of the entries, so an update that touches nothing but a blob writes no
// history.
bool kept(const TColumnInfo& column)
{
    return column.Def.DataType != TFieldType::ftBlob;
}

// PostgreSQL folds unquoted names to lower case and compares quoted ones exactly, so the
// upper-case name kept for the history has to be lowered before quoting.
QString quotedTable(const QString& table, TSqlDialect dialect)
{
    return QuoteIdentifier(dialect == TSqlDialect::PostgreSQL ? table.toLower() : table);
}

QString escapedKeyValue(const QString& value)
{
    QString text = value;
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char(';'), QStringLiteral("\\;"));
    return text;
}

// A null that still carries the string type, for binding to VAL_ANTE and VAL_NUEV.
QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

QVariant boundText(const QString& text)
{
    return text.isNull() ? nullText() : QVariant(text);
}

const TParamValue* findParam(const TParamList& params, const QString& name)
{
    for (const TParamValue& p : params)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// Positions of the key columns in the table's order. ReadRow relies on that order to pair them
// with the key values it is given.
std::vector<std::size_t> keyColumns(const std::vector<TColumnInfo>& columns)
{
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].Key)
            keys.push_back(i);
    return keys;
}

QString columnList(const std::vector<TColumnInfo>& columns)
{
    QStringList names;
    for (const TColumnInfo& column : columns)
        names.append(column.Quoted);
    return names.join(QStringLiteral(", "));
}

} // namespace

// Whether text is already in the form HistoryText writes for a date, a time or both: the
// form the server binds them in, which then needs no parsing.
static bool inHistoryForm(const QString& text, TFieldType type)
{
    // A sample of positions is tested, not every character, and the values are not range-checked.
    // The length comparison comes first in each case, which keeps at() inside the text.
    auto digitsAt = [&](std::initializer_list<int> positions) {
        for (const int p : positions)
            if (!text.at(p).isDigit())
                return false;
        return true;
    };
    switch (type) {
    // "2024-01-15 08:30:00.000" has 23 characters, with the blank at 10 and the point at 19. The
    // same moment with a T at 10, or without milliseconds, fails here and goes through
    // FromDatabase.
    case TFieldType::ftDateTime:
        return text.size() == 23 && text.at(4) == QLatin1Char('-') && text.at(10) == QLatin1Char(' ')
               && text.at(19) == QLatin1Char('.') && digitsAt({0, 3, 5, 8, 11, 14, 17, 22});
    case TFieldType::ftDate: return text.size() == 10 && text.at(4) == QLatin1Char('-') && digitsAt({0, 3, 5, 8, 9});
    case TFieldType::ftTime: return text.size() == 12 && text.at(8) == QLatin1Char('.') && digitsAt({0, 3, 6, 9, 11});
    default: return false;
    }
}

QString HistoryText(const QVariant& value, TFieldType type)
{
    if (value.typeId() == QMetaType::QString && inHistoryForm(value.toString(), type))
        return value.toString();
    // Converting to the field's type first is what makes the forms agree: an integer field given
    // as the number 5 or as the text "5" ends as "5".
    const QVariant typed = TServerDatabase::FromDatabase(value, type);
    if (typed.isNull() || !typed.isValid())
        return {};
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: return QString::number(typed.toLongLong());
    case TFieldType::ftFloat: return QString::number(typed.toDouble(), 'g', QLocale::FloatingPointShortest);
    case TFieldType::ftBoolean: return typed.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case TFieldType::ftDate: return typed.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case TFieldType::ftTime: return typed.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    case TFieldType::ftDateTime: return typed.toDateTime().toString(kDateTimeFormat);
    default: {
        // An empty text is a value, not a null: it stays apart from NULL.
        const QString text = typed.toString();
        return text.isNull() ? QString(QLatin1String("")) : text;
    }
    }
}

QVariant HistoryValue(const QString& text, TFieldType type)
{
    if (text.isNull())
        return {};
    return TServerDatabase::FromDatabase(QVariant(text), type);
}

QString HistoryKey(const std::vector<TColumnInfo>& columns, const QVariantList& values)
{
    // values is indexed by the column's position in the table, so it needs a place for every
    // column, although only those of key columns are read.
    QStringList parts;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].Key)
            parts.append(columns[i].Name.toUpper() + QLatin1Char('=')
                         + escapedKeyValue(HistoryText(values.at(qsizetype(i)), columns[i].Def.DataType)));
    return parts.join(QLatin1Char(';'));
}

// ---- writing -------------------------------------------------------------------------------

THistoryLog::THistoryLog(TServerDatabase& database, const QString& table, const QString& userCode)
    : m_database(database), m_table(table.toUpper()), m_user(userCode), m_columns(database.TableColumns(table))
{
}

THistoryLog::TRead THistoryLog::ReadRow(const QVariantList& keyValues, QVariantList& row, QSqlError& error)
{
    // keyValues is indexed by position among the key columns, not among all columns: its second
    // value belongs to the second key column wherever that stands in the table.
    const std::vector<std::size_t> keys = keyColumns(m_columns);
    QStringList terms;
    QVariantList values;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const TColumnInfo& column = m_columns[keys[k]];
        terms.append(column.Quoted + QStringLiteral(" = ?"));
        values.append(m_database.ToDatabase(keyValues.at(qsizetype(k)), column.Def.DataType));
    }
    const bool postgres = m_database.Dialect() == TSqlDialect::PostgreSQL;
    TSqlConnection& writer = m_database.Writer();
    QSqlQuery& query = writer.Prepared(QStringLiteral("SELECT %1 FROM %2 WHERE %3%4")
                                           .arg(columnList(m_columns), quotedTable(m_table, m_database.Dialect()),
                                                terms.join(QStringLiteral(" AND ")),
                                                postgres ? QStringLiteral(" FOR UPDATE") : QString()));
    if (!writer.Run(query, values, &error))
        return TRead::Failed;
    const bool found = NextRow(writer, query, QStringLiteral("el registro que cambia"));
    // Cleared whether or not a row was found, so Missing leaves row empty. A failed query returns
    // earlier and leaves it untouched.
    row.clear();
    if (found)
        for (int i = 0; i < int(m_columns.size()); ++i)
            row.append(query.value(i));
    // Releases the result before the caller changes the row on this same connection.
    query.finish();
    return found ? TRead::Found : TRead::Missing;
}

std::vector<THistoryLog::TChange> THistoryLog::changes(const QVariantList& before, const QVariantList& after) const
{
    const bool insert = before.isEmpty();
    const bool remove = after.isEmpty();
    auto textOf = [&](const QVariantList& values, std::size_t i) {
        return values.isEmpty() ? QString() : HistoryText(values.at(qsizetype(i)), m_columns[i].Def.DataType);
    };
    auto entriesOf = [&](bool deleting) {
        std::vector<TEntry> entries;
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (!kept(m_columns[i]))
                continue;
            const QString old = deleting ? textOf(before, i) : QString();
            const QString now = deleting ? QString() : textOf(after, i);
            if (!deleting && now.isNull())
                continue;
            entries.push_back({m_columns[i].Name.toUpper(), old, now});
        }
        return entries;
    };
    std::vector<TChange> result;
    auto add = [&](const QString& key, QChar operation, std::vector<TEntry> entries) {
        if (!entries.empty())
            result.push_back({key, operation, std::move(entries)});
    };
    if (insert) {
        add(HistoryKey(m_columns, after), QLatin1Char('I'), entriesOf(false));
        return result;
    }
    if (remove) {
        add(HistoryKey(m_columns, before), QLatin1Char('D'), entriesOf(true));
        return result;
    }

    const QString oldKey = HistoryKey(m_columns, before);
    const QString newKey = HistoryKey(m_columns, after);
    if (oldKey != newKey) {
        // Kept as what it is to anyone reading the table by key: the old row went, a new one came.
        add(oldKey, QLatin1Char('D'), entriesOf(true));
        std::vector<TEntry> added;
        for (std::size_t i = 0; i < m_columns.size(); ++i)
            if (kept(m_columns[i]) && !textOf(after, i).isNull())
                added.push_back({m_columns[i].Name.toUpper(), QString(), textOf(after, i)});
        add(newKey, QLatin1Char('I'), std::move(added));
        return result;
    }
    std::vector<TEntry> changed;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        // A column the change did not write holds the same value on both sides.
        const QVariant& was = before.at(qsizetype(i));
        const QVariant& is = after.at(qsizetype(i));
        if (!kept(m_columns[i]) || (was.typeId() == is.typeId() && was.isNull() == is.isNull() && was == is))
            continue;
        const QString old = textOf(before, i);
        const QString now = textOf(after, i);
        if (old != now || old.isNull() != now.isNull())
            changed.push_back({m_columns[i].Name.toUpper(), old, now});
    }
    add(oldKey, QLatin1Char('U'), std::move(changed));
    return result;
}

bool THistoryLog::Record(const QVariantList& before, const QVariantList& after, QSqlError& error)
{
    for (const TChange& change : changes(before, after))
        if (!write(change, error))
            return false;
    return true;
}

void THistoryLog::valuesOf(const TChange& change, QVariantList& values) const
{
    // The clock is read once the change has its row, so that two changes of one row keep
    // their order in time as in their identifiers (see Folded for the folded statement).
    const QVariant when = m_database.ToDatabase(QDateTime::currentDateTime(), TFieldType::ftDateTime);
    const QString opText(change.Operation);
    for (const TEntry& entry : change.Entries)
        values << m_table << change.Key << entry.Field << boundText(entry.Before) << boundText(entry.After) << m_user << when
               << opText;
}

bool THistoryLog::write(const TChange& change, QSqlError& error)
{
    QVariantList values;
    values.reserve(qsizetype(change.Entries.size() * 8));
    valuesOf(change, values);
    return AppendHistory(m_database, values, error);
}

QString THistoryLog::Folded(const QString& changeSql, QVariantList& values, const QVariantList& before,
                            const QVariantList& after) const
{
    if (m_database.Dialect() != TSqlDialect::PostgreSQL)
        return QString();
    const std::vector<TChange> all = changes(before, after);
    if (all.empty())
        return QString();
    qsizetype entries = 0;
    for (const TChange& change : all) {
        valuesOf(change, values);
        entries += qsizetype(change.Entries.size());
    }
    // Inside a folded statement the values have no column to take their types from. Typed
    // as unbounded text, so that a value too long for its column is refused by the
    // column as in a plain insert, never cut by the cast.
    const QStringList rows(entries, QStringLiteral("(CAST(? AS text), CAST(? AS text), CAST(? AS text), CAST(? AS text), "
                                                   "CAST(? AS text), CAST(? AS text), CAST(? AS timestamp), CAST(? AS text))"));
    // The history's rows are added only when the change found its row: the statement
    // reports as many rows as the history got, none for a change that matched nothing.
    // The clock was read before the row was locked. That keeps time and identifiers in
    // one order all the same: a change located by every column succeeds only on the row
    // as its client read it, so of two changes of one row, the second was sent after the
    // first was committed.
    return QStringLiteral("WITH CHANGED AS (%1 RETURNING 1) INSERT INTO %2 (%3) SELECT * FROM (VALUES %4) AS ENTRY "
                          "WHERE EXISTS (SELECT 1 FROM CHANGED)")
        .arg(changeSql, QLatin1String(HistoryTable), QLatin1String(kHistoryColumns), rows.join(QStringLiteral(", ")));
}

// ---- seals ---------------------------------------------------------------------------------

QString HistorySeal(const QString& previous, const QStringList& fields)
{
    QByteArray text = previous.toLatin1();
    for (const QString& field : fields) {
        if (field.isNull()) {
            text += "|-";
            continue;
        }
        const QByteArray bytes = field.toUtf8();
        text += '|' + QByteArray::number(bytes.size()) + ':' + bytes;
    }
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

namespace {

// A history row's fields as the seal reads them, from the 8 values from first on.
QStringList sealFields(const QVariantList& values, qsizetype first)
{
    QStringList fields;
    for (qsizetype i = 0; i < 8; ++i) {
        const QVariant& value = values.at(first + i);
        fields << (value.isNull() ? QString() : i == 6 ? HistoryText(value, TFieldType::ftDateTime) : value.toString());
    }
    return fields;
}

// The table's last seal, of its rows before the identifier before when given; empty for
// a table with no sealed history.
QString lastSeal(TSqlConnection& connection, const QString& table, qint64 before = -1)
{
    QSqlQuery& query = connection.Prepared(
        before < 0 ? QStringLiteral("SELECT SEL_REGI FROM GN_HISTORIA WHERE NOM_TABL = ? ORDER BY ID DESC LIMIT 1")
                   : QStringLiteral("SELECT SEL_REGI FROM GN_HISTORIA WHERE NOM_TABL = ? AND ID < ? AND SEL_REGI IS NOT NULL "
                                    "ORDER BY ID DESC LIMIT 1"));
    connection.Run(query, before < 0 ? QVariantList{table} : QVariantList{table, before});
    const QString seal = NextRow(connection, query, QStringLiteral("el sello del historial")) ? query.value(0).toString() : QString();
    query.finish();
    return seal;
}

} // namespace

bool AppendHistory(TServerDatabase& database, const QVariantList& values, QSqlError& error)
{
    TSqlConnection& writer = database.Writer();
    const qsizetype rows = values.size() / 8;
    if (rows == 0)
        return true;
    // One statement for the whole change: its rows in one round trip. On PostgreSQL the
    // database's trigger seals each row as it goes in.
    const bool sealHere = database.Dialect() == TSqlDialect::SQLite;
    QVariantList sealed;
    if (sealHere) {
        // SQLite: one writer at a time, and this one holds the write lock from its first
        // change on (a history written first waits for no one: its insert fails when another
        // wrote since the read); the rows take their identifiers in the order of the
        // statement's rows.
        sealed.reserve(rows * 9);
        QMap<QString, QString> heads;   // table -> its seal so far
        for (qsizetype r = 0; r < rows; ++r) {
            const QString table = values.at(r * 8).toString();
            auto head = heads.find(table);
            if (head == heads.end())
                head = heads.insert(table, lastSeal(writer, table));
            *head = HistorySeal(*head, sealFields(values, r * 8));
            for (qsizetype i = 0; i < 8; ++i)
                sealed << values.at(r * 8 + i);
            sealed << *head;
        }
    }
    const QStringList markers(rows, sealHere ? QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?)") : QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery& insert = writer.Prepared(QStringLiteral("INSERT INTO %1 (%2%3) VALUES %4")
                                            .arg(QLatin1String(HistoryTable), QLatin1String(kHistoryColumns),
                                                 sealHere ? QStringLiteral(", SEL_REGI") : QString(), markers.join(QStringLiteral(", "))));
    const bool ok = writer.Run(insert, sealHere ? sealed : values, &error);
    insert.finish();
    return ok;
}

void SealUnsealedHistory(TSqlConnection& connection, TSqlDialect dialect)
{
    // SQLite keeps the rows as written with a trigger: it steps aside for the sealing alone.
    bool triggerDropped = false;
    QString table;
    QString head;
    qint64 lastId = 0;
    QSqlQuery& seal = connection.Prepared(QStringLiteral("UPDATE GN_HISTORIA SET SEL_REGI = ? WHERE ID = ?"));
    // Each table's rows without a seal, after its last sealed one, a part at a time.
    for (;;) {
        std::vector<std::pair<qint64, QStringList>> part;
        QSqlQuery& query = connection.Prepared(
            QStringLiteral("SELECT ID, %1 FROM GN_HISTORIA WHERE SEL_REGI IS NULL AND (NOM_TABL > ? OR (NOM_TABL = ? AND ID > ?)) "
                           "ORDER BY NOM_TABL, ID LIMIT 5000")
                .arg(QLatin1String(kHistoryColumns)));
        connection.Run(query, {table.isNull() ? QString(QLatin1String("")) : table, table.isNull() ? QString(QLatin1String("")) : table, lastId});
        while (NextRow(connection, query, QStringLiteral("el historial sin sellar"))) {
            QVariantList values;
            for (int i = 1; i <= 8; ++i)
                values << query.value(i);
            part.emplace_back(query.value(0).toLongLong(), sealFields(values, 0));
        }
        query.finish();
        if (part.empty())
            break;
        if (dialect == TSqlDialect::SQLite && !triggerDropped) {
            connection.Exec(QStringLiteral("DROP TRIGGER IF EXISTS GN_HISTORIA_SIN_CAMBIOS"));
            triggerDropped = true;
        }
        for (const auto& [id, fields] : part) {
            if (fields.at(0) != table) {
                table = fields.at(0);
                // The unsealed rows follow the table's last seal before them.
                head = lastSeal(connection, table, id);
            }
            head = HistorySeal(head, fields);
            connection.Run(seal, {head, id});
            lastId = id;
        }
    }
    seal.finish();
    if (triggerDropped)
        connection.Exec(QStringLiteral("CREATE TRIGGER GN_HISTORIA_SIN_CAMBIOS BEFORE UPDATE ON GN_HISTORIA "
                                       "BEGIN SELECT RAISE(ABORT, 'el historial no se modifica'); END"));
}

std::vector<THistoryCheck> VerifyHistory(TServerDatabase& database)
{
    TSqlConnection& writer = database.Writer();
    QStringList tables;
    {
        QSqlQuery& query = writer.Prepared(QStringLiteral("SELECT DISTINCT NOM_TABL FROM GN_HISTORIA ORDER BY 1"));
        writer.Run(query, {});
        while (NextRow(writer, query, QStringLiteral("las tablas del historial")))
            tables << query.value(0).toString();
        query.finish();
    }
    std::vector<THistoryCheck> checks;
    for (const QString& table : tables) {
        THistoryCheck check;
        check.Table = table;
        QString previous;
        QSqlQuery& query = writer.Prepared(
            QStringLiteral("SELECT ID, %1, SEL_REGI FROM GN_HISTORIA WHERE NOM_TABL = ? ORDER BY ID").arg(QLatin1String(kHistoryColumns)));
        writer.Run(query, {table});
        while (NextRow(writer, query, QStringLiteral("el historial"))) {
            QVariantList values;
            for (int i = 1; i <= 8; ++i)
                values << query.value(i);
            const QStringList fields = sealFields(values, 0);
            const QString stored = query.value(9).toString();
            const QString expected = HistorySeal(previous, fields);
            if (stored != expected) {
                check.Sound = false;
                check.Id = query.value(0).toLongLong();
                check.Key = fields.at(1);
                check.Time = fields.at(6);
                check.Problem = stored.isEmpty() ? QStringLiteral("no tiene sello (se agregó sin pasar por el servidor)")
                                                 : QStringLiteral("se cambió, o antes de ella se borró o se agregó una fila");
                break;
            }
            previous = stored;
            ++check.Rows;
        }
        query.finish();
        check.LastSeal = previous;
        checks.push_back(check);
    }
    return checks;
}

// ---- reading -------------------------------------------------------------------------------

namespace {

// A consistent view of the table and its history across the statements of one read.
class TReadSnapshot {
public:
    explicit TReadSnapshot(TServerDatabase& database) : m_writer(database.Writer())
    {
        // The transaction is opened on the write connection, so none may be open there already.
        // PostgreSQL's default isolation level would give each statement its own view; REPEATABLE
        // READ holds one for both queries, and READ ONLY refuses changes to the tables.
        m_writer.Exec(database.Dialect() == TSqlDialect::PostgreSQL
                          ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                          : QStringLiteral("BEGIN"));
    }
    // m_open is cleared only after COMMIT succeeds; if it raises, Abandon still sees an open
    // transaction and rolls it back. There is no destructor to do this, so each path must reach
    // End or Abandon.
    void End() { m_writer.Exec(QStringLiteral("COMMIT")); m_open = false; }
    void Abandon()
    {
        if (!m_open)
            return;
        m_open = false;
        try {
            m_writer.Exec(QStringLiteral("ROLLBACK"));
        } catch (const EServerError&) {
            // The error that ended the read is the one worth reporting.
        }
    }

private:
    TSqlConnection& m_writer;
    bool m_open = true;
};

TFieldDef def(const char* name, TFieldType type, int size = 0)
{
    TFieldDef f;
    f.Name = QString::fromLatin1(name);
    f.DataType = type;
    f.Size = size;
    f.ProviderFlags = 0;
    return f;
}

} // namespace

TDataPacket ReadRowHistory(TServerDatabase& database, const QString& table, const TParamList& params)
{
    const std::vector<TColumnInfo>& columns = database.TableColumns(table);
    QVariantList keyRow;
    for (const TColumnInfo& column : columns) {
        const TParamValue* param = column.Key ? findParam(params, column.Name) : nullptr;
        if (column.Key && (!param || param->Value.isNull()))
            throw EServerError(QStringLiteral("Falta el valor del parámetro %1.").arg(column.Name.toUpper()));
        keyRow.append(param ? param->Value : QVariant());
    }
    TDataPacket packet;
    packet.Fields = {def("ID", TFieldType::ftLargeint),        def("ACT_HORA", TFieldType::ftDateTime),
                     def("ACT_USUA", TFieldType::ftString, 8), def("TIP_OPER", TFieldType::ftFixedChar, 1),
                     def("NOM_CAMP", TFieldType::ftString, 30), def("VAL_ANTE", TFieldType::ftString, 4000),
                     def("VAL_NUEV", TFieldType::ftString, 4000)};
    packet.Fields[0].ProviderFlags = pfInKey | pfInWhere;
    TSqlConnection& writer = database.Writer();
    // The key compared in the order GN_HISTORIA_VIGENTES keeps it in, so that the index serves.
    QSqlQuery& query = writer.Prepared(
        QStringLiteral("SELECT ID, ACT_HORA, ACT_USUA, TIP_OPER, NOM_CAMP, VAL_ANTE, VAL_NUEV FROM GN_HISTORIA "
                       "WHERE NOM_TABL = ? AND %1 = ? ORDER BY ID DESC")
            .arg(database.Dialect() == TSqlDialect::PostgreSQL ? QStringLiteral("LLA_REGI COLLATE \"C\"")
                                                              : QStringLiteral("LLA_REGI")));
    writer.Run(query, {table.toUpper(), HistoryKey(columns, keyRow)});
    while (NextRow(writer, query, QStringLiteral("el historial"))) {
        TRow row;
        for (int i = 0; i < int(packet.Fields.size()); ++i)
            row.append(TServerDatabase::FromDatabase(query.value(i), packet.Fields[std::size_t(i)].DataType));
        packet.Rows.push_back(std::move(row));
    }
    query.finish();
    return packet;
}

TDataPacket ReadTableAsOf(TServerDatabase& database, const QString& table, const QDateTime& moment,
                          const TParamList& filters)
{
    const std::vector<TColumnInfo>& columns = database.TableColumns(table);
    if (columns.empty())
        throw EServerError(QStringLiteral("La tabla %1 no existe.").arg(table));
    std::unordered_map<QString, std::size_t> columnIndex;
    for (std::size_t i = 0; i < columns.size(); ++i)
        columnIndex.emplace(columns[i].Name.toUpper(), i);

    // The narrowing asked for: values as the history writes them, column by column.
    std::vector<std::pair<std::size_t, QString>> narrowing;
    for (const TParamValue& p : filters) {
        auto found = columnIndex.find(p.Name.toUpper());
        if (found != columnIndex.end())
            narrowing.emplace_back(found->second, HistoryText(p.Value, columns[found->second].Def.DataType));
    }

    struct TRebuilt {
        QVariantList Values;
        qint64 FirstLater = -1;   // the identifier of the earliest change after the moment
        bool InsertedLater = false;
        bool Exists = false;
    };
    std::map<QString, TRebuilt> rows;   // by key text

    // The narrowing of the key's leading columns goes into both statements: the current
    // rows of those key values, and the history of keys whose text starts as theirs (the
    // text names each key column in order, a value's own ';' escaped, so a prefix ending
    // at a ';' holds no other value). The rest of the narrowing is applied below.
    QStringList currentTerms;
    QVariantList currentValues;
    QString keyPrefix;
    bool wholeKey = false;
    {
        const std::vector<std::size_t> keys = keyColumns(columns);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const TColumnInfo& column = columns[keys[k]];
            const TParamValue* filter = nullptr;
            for (const TParamValue& p : filters)
                if (p.Name.compare(column.Name, Qt::CaseInsensitive) == 0)
                    filter = &p;
            if (!filter)
                break;
            currentTerms.append(column.Quoted + QStringLiteral(" = ?"));
            currentValues.append(database.ToDatabase(TServerDatabase::FromDatabase(filter->Value, column.Def.DataType),
                                                     column.Def.DataType));
            keyPrefix += column.Name.toUpper() + QLatin1Char('=') + escapedKeyValue(HistoryText(filter->Value, column.Def.DataType));
            wholeKey = k + 1 == keys.size();
            if (!wholeKey)
                keyPrefix += QLatin1Char(';');
        }
    }
    QString historyTerms;
    QString historyGroups = QStringLiteral("LLA_REGI, NOM_CAMP");
    QVariantList historyValues{table.toUpper(), database.ToDatabase(moment, TFieldType::ftDateTime)};
    if (!keyPrefix.isEmpty()) {
        const QString key = database.Dialect() == TSqlDialect::PostgreSQL ? QStringLiteral("LLA_REGI COLLATE \"C\"")
                                                                          : QStringLiteral("LLA_REGI");
        // Grouped in the index's order, the earliest changes come from it without a sort.
        historyGroups = QStringLiteral("%1, NOM_CAMP").arg(key);
        if (wholeKey) {
            historyTerms = QStringLiteral(" AND %1 = ?").arg(key);
            historyValues << keyPrefix;
        } else {
            // Every text that starts with the prefix, in byte order: from the prefix up to
            // the prefix with its closing ';' one character later.
            QString upper = keyPrefix;
            upper.back() = QChar(upper.back().unicode() + 1);
            historyTerms = QStringLiteral(" AND %1 >= ? AND %1 < ?").arg(key);
            historyValues << keyPrefix << upper;
        }
    }

    TSqlConnection& writer = database.Writer();
    TReadSnapshot snapshot(database);
    try {
        QSqlQuery& current = writer.Prepared(
            QStringLiteral("SELECT %1 FROM %2%3")
                .arg(columnList(columns), quotedTable(table, database.Dialect()),
                     currentTerms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + currentTerms.join(QStringLiteral(" AND "))));
        writer.Run(current, currentValues);
        while (NextRow(writer, current, QStringLiteral("los registros actuales"))) {
            QVariantList values;
            values.reserve(qsizetype(columns.size()));
            for (int i = 0; i < int(columns.size()); ++i)
                values.append(TServerDatabase::FromDatabase(current.value(i), columns[std::size_t(i)].Def.DataType));
            TRebuilt& row = rows[HistoryKey(columns, values)];
            row.Values = std::move(values);
            row.Exists = true;
        }
        current.finish();

        // Of each field of each row, only the earliest change after the moment matters:
        // its old value is the one the field had then. The engine picks them.
        QSqlQuery& changes = writer.Prepared(QStringLiteral(
            "SELECT h.ID, h.LLA_REGI, h.NOM_CAMP, h.VAL_ANTE, h.TIP_OPER FROM GN_HISTORIA h "
            "WHERE h.ID IN (SELECT MIN(ID) FROM GN_HISTORIA WHERE NOM_TABL = ? AND ACT_HORA > ?%1 "
            "GROUP BY %2)").arg(historyTerms, historyGroups));
        writer.Run(changes, historyValues);
        while (NextRow(writer, changes, QStringLiteral("el historial"))) {
            const qint64 id = changes.value(0).toLongLong();
            TRebuilt& row = rows[changes.value(1).toString()];
            if (row.Values.isEmpty())
                row.Values = QVariantList(qsizetype(columns.size()));
            if (row.FirstLater < 0 || id < row.FirstLater) {
                row.FirstLater = id;
                row.InsertedLater = changes.value(4).toString().startsWith(QLatin1Char('I'));
            }
            auto column = columnIndex.find(changes.value(2).toString().toUpper());
            if (column != columnIndex.end())
                row.Values[qsizetype(column->second)] =
                    HistoryValue(changes.value(3).isNull() ? QString() : changes.value(3).toString(),
                                 columns[column->second].Def.DataType);
        }
        changes.finish();
        snapshot.End();
    } catch (...) {
        snapshot.Abandon();
        throw;
    }

    TDataPacket packet;
    for (const TColumnInfo& column : columns) {
        TFieldDef f = column.Def;
        f.Name = column.Name.toUpper();
        f.Required = false;
        f.ProviderFlags = column.Key ? pfInKey | pfInWhere : 0;
        packet.Fields.push_back(f);
    }
    // Rows come in the order of their keys' values, as the table's key orders them.
    std::vector<TRebuilt*> kept;
    for (auto& [key, row] : rows) {
        if (row.InsertedLater || (!row.Exists && row.FirstLater < 0))
            continue;
        bool matches = true;
        for (const auto& [index, text] : narrowing)
            matches = matches && HistoryText(row.Values.at(qsizetype(index)), columns[index].Def.DataType) == text;
        if (matches)
            kept.push_back(&row);
    }
    const std::vector<std::size_t> keys = keyColumns(columns);
    std::sort(kept.begin(), kept.end(), [&](const TRebuilt* a, const TRebuilt* b) {
        for (const std::size_t k : keys) {
            const QVariant& x = a->Values.at(qsizetype(k));
            const QVariant& y = b->Values.at(qsizetype(k));
            const int c = QVariant::compare(x, y) == QPartialOrdering::Less ? -1 : QVariant::compare(x, y) == QPartialOrdering::Greater ? 1 : 0;
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    for (const TRebuilt* row : kept)
        packet.Rows.push_back(row->Values);
    return packet;
}
