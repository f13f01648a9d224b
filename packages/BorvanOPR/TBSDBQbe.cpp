/*
 * Narrows a client dataset's query by example and reopens the dataset on the result. Click and
 * RunCriteria turn typed texts into conditions with bound values through buildConditions and
 * conditionFor; runConditions then wraps the base query and hands text and values to reopen, which
 * Kquery and, through it, Inicializar use as well. m_base holds the unfiltered query and
 * m_produced the last text written here; ensureBase compares both with the dataset's current text
 * to learn whether the query was replaced from outside, so it has to run before a text is built
 * from m_base.
 */
#include "TBSDBQbe.h"

#include "ClassRegistry.h"
#include "Events.h"
#include "Fields.h"
#include "Forms.h"
#include "TBSDBQbe_p.h"

#include <QRegularExpression>
#include <algorithm>

namespace {
const TRegistration registration([] { RegisterClass<TBSDBQbe>(); });

const QString kCrLf = QStringLiteral("\r\n");

// Only names like these are written into a command text; anything else is not offered.
bool isPlainIdentifier(const QString& name)
{
    // ASCII letters only: FECHA_1 passes, while 1A, AÑO and a name with a space do not. Static, so
    // the pattern is built once.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(name).hasMatch();
}

// The typed text as a literal prefix for LIKE: its own wildcards and the escape mark
// lose their meaning.
QString likePrefix(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        // The mark itself is escaped too, so 10%_a! becomes 10!%!_a!!. It must stay the character
        // that conditionFor names in its ESCAPE clause.
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return escaped;
}

[[noreturn]] void invalidValue(const QString& text, TField* field)
{
    throw EConvertError(QStringLiteral("El valor \"%1\" no es válido para el campo %2.").arg(text, field->DisplayLabel()));
}
} // namespace

TBSDBQbe::TBSDBQbe(TComponent* AOwner)
    : TSpeedButton(AOwner)
{
    SetFlat(true);
}

void TBSDBQbe::SetDataset(TClientDataSet* dataset)
{
    // Binding the same dataset again keeps the base and the criteria; a different one, or null,
    // drops them all.
    if (m_dataset == dataset)
        return;
    m_dataset = dataset;
    m_conditions.clear();
    m_lastCriteria.clear();
    m_produced.clear();
    m_hasBase = false;
    m_base.clear();
    m_baseParams.clear();
    if (dataset)
        takeBase();
}

void TBSDBQbe::takeBase()
{
    m_base = m_dataset->CommandText();
    // A blank command text counts as no base, which makes ensureBase look again at the next query.
    m_hasBase = !Trim(m_base).isEmpty();
    m_baseParams.clear();
    const TParams& params = m_dataset->Params();
    for (int i = 0; i < params.Count(); ++i)
        m_baseParams.append({params.Items(i)->Name(), params.Items(i)->DataType(), params.Items(i)->Value()});
}

void TBSDBQbe::ensureBase()
{
    const QString current = m_dataset->CommandText();
    // The text is still the button's own if it equals m_produced (after a query) or m_base (before
    // the first one). Any other text came from outside, and conditions made for the old query are
    // dropped with it.
    if (!m_hasBase || (current != m_produced && current != m_base)) {
        // Someone else gave the dataset this query: it is the base from now on.
        if (Trim(current).isEmpty())
            throw EDatabaseError(QStringLiteral("%1: no hay una consulta que filtrar.").arg(m_dataset->Name()));
        takeBase();
        m_conditions.clear();
        m_lastCriteria.clear();
        return;
    }
    // The base's own parameters follow the values the dataset's user gave them since.
    const TParams& params = m_dataset->Params();
    // Only names already in m_baseParams are looked up, so the QBE_ values of an earlier narrowed
    // query do not become part of the base.
    for (BoundValue& bound : m_baseParams)
        if (const TParam* param = params.FindParam(bound.Name)) {
            bound.Type = param->DataType();
            bound.Value = param->Value();
        }
}

void TBSDBQbe::Inicializar(bool reopen)
{
    m_conditions.clear();
    m_lastCriteria.clear();
    if (!m_dataset) {
        m_hasBase = false;
        m_base.clear();
        m_baseParams.clear();
        return;
    }
    // When the current text is the one last written here, it may be a narrowed query; taking it as
    // the base would make that filter permanent.
    if (!m_hasBase || m_dataset->CommandText() != m_produced)
        takeBase();
    if (reopen)
        Kquery(QString());
}

void TBSDBQbe::Kquery(const QString& condition)
{
    if (!m_dataset)
        return;
    // The condition is joined to the base as it stands, so it must bring its own leading space and
    // suit a base that may or may not have a WHERE already.
    ensureBase();
    reopen(m_base + condition, {});
    // Done after reopen, so that a query that fails leaves the kept conditions alone.
    m_conditions.clear();
}

void TBSDBQbe::reopen(const QString& commandText, const QList<BoundValue>& values)
{
    TClientDataSet* dataset = m_dataset;
    const bool wasActive = dataset->Active();
    // A pending change is saved (or refused, which stops the query) before the rows go.
    if (wasActive)
        dataset->CheckBrowseMode();

    const QString previousText = dataset->CommandText();
    // Put back with the previous text on failure. Otherwise ensureBase would not recognise that
    // text as the button's own and would take a narrowed query for a new base.
    const QString previousProduced = m_produced;
    QList<BoundValue> previousParams;
    const TParams& current = dataset->Params();
    for (int i = 0; i < current.Count(); ++i)
        previousParams.append({current.Items(i)->Name(), current.Items(i)->DataType(), current.Items(i)->Value()});

    // Sets the text first and then the values by name. Names the parameter list does not have are
    // skipped, and a name present in both lists ends with the value from the second.
    auto setQuery = [dataset](const QString& text, const QList<BoundValue>& first, const QList<BoundValue>& second) {
        dataset->SetCommandText(text);
        TParams& params = dataset->Params();
        for (const QList<BoundValue>* list : {&first, &second})
            for (const BoundValue& bound : *list)
                if (TParam* param = params.FindParam(bound.Name)) {
                    param->SetDataType(bound.Type);
                    param->SetValue(bound.Value);
                }
    };

    dataset->Close();
    setQuery(commandText, m_baseParams, values);
    m_produced = commandText;
    // A closed dataset with Refrescar off stops here with text and values in place; an error in
    // the query then shows only when its user opens it.
    if (!m_refresh && !wasActive)
        return;
    try {
        dataset->Open();
    } catch (...) {
        // The dataset goes back to the rows it showed; the error is the query's.
        m_produced = previousProduced;
        dataset->Close();
        setQuery(previousText, previousParams, {});
        // A dataset that was closed before the call stays closed after a failure.
        if (wasActive) {
            try {
                dataset->Open();
            } catch (const std::exception&) {
                // The first error is the one the person must read.
            }
        }
        // Rethrows the error of the first Open, so runConditions and Kquery leave before they
        // update their own state.
        throw;
    }
}

QList<TField*> TBSDBQbe::CriteriaFields() const
{
    QList<TField*> fields;
    if (!m_dataset)
        return fields;
    for (TField* field : m_dataset->FieldList()) {
        // Calculated and lookup fields are not columns of the query, so SQL could not compare
        // them.
        if (field->FieldKind() != fkData || !isPlainIdentifier(field->FieldName()))
            continue;
        if (m_excluded.contains(field->FieldName().trimmed(), Qt::CaseInsensitive))
            continue;
        switch (field->DataType()) {
        case TFieldType::ftBlob:
        case TFieldType::ftMemo:
        case TFieldType::ftTime:
        case TFieldType::ftUnknown:
            // Leaves the switch and goes on with the next field, so these types are not offered.
            continue;
        default:
            fields.append(field);
        }
    }
    return fields;
}

QDate TBSDBQbe::parseDate(const QString& text) const
{
    // A text that does not fit the format gives an invalid date, which conditionFor turns into an
    // error.
    if (!m_useDateFormat || m_dateFormat.trimmed().isEmpty())
        return QDate::fromString(text, Qt::ISODate);
    // A date picture has no minutes, so its m means month, as Qt's M does.
    QString format = m_dateFormat.trimmed();
    // Makes dd/mm/yyyy into dd/MM/yyyy; without this Qt would read mm as minutes and the month
    // would be lost.
    format.replace(QLatin1Char('m'), QLatin1Char('M'));
    return QDate::fromString(text, format);
}

// Builds one comparison for one field, with the typed text converted to the field's type. The
// column name goes into the SQL text unquoted, so the field must come from CriteriaFields, which
// admits plain identifiers only.
TBSDBQbe::Condition TBSDBQbe::conditionFor(TField* field, const QString& text)
{
    const QString column = field->FieldName();
    // Numbers the value, stores it in the condition and returns its marker: with m_counter at 2,
    // the value is named QBE_3 and the text gets :QBE_3.
    auto marker = [this](TFieldType type, const QVariant& value, Condition& condition) {
        const QString name = QStringLiteral("QBE_%1").arg(++m_counter);
        condition.Values.append({name, type, value});
        return QLatin1Char(':') + name;
    };
    Condition condition;
    switch (field->DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: {
        // Every character counts: toLongLong would stop at an embedded NUL.
        qint64 value = 0;
        if (!TryStrToInt64(text.trimmed(), &value))
            invalidValue(text, field);
        // The three integer widths are all bound as 64-bit, so 70000 typed for a smallint field is
        // not refused here.
        condition.Text = column + QStringLiteral(" = ") + marker(TFieldType::ftLargeint, value, condition);
        break;
    }
    case TFieldType::ftFloat: {
        QString normalised = text.trimmed();
        // Thousand separators must go before the decimal one changes. With '.' and ',' as
        // separators, 1.234,5 becomes 1234,5 and then 1234.5; in the other order the decimal point
        // would be removed too.
        normalised.remove(FormatSettings().ThousandSeparator);
        normalised.replace(FormatSettings().DecimalSeparator, QLatin1Char('.'));
        bool ok = false;
        const double value = normalised.toDouble(&ok);
        if (!ok)
            invalidValue(text, field);
        condition.Text = column + QStringLiteral(" = ") + marker(TFieldType::ftFloat, value, condition);
        break;
    }
    case TFieldType::ftBoolean: {
        const QString t = text.trimmed().toUpper();
        const bool value = t == QLatin1String("S") || t == QLatin1String("SI") || t == QLatin1String("1")
                           || t == QLatin1String("TRUE");
        // A text in neither list is refused rather than read as false.
        if (!value && t != QLatin1String("N") && t != QLatin1String("NO") && t != QLatin1String("0")
            && t != QLatin1String("FALSE"))
            invalidValue(text, field);
        condition.Text = column + QStringLiteral(" = ") + marker(TFieldType::ftBoolean, value, condition);
        break;
    }
    case TFieldType::ftDate: {
        const QDate date = parseDate(text.trimmed());
        if (!date.isValid())
            invalidValue(text, field);
        condition.Text = column + QStringLiteral(" = ") + marker(TFieldType::ftDate, date, condition);
        break;
    }
    case TFieldType::ftDateTime: {
        // The whole day typed: from its start to the next day's start.
        const QDate date = parseDate(text.trimmed());
        if (!date.isValid())
            invalidValue(text, field);
        // For 2024-03-31 the range runs from 2024-03-31 00:00 up to, but not including, 2024-04-01
        // 00:00, so a row stamped 23:59:59.999 is still found.
        const QString from = marker(TFieldType::ftDateTime, QDateTime(date, QTime(0, 0)), condition);
        const QString to = marker(TFieldType::ftDateTime, QDateTime(date.addDays(1), QTime(0, 0)), condition);
        condition.Text = QStringLiteral("(%1 >= %2 AND %1 < %3)").arg(column, from, to);
        break;
    }
    default: {
        // A prefix of the column's text; the concatenation with '%' happens in SQL so that
        // the bound value stays exactly what was typed (wildcards escaped).
        const QString p = marker(TFieldType::ftString, likePrefix(text), condition);
        condition.Text = m_upperCase ? QStringLiteral("UPPER(%1) LIKE (UPPER(%2) || '%') ESCAPE '!'").arg(column, p)
                                     : QStringLiteral("%1 LIKE (%2 || '%') ESCAPE '!'").arg(column, p);
        break;
    }
    }
    return condition;
}

// Works on a copy of the kept conditions and leaves m_conditions as it is, so a value that does
// not convert costs nothing already in force.
std::vector<TBSDBQbe::Condition> TBSDBQbe::buildConditions(const QList<Criterion>& criteria, int* failed)
{
    const QList<TField*> offered = CriteriaFields();
    std::vector<Condition> conditions;
    m_counter = 0;
    if (m_allowFilter) {
        conditions = m_conditions;
        // New markers continue after the kept ones. One kept date-time condition uses QBE_1 and
        // QBE_2, so the next value is QBE_3; a repeated name would make two conditions share one
        // value.
        for (const Condition& kept : conditions)
            m_counter += int(kept.Values.size());
    }
    for (int i = 0; i < criteria.size(); ++i) {
        const Criterion& criterion = criteria.at(i);
        if (criterion.Text.trimmed().isEmpty())
            continue;
        auto field = std::find_if(offered.begin(), offered.end(), [&](TField* f) {
            return f->FieldName().compare(criterion.FieldName, Qt::CaseInsensitive) == 0;
        });
        // Set before the lookup and the conversion, so that whichever of them throws, the caller
        // already has the index. It goes back to -1 once all criteria have passed.
        if (failed)
            *failed = i;
        if (field == offered.end())
            throw EDatabaseError(QStringLiteral("El campo %1 no se puede consultar.").arg(criterion.FieldName));
        conditions.push_back(conditionFor(*field, criterion.Text));
    }
    if (failed)
        *failed = -1;
    return conditions;
}

void TBSDBQbe::runConditions(std::vector<Condition> conditions, const QList<Criterion>& criteria)
{
    ensureBase();
    // Also true for an empty list, so running with no criteria at all lists the base again.
    const bool allEmpty = std::all_of(criteria.begin(), criteria.end(),
                                      [](const Criterion& c) { return c.Text.trimmed().isEmpty(); });
    // With PermiteFiltro on, the list still holds the kept conditions here, and they must go as
    // well.
    if (allEmpty)
        conditions.clear();

    // The base runs as a derived table, so that its column aliases can be compared and
    // its own WHERE, GROUP BY or ORDER BY stay as they are.
    QString text = m_base;
    QList<BoundValue> values;
    if (!conditions.empty()) {
        QStringList parts;
        for (const Condition& condition : conditions) {
            parts << condition.Text;
            values << condition.Values;
        }
        // The line break before the closing parenthesis keeps a base that ends in a -- comment
        // from swallowing it.
        text = QStringLiteral("SELECT * FROM (") + kCrLf + m_base + kCrLf + QStringLiteral(") QBE_FILAS WHERE ")
               + parts.join(QStringLiteral(" AND "));
    }
    reopen(text, values);
    // From here on the query has succeeded; an error in reopen skips these updates, so the former
    // criteria stay.
    m_conditions = std::move(conditions);
    m_lastCriteria.clear();
    // Keyed in upper case, as Click looks them up.
    for (const Criterion& criterion : criteria)
        if (!criterion.Text.trimmed().isEmpty())
            m_lastCriteria.insert(criterion.FieldName.toUpper(), criterion.Text);
}

void TBSDBQbe::RunCriteria(const QList<Criterion>& criteria)
{
    if (!m_dataset)
        return;
    runConditions(buildConditions(criteria, nullptr), criteria);
}

void TBSDBQbe::Click()
{
    if (!m_dataset) {
        TSpeedButton::Click();
        return;
    }
    const QList<TField*> fields = CriteriaFields();
    QList<TQbeEntryRow> rows;
    bool withDates = false;
    for (TField* field : fields) {
        // While narrowing, the earlier criteria are already in force, so the entry starts blank;
        // otherwise it shows the last texts for correction.
        rows.append({field->FieldName(), field->DisplayLabel(),
                     m_allowFilter ? QString() : m_lastCriteria.value(field->FieldName().toUpper())});
        withDates = withDates || field->DataType() == TFieldType::ftDate || field->DataType() == TFieldType::ftDateTime;
    }
    QString hint = QStringLiteral("Escriba el valor buscado en uno o más campos; los textos buscan por el comienzo.");
    if (withDates) {
        // The picture as a Spanish reader writes it: día, mes, año.
        QString picture = m_useDateFormat && !m_dateFormat.trimmed().isEmpty() ? m_dateFormat.trimmed()
                                                                                : QStringLiteral("yyyy-mm-dd");
        // Turns dd/MM/yyyy into dd/mm/aaaa; only the hint uses this form, not parseDate.
        picture = picture.toLower().replace(QLatin1Char('y'), QLatin1Char('a'));
        hint += QStringLiteral(" Las fechas se escriben %1.").arg(picture);
    }

    QList<Criterion> criteria;
    std::vector<Condition> conditions;
    // Runs at each attempt to accept and returns the row to correct, or -1. The last successful
    // run leaves in criteria and conditions what is executed after the entry closes.
    auto check = [&](const QStringList& texts) {
        criteria.clear();
        for (int row = 0; row < rows.size(); ++row)
            criteria.append({rows[row].FieldName, texts.value(row)});
        int failed = -1;
        try {
            conditions = buildConditions(criteria, &failed);
        } catch (const std::exception& e) {
            Application->HandleException(this, e);
            // An error raised before any row was tried has no index, so the first row is given; a
            // negative result would close the entry.
            return failed < 0 ? 0 : failed;
        }
        return -1;
    };
    const QPointer<TBSDBQbe> alive(this);
    const std::optional<QStringList> accepted =
        RunQbeCriteriaEntry(rows, hint, Widget() ? Widget()->window() : nullptr, check, m_dialog);
    // The form, and this button with it, may have gone while the entry ran.
    if (!alive)
        return;
    if (accepted)
        runConditions(std::move(conditions), criteria);
    // Reached after a cancelled entry too, but not when runConditions throws.
    TSpeedButton::Click();
}
