#include "TBSDBQbe.h"

#include "ClassRegistry.h"
#include "Events.h"
#include "Fields.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const TRegistration registration([] { RegisterClass<TBSDBQbe>(); });

const QString kCrLf = QStringLiteral("\r\n");

// Only names like these are written into a command text; anything else is not offered.
bool isPlainIdentifier(const QString& name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(name).hasMatch();
}

// The typed text as a literal prefix for LIKE: its own wildcards and the escape mark
// lose their meaning.
QString likePrefix(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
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
    if (m_dataset != dataset)
        m_conditions.clear();
    m_dataset = dataset;
}

void TBSDBQbe::Inicializar(bool reopen)
{
    m_conditions.clear();
    m_base.clear();
    m_baseParams.clear();
    if (!m_dataset)
        return;
    m_base = m_dataset->CommandText();
    const TParams& params = m_dataset->Params();
    for (int i = 0; i < params.Count(); ++i)
        m_baseParams.append({params.Items(i)->Name(), params.Items(i)->DataType(), params.Items(i)->Value()});
    if (reopen)
        Kquery(QString());
}

void TBSDBQbe::Kquery(const QString& condition)
{
    m_conditions.clear();
    reopen(m_base + condition, {});
}

void TBSDBQbe::reopen(const QString& commandText, const QList<BoundValue>& values)
{
    if (!m_dataset)
        return;
    const bool wasActive = m_dataset->Active();
    m_dataset->Close();
    m_dataset->SetCommandText(commandText);
    TParams& params = m_dataset->Params();
    auto assign = [&params](const BoundValue& bound) {
        if (TParam* param = params.FindParam(bound.Name)) {
            param->SetDataType(bound.Type);
            param->SetValue(bound.Value);
        }
    };
    for (const BoundValue& bound : m_baseParams)
        assign(bound);
    for (const BoundValue& bound : values)
        assign(bound);
    if (m_refresh || wasActive)
        m_dataset->Open();
}

QList<TField*> TBSDBQbe::CriteriaFields() const
{
    QList<TField*> fields;
    if (!m_dataset)
        return fields;
    for (TField* field : m_dataset->FieldList()) {
        if (field->FieldKind() != fkData || !isPlainIdentifier(field->FieldName()))
            continue;
        if (m_excluded.contains(field->FieldName().trimmed(), Qt::CaseInsensitive))
            continue;
        switch (field->DataType()) {
        case TFieldType::ftBlob:
        case TFieldType::ftMemo:
        case TFieldType::ftTime:
        case TFieldType::ftUnknown:
            continue;
        default:
            fields.append(field);
        }
    }
    return fields;
}

QDate TBSDBQbe::parseDate(const QString& text) const
{
    if (!m_useDateFormat || m_dateFormat.trimmed().isEmpty())
        return QDate::fromString(text, Qt::ISODate);
    // A date picture has no minutes, so its m means month, as Qt's M does.
    QString format = m_dateFormat.trimmed();
    format.replace(QLatin1Char('m'), QLatin1Char('M'));
    return QDate::fromString(text, format);
}

TBSDBQbe::Condition TBSDBQbe::conditionFor(TField* field, const QString& text)
{
    const QString column = field->FieldName();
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
        bool ok = false;
        const qlonglong value = text.trimmed().toLongLong(&ok);
        if (!ok)
            invalidValue(text, field);
        condition.Text = column + QStringLiteral(" = ") + marker(TFieldType::ftLargeint, value, condition);
        break;
    }
    case TFieldType::ftFloat: {
        QString normalised = text.trimmed();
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

void TBSDBQbe::RunCriteria(const QList<Criterion>& criteria)
{
    if (!m_dataset)
        return;
    const QList<TField*> offered = CriteriaFields();
    std::vector<Condition> conditions = m_allowFilter ? m_conditions : std::vector<Condition>{};
    m_counter = 0;
    for (const Condition& kept : conditions)
        m_counter += int(kept.Values.size());
    for (const Criterion& criterion : criteria) {
        if (criterion.Text.trimmed().isEmpty())
            continue;
        auto field = std::find_if(offered.begin(), offered.end(), [&](TField* f) {
            return f->FieldName().compare(criterion.FieldName, Qt::CaseInsensitive) == 0;
        });
        if (field == offered.end())
            throw EDatabaseError(QStringLiteral("El campo %1 no se puede consultar.").arg(criterion.FieldName));
        conditions.push_back(conditionFor(*field, criterion.Text));
    }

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
        text = QStringLiteral("SELECT * FROM (") + kCrLf + m_base + kCrLf + QStringLiteral(") QBE_FILAS WHERE ")
               + parts.join(QStringLiteral(" AND "));
    }
    reopen(text, values);
    m_conditions = std::move(conditions);
}

void TBSDBQbe::Click()
{
    const QList<TField*> fields = CriteriaFields();
    QDialog dialog(Widget() ? Widget()->window() : nullptr);
    dialog.setObjectName(QStringLiteral("QbeCriterios"));
    dialog.setWindowTitle(QStringLiteral("Query By Example"));
    auto* table = new QTableWidget(int(fields.size()), 2, &dialog);
    table->setObjectName(QStringLiteral("QbeCampos"));
    table->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Valor")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < fields.size(); ++row) {
        auto* name = new QTableWidgetItem(fields[row]->DisplayLabel());
        name->setFlags(Qt::ItemIsEnabled);
        name->setData(Qt::UserRole, fields[row]->FieldName());
        table->setItem(row, 0, name);
        table->setItem(row, 1, new QTableWidgetItem(QString()));
    }
    auto* accept = new QPushButton(QStringLiteral("Aceptar"), &dialog);
    accept->setObjectName(QStringLiteral("QbeAceptar"));
    accept->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), &dialog);
    cancel->setObjectName(QStringLiteral("QbeCancelar"));
    connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(accept);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(table);
    layout->addLayout(buttons);
    dialog.resize(360, 300);

    m_dialog = &dialog;
    const int result = dialog.exec();
    m_dialog = nullptr;
    if (result == QDialog::Accepted) {
        QList<Criterion> criteria;
        for (int row = 0; row < table->rowCount(); ++row)
            criteria.append({table->item(row, 0)->data(Qt::UserRole).toString(), table->item(row, 1)->text()});
        RunCriteria(criteria);
    }
    TSpeedButton::Click();
}
