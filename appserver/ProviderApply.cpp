// Resolving a delta: the statements each row stands for, run in one transaction on the
// write connection, and what the database's refusals mean for the person.
#include "Provider.h"

#include "HistoryLog.h"
#include "QueryGuard.h"
#include "ServerDatabase.h"

#include <QDebug>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QSqlError>
#include <QThread>
#include <optional>

namespace {

// What a refused statement says in the engine's own terms: the class of the refusal, and
// the names the driver's text gives for the column it is about (none, one, or candidates).
struct TRefusal {
    TUpdateErrorKind Kind = TUpdateErrorKind::Other;
    QStringList Names;
    bool ReferredTo = false;   // a reference refusal because other rows refer to this one
};

// The text after the last occurrence of marker, up to the end of its line.
QString textAfter(const QString& text, QLatin1String marker)
{
    const qsizetype at = text.lastIndexOf(marker);
    if (at < 0)
        return {};
    return text.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QStringList identifiersIn(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
    QStringList names;
    for (auto it = word.globalMatch(text); it.hasNext();)
        names.append(it.next().captured());
    return names;
}

// SQLite reports extended result codes: 1299 NOT NULL, 275 CHECK, 787 FOREIGN KEY, 1555
// PRIMARY KEY, 2067 UNIQUE, 3091 a STRICT table's type; plain 19 is any constraint and
// only its text tells which. Its texts name the column as "TABLE.COLUMN".
TRefusal classifySqlite(const QSqlError& error)
{
    const int code = error.nativeErrorCode().toInt();
    const QString text = error.databaseText();
    TRefusal refusal;
    auto is = [&](int extended, QLatin1String phrase) {
        return code == extended || (code == 19 && text.contains(phrase));
    };
    if (is(1555, QLatin1String("PRIMARY KEY constraint")) || is(2067, QLatin1String("UNIQUE constraint"))) {
        refusal.Kind = TUpdateErrorKind::KeyViolation;
    } else if (is(1299, QLatin1String("NOT NULL constraint"))) {
        refusal.Kind = TUpdateErrorKind::Required;
        refusal.Names.append(textAfter(text, QLatin1String("failed:")).section(QLatin1Char('.'), -1));
    } else if (is(275, QLatin1String("CHECK constraint"))) {
        // The constraint's name, or its expression when it has none.
        refusal.Kind = TUpdateErrorKind::InvalidValue;
        refusal.Names = identifiersIn(textAfter(text, QLatin1String("failed:")));
    } else if (is(787, QLatin1String("FOREIGN KEY constraint"))) {
        refusal.Kind = TUpdateErrorKind::Reference;
    } else if (code == 3091 || code == 20 || code == 18) {
        // A datatype mismatch, a value too big.
        refusal.Kind = TUpdateErrorKind::InvalidValue;
    }
    return refusal;
}

// PostgreSQL's SQLSTATE. The QPSQL driver hands over only the texts, so the column comes
// from them: 'null value in column "c" of relation "t"', a constraint named as PostgreSQL
// names them by default ("t_c_check", "t_c_fkey"), or a foreign key's 'Key (a, c)=(...)'.
TRefusal classifyPostgres(const QSqlError& error, const QString& table)
{
    const QString code = error.nativeErrorCode();
    const QString text = error.databaseText();
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    auto constraintColumn = [&](QLatin1String suffix) {
        const QString prefix = table.toLower() + QLatin1Char('_');
        QStringList names;
        for (auto it = quoted.globalMatch(text.section(QLatin1Char('\n'), 0, 0)); it.hasNext();) {
            const QString name = it.next().captured(1);
            if (name.startsWith(prefix) && name.endsWith(suffix))
                names.append(name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()));
        }
        return names;
    };
    TRefusal refusal;
    if (code == QLatin1String("23505")) {
        refusal.Kind = TUpdateErrorKind::KeyViolation;
    } else if (code == QLatin1String("23502")) {
        refusal.Kind = TUpdateErrorKind::Required;
        static const QRegularExpression column(QStringLiteral("column \"([^\"]+)\""));
        const QRegularExpressionMatch m = column.match(text);
        if (m.hasMatch())
            refusal.Names.append(m.captured(1));
    } else if (code == QLatin1String("23514")) {
        refusal.Kind = TUpdateErrorKind::InvalidValue;
        refusal.Names = constraintColumn(QLatin1String("_check"));
    } else if (code == QLatin1String("23503") || code == QLatin1String("23001")) {
        refusal.Kind = TUpdateErrorKind::Reference;
        refusal.ReferredTo = code == QLatin1String("23001") || text.contains(QLatin1String("is still referenced"));
        // Of a key of several columns the last one is the row's own choice; the leading
        // ones (the company) it usually shares with the referred row.
        static const QRegularExpression key(QStringLiteral("Key \\(([^)]*)\\)="));
        const QRegularExpressionMatch m = key.match(text);
        if (m.hasMatch())
            refusal.Names.append(m.captured(1).section(QLatin1Char(','), -1).trimmed().remove(QLatin1Char('"')));
        refusal.Names += constraintColumn(QLatin1String("_fkey"));
    } else if (code.startsWith(QLatin1String("22"))) {
        // Data exceptions: 22001 too long, 22003 out of range, 22P02 / 22007 / 22008
        // malformed text, date or time. None names the column.
        refusal.Kind = TUpdateErrorKind::InvalidValue;
    }
    return refusal;
}

// Whether a value, as the client sent it, fits the column: the length of text, the range
// of integers, the form of dates and times.
bool fitsColumn(const QVariant& value, const TColumnInfo& column, const TServerDatabase& database)
{
    if (value.isNull() || !value.isValid())
        return true;
    const TFieldDef& def = column.Def;
    switch (def.DataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
        return def.Size <= 0 || database.ToDatabase(value, def.DataType).toString().size() <= def.Size;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        const qlonglong limit = def.DataType == TFieldType::ftSmallint ? 32767 : 2147483647;
        return ok && number >= -limit - 1 && number <= limit;
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        return !database.ToDatabase(value, def.DataType).toString().isEmpty();
    default:
        return true;
    }
}

// A column of the provider's table that a field of the delta stands for.
struct TResolvedField {
    int DeltaIndex = -1;
    const TColumnInfo* Column = nullptr;
    unsigned Flags = 0;
};

QString quotedTable(const QString& table, TSqlDialect dialect)
{
    // Unquoted names fold to lower case on PostgreSQL, which is how the migrations' tables
    // are stored there.
    return QuoteIdentifier(dialect == TSqlDialect::PostgreSQL ? table.toLower() : table);
}

// The field a refusal is about, spelled as the delta spells it (as the table does for a
// column the delta lacks): the column the driver named, when it is one of the table's;
// otherwise the one written value that explains the refusal (a null where the table
// requires a value, a value the column cannot hold). Empty when it stays unknown.
QString refusedField(const TRefusal& refusal, const std::vector<TColumnInfo>& columns, const std::vector<TResolvedField>& fields,
                     const std::vector<TResolvedField>& written, const TDelta& delta, const TDeltaRow& row,
                     const TServerDatabase& database)
{
    auto spelled = [&](const TColumnInfo* column) {
        for (const TResolvedField& f : fields)
            if (f.Column == column)
                return delta.Fields[std::size_t(f.DeltaIndex)].Name;
        return column->Name;
    };
    std::vector<const TColumnInfo*> named;
    for (const QString& name : refusal.Names)
        for (const TColumnInfo& column : columns)
            if (column.Name.compare(name, Qt::CaseInsensitive) == 0
                && std::find(named.begin(), named.end(), &column) == named.end())
                named.push_back(&column);
    if (named.size() == 1)
        return spelled(named.front());
    if (!named.empty())
        return {};

    std::vector<const TColumnInfo*> suspects;
    for (const TResolvedField& f : written) {
        const QVariant& value = row.NewValues.at(f.DeltaIndex);
        if (refusal.Kind == TUpdateErrorKind::Required ? (value.isNull() && f.Column->Def.Required)
            : refusal.Kind == TUpdateErrorKind::InvalidValue ? !fitsColumn(value, *f.Column, database)
                                                             : false)
            suspects.push_back(f.Column);
    }
    return suspects.size() == 1 ? spelled(suspects.front()) : QString();
}

// Whether the database gave the transaction up to let another one through: a deadlock,
// or a serialization failure. Trying the whole transaction again is the remedy.
bool endedByConflict(const QSqlError& error, TSqlDialect dialect)
{
    const QString code = error.nativeErrorCode();
    return dialect == TSqlDialect::PostgreSQL && (code == QLatin1String("40P01") || code == QLatin1String("40001"));
}

// A key value in one form for every client: numbers as numbers, the rest as the text the
// database is given.
QVariant keyValue(const QVariant& value, const TColumnInfo& column, const TServerDatabase& database)
{
    const QVariant bound = database.ToDatabase(value, column.Def.DataType);
    if (bound.isNull())
        return {};
    switch (column.Def.DataType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: return bound.toLongLong();
    case TFieldType::ftFloat: return bound.toDouble();
    default: return bound.toString();
    }
}

int compareKeyValues(const QVariant& a, const QVariant& b)
{
    if (a.isNull() || b.isNull())
        return int(b.isNull()) - int(a.isNull());
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
        return a.toLongLong() < b.toLongLong() ? -1 : a.toLongLong() > b.toLongLong() ? 1 : 0;
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double)
        return a.toDouble() < b.toDouble() ? -1 : a.toDouble() > b.toDouble() ? 1 : 0;
    return a.toString().compare(b.toString());
}

// The order a delta's rows run in: by their keys (the table's key columns in the table's
// order), so that any two deltas over the same rows lock them in the same order and so
// cannot wait for each other. When a row changes its key the change log's order stays:
// a row may take the key another row of the delta gave up. Rows of one key keep theirs.
std::vector<std::size_t> applyOrder(const TDelta& delta, const std::vector<TColumnInfo>& columns,
                                    const std::vector<TResolvedField>& fields, const TServerDatabase& database)
{
    std::vector<std::size_t> order(delta.Rows.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        order[r] = r;
    std::vector<const TResolvedField*> keyFields;
    for (const TColumnInfo& column : columns) {
        if (!column.Key)
            continue;
        auto found = std::find_if(fields.begin(), fields.end(), [&](const TResolvedField& f) { return f.Column == &column; });
        if (found != fields.end())
            keyFields.push_back(&*found);
    }
    std::vector<std::vector<QVariant>> keys(delta.Rows.size());
    for (std::size_t r = 0; r < delta.Rows.size(); ++r) {
        const TDeltaRow& row = delta.Rows[r];
        const QVariantList& located = row.Kind == TUpdateKind::ukInsert ? row.NewValues : row.OldValues;
        for (const TResolvedField* f : keyFields) {
            keys[r].push_back(keyValue(located.at(f->DeltaIndex), *f->Column, database));
            if (row.Kind == TUpdateKind::ukModify
                && compareKeyValues(keys[r].back(), keyValue(row.NewValues.at(f->DeltaIndex), *f->Column, database)) != 0)
                return order;
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < keyFields.size(); ++k) {
            const int c = compareKeyValues(keys[a][k], keys[b][k]);
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    return order;
}

} // namespace

TApplyResult TProvider::ApplyUpdates(TServerDatabase& database, const TDelta& delta, int maxErrors,
                                     const QString& userCode) const
{
    if (m_table.isEmpty())
        throw EServerError(QStringLiteral("El proveedor %1 no admite cambios.").arg(m_name));
    const std::vector<TColumnInfo>& columns = database.TableColumns(m_table);
    const TSqlDialect dialect = database.Dialect();

    // Field names are taken only when they are columns of the table; their spelling in
    // statements is the table's, never the client's.
    std::vector<TResolvedField> fields;
    for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
        const TFieldDef& f = delta.Fields[i];
        auto column = std::find_if(columns.begin(), columns.end(),
                                   [&](const TColumnInfo& c) { return c.Name.compare(f.Name, Qt::CaseInsensitive) == 0; });
        if (column == columns.end()) {
            if (f.ProviderFlags & (pfInUpdate | pfInWhere | pfInKey))
                throw EServerError(QStringLiteral("El campo %1 no es una columna de la tabla %2.").arg(f.Name, m_table));
            continue;
        }
        fields.push_back({int(i), &*column, f.ProviderFlags});
    }
    // The row's key always takes part in locating it, so that one delta row never reaches
    // more than one table row, whatever flags the client sent.
    for (const TColumnInfo& column : columns) {
        if (column.Key && std::none_of(fields.begin(), fields.end(), [&](const TResolvedField& f) { return f.Column == &column; }))
            throw EServerError(QStringLiteral("Los cambios no traen el campo %1 de la llave de la tabla %2.").arg(column.Name, m_table));
    }
    const qsizetype fieldCount = qsizetype(delta.Fields.size());
    for (std::size_t r = 0; r < delta.Rows.size(); ++r) {
        const TDeltaRow& row = delta.Rows[r];
        const bool needsOld = row.Kind != TUpdateKind::ukInsert;
        const bool needsNew = row.Kind != TUpdateKind::ukDelete;
        if ((needsOld && row.OldValues.size() != fieldCount) || (needsNew && row.NewValues.size() != fieldCount))
            throw EServerError(QStringLiteral("La fila %1 de los cambios no trae un valor por campo.").arg(r + 1));
    }

    const QString table = quotedTable(m_table, dialect);
    auto whereClause = [&](const TDeltaRow& row, QVariantList& values) {
        QStringList terms;
        for (const TResolvedField& f : fields) {
            if (!(f.Column->Key || (f.Flags & pfInWhere)) || f.Column->Def.DataType == TFieldType::ftBlob)
                continue;
            const QVariant& old = row.OldValues.at(f.DeltaIndex);
            if (old.isNull()) {
                terms.append(f.Column->Quoted + QStringLiteral(" IS NULL"));
            } else {
                terms.append(f.Column->Quoted + QStringLiteral(" = ?"));
                values.append(database.ToDatabase(old, f.Column->Def.DataType));
            }
        }
        return terms.join(QStringLiteral(" AND "));
    };

    // The person reads what kind of refusal it was, in Spanish and with the field; the
    // driver's own text goes only to the administrator's log.
    auto describeRefusal = [&](TUpdateError& failure, const QSqlError& error, const TDeltaRow& row,
                               const std::vector<TResolvedField>& written) {
        qWarning().noquote() << QStringLiteral("Proveedor %1: la base de datos rechazó una fila de la tabla %2 (código %3): %4")
                                    .arg(m_name, m_table, error.nativeErrorCode(), LoggableDriverText(error));
        const TRefusal refusal = dialect == TSqlDialect::PostgreSQL ? classifyPostgres(error, m_table) : classifySqlite(error);
        const bool refersToOthers = row.Kind != TUpdateKind::ukDelete && !refusal.ReferredTo;
        failure.Kind = refusal.Kind;
        if (refusal.Kind == TUpdateErrorKind::Required || refusal.Kind == TUpdateErrorKind::InvalidValue
            || (refusal.Kind == TUpdateErrorKind::Reference && refersToOthers))
            failure.FieldName = refusedField(refusal, columns, fields, written, delta, row, database);
        switch (refusal.Kind) {
        case TUpdateErrorKind::KeyViolation: failure.Message = KeyViolationMessage(m_table); break;
        case TUpdateErrorKind::Required: failure.Message = RequiredMessage(failure.FieldName); break;
        case TUpdateErrorKind::InvalidValue: failure.Message = InvalidValueMessage(failure.FieldName); break;
        case TUpdateErrorKind::Reference:
            failure.Message = refersToOthers ? ReferenceMessage(failure.FieldName) : ReferredToMessage();
            break;
        case TUpdateErrorKind::Conflict:
        case TUpdateErrorKind::Other: failure.Message = RefusedMessage(m_table); break;
        }
    };

    // A savepoint per row undoes a failed row alone and keeps PostgreSQL's transaction
    // usable for the rows after it. It cannot matter when the first failure ends the
    // delta (no error allowed: everything is rolled back) or when there is no other row.
    const bool savepoints = maxErrors != 0 && delta.Rows.size() > 1;
    const std::vector<std::size_t> order = applyOrder(delta, columns, fields, database);

    // The history's view of a row: one value per column of the table, as bound.
    std::optional<THistoryLog> history;
    if (KeepsHistory())
        history.emplace(database, m_table, userCode);
    auto columnIndex = [&](const TResolvedField& f) { return qsizetype(f.Column - columns.data()); };
    // When the statement locates the row by every column the history keeps (the client's
    // default), a row it changed held the delta's old values: they need not be read first.
    std::vector<const TResolvedField*> located(columns.size(), nullptr);
    for (const TResolvedField& f : fields)
        if (f.Column->Key || (f.Flags & pfInWhere))
            located[std::size_t(columnIndex(f))] = &f;
    bool oldValuesLocate = true;
    for (std::size_t c = 0; c < columns.size(); ++c)
        oldValuesLocate = oldValuesLocate && (columns[c].Def.DataType == TFieldType::ftBlob || located[c]);
    auto storedBefore = [&](const TDeltaRow& row) {
        QVariantList values(qsizetype(columns.size()));
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (located[c])
                values[qsizetype(c)] = database.ToDatabase(row.OldValues.at(located[c]->DeltaIndex), columns[c].Def.DataType);
        return values;
    };
    auto keyOf = [&](const TRow& values) {
        QVariantList key;
        for (const TColumnInfo& column : columns) {
            if (!column.Key)
                continue;
            for (const TResolvedField& f : fields)
                if (f.Column == &column)
                    key.append(values.at(f.DeltaIndex));
        }
        return key;
    };

    // A history that cannot be read or written stops the whole delta: no change is kept
    // without its history. The driver's text goes to the administrator's log only.
    auto historyFailure = [&](const QSqlError& error) {
        qWarning().noquote() << QStringLiteral("Proveedor %1: no se pudo llevar el historial de la tabla %2 (código %3): %4")
                                    .arg(m_name, m_table, error.nativeErrorCode(), LoggableDriverText(error));
        return RefusedMessage(m_table);
    };

    TSqlConnection& writer = database.Writer();
    for (int attempt = 1;; ++attempt) {
        TApplyResult result;
        bool aborted = false;   // a row failed without a savepoint: nothing may be committed
        bool conflicted = false;   // the database gave the transaction up to end a deadlock
        QSqlError conflict;
        database.BeginApply(writer);
        try {
            for (const std::size_t r : order) {
                const TDeltaRow& row = delta.Rows[r];
                QString sql;
                QVariantList values;
                std::vector<TResolvedField> written;   // the fields whose new values the statement stores
                if (row.Kind == TUpdateKind::ukInsert) {
                    QStringList names, markers;
                    for (const TResolvedField& f : fields) {
                        if (!(f.Flags & pfInUpdate) && !f.Column->Key)
                            continue;
                        names.append(f.Column->Quoted);
                        markers.append(QStringLiteral("?"));
                        written.push_back(f);
                        values.append(database.ToDatabase(row.NewValues.at(f.DeltaIndex), f.Column->Def.DataType));
                    }
                    sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", ")));
                } else if (row.Kind == TUpdateKind::ukModify) {
                    QStringList assignments;
                    const bool marked = row.Changed.size() == fieldCount;
                    for (const TResolvedField& f : fields) {
                        if (!(f.Flags & pfInUpdate))
                            continue;
                        const QVariant& now = row.NewValues.at(f.DeltaIndex);
                        const bool changed = marked ? row.Changed.at(f.DeltaIndex) : now != row.OldValues.at(f.DeltaIndex);
                        if (!changed)
                            continue;
                        assignments.append(f.Column->Quoted + QStringLiteral(" = ?"));
                        values.append(database.ToDatabase(now, f.Column->Def.DataType));
                        written.push_back(f);
                    }
                    if (assignments.isEmpty())
                        continue;
                    sql = QStringLiteral("UPDATE %1 SET %2 WHERE ").arg(table, assignments.join(QStringLiteral(", ")));
                    sql += whereClause(row, values);
                } else {
                    sql = QStringLiteral("DELETE FROM %1 WHERE ").arg(table);
                    sql += whereClause(row, values);
                }

                if (savepoints)
                    database.Savepoint(writer);
                QSqlError error;
                TUpdateError failure;
                failure.DeltaRow = int(r);
                failure.ClientRow = row.ClientRow;
                bool failed = false;
                // What the row holds before the change: the delta's old values when they
                // locate it, else read (and on PostgreSQL locked) in the change's own
                // savepoint; a row that is not there is the statement's conflict to report.
                QVariantList before;
                if (history && row.Kind != TUpdateKind::ukInsert && oldValuesLocate)
                    before = storedBefore(row);
                else if (history && row.Kind != TUpdateKind::ukInsert
                         && history->ReadRow(keyOf(row.OldValues), before, error) == THistoryLog::TRead::Failed) {
                    if (endedByConflict(error, dialect)) {
                        conflicted = true;
                        conflict = error;
                        break;
                    }
                    throw EServerError(historyFailure(error));
                }
                // A delete's history has no after; an insert's starts from nulls, an update's from before.
                auto afterOf = [&] {
                    QVariantList after;
                    if (row.Kind == TUpdateKind::ukInsert)
                        after = QVariantList(qsizetype(columns.size()));
                    else if (row.Kind == TUpdateKind::ukModify)
                        after = before;
                    for (const TResolvedField& f : written)
                        after[columnIndex(f)] = database.ToDatabase(row.NewValues.at(f.DeltaIndex), f.Column->Def.DataType);
                    return after;
                };
                // On PostgreSQL a change located by its old values writes its history in
                // the same statement: one round trip for both.
                bool recorded = false;
                if (history && row.Kind != TUpdateKind::ukInsert && oldValuesLocate) {
                    const QString folded = history->Folded(sql, values, before, afterOf());
                    recorded = !folded.isEmpty();
                    if (recorded)
                        sql = folded;
                }
                QSqlQuery& query = writer.Prepared(sql);
                if (!writer.Run(query, values, &error)) {
                    if (endedByConflict(error, dialect)) {
                        query.finish();
                        conflicted = true;
                        conflict = error;
                        break;
                    }
                    failed = true;
                    describeRefusal(failure, error, row, written);
                } else if (row.Kind != TUpdateKind::ukInsert && query.numRowsAffected() == 0) {
                    failed = true;
                    failure.Kind = TUpdateErrorKind::Conflict;
                    failure.Message = ConflictMessage();
                }
                query.finish();
                if (history && !failed && !recorded && (row.Kind == TUpdateKind::ukInsert || !before.isEmpty())) {
                    if (!history->Record(row.Kind == TUpdateKind::ukInsert ? QVariantList() : before, afterOf(), error)) {
                        if (endedByConflict(error, dialect)) {
                            conflicted = true;
                            conflict = error;
                            break;
                        }
                        throw EServerError(historyFailure(error));
                    }
                }
                if (failed) {
                    if (savepoints)
                        database.RollbackToSavepoint(writer);
                    else
                        aborted = true;
                    result.Errors.push_back(failure);
                    ++result.ErrorCount;
                }
                if (savepoints)
                    database.ReleaseSavepoint(writer);
                if (failed && maxErrors >= 0 && result.ErrorCount > maxErrors)
                    break;
            }
            if (!conflicted) {
                result.Applied = maxErrors < 0 || result.ErrorCount <= maxErrors;
                std::sort(result.Errors.begin(), result.Errors.end(),
                          [](const TUpdateError& a, const TUpdateError& b) { return a.DeltaRow < b.DeltaRow; });
                // Without savepoints a failure leaves no row worth keeping: past MaxErrors
                // the delta is refused, and within it the failed row was the only one.
                if (result.Applied && !aborted)
                    database.CommitApply(writer, result);
                else
                    database.Rollback(writer);
                return result;
            }
            database.Rollback(writer);
        } catch (...) {
            try {
                database.Rollback(writer);
            } catch (const EServerError&) {
                // The first error is the one worth reporting.
            }
            throw;
        }
        // The other session got the rows; this one tries the whole delta again after a
        // pause that grows and varies, so that the two do not meet again at once.
        qWarning().noquote() << QStringLiteral("Proveedor %1: la base de datos interrumpió los cambios de la tabla %2 por un "
                                               "conflicto con otra sesión (código %3), intento %4 de %5: %6")
                                    .arg(m_name, m_table, conflict.nativeErrorCode()).arg(attempt).arg(m_applyAttempts)
                                    .arg(LoggableDriverText(conflict));
        if (attempt >= m_applyAttempts)
            throw EServerError(BusyMessage());
        QThread::msleep(unsigned(QRandomGenerator::global()->bounded(10, 40) * attempt));
    }
}
