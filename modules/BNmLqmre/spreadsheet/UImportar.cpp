#include "UImportar.h"

#include "DB.h"
#include "DBCtrls.h"
#include "DBGrids.h"
#include "DNmLqmre.h"
#include "Fields.h"
#include "Forms.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "TBorvanDBgrid.h"
#include "UNmLqmre.h"
#include "Ugnlibre.h"

#include <QDateTime>
#include <QHash>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSet>

namespace {

// The file's columns in order: the parameter fields, each name beside its code, the audit
// stamp last. The import ignores the names and the stamp (the rules stamp each row).
const char* const kExportQuery =
    "SELECT L.COD_MDEJ, M.NOM_MDEJ, L.LIQ_INDE, L.TIP_LIQU, L.OTR_INDE, L.INH_COVA, L.OTR_GPRO, L.COD_GPRO,\r\n"
    "       G.NOM_GPRO, L.PAG_APVA, L.ACT_USUA, L.ACT_HORA, L.ACT_ESTA\r\n"
    "FROM NM_LQMRE L\r\n"
    "LEFT JOIN NM_MDEJA M ON M.COD_EMPR = L.COD_EMPR AND M.COD_MDEJ = L.COD_MDEJ\r\n"
    "LEFT JOIN NM_GPROT G ON G.COD_EMPR = L.COD_EMPR AND G.COD_GPRO = L.COD_GPRO\r\n"
    "WHERE L.COD_EMPR = :P_COD_EMPR\r\n"
    "ORDER BY L.COD_MDEJ";
const char* const kExportFields[] = {"COD_MDEJ", "DtfNomMdej", "LIQ_INDE", "TIP_LIQU", "OTR_INDE",
                                     "INH_COVA", "OTR_GPRO",   "COD_GPRO", "DtfNmbGpro", "PAG_APVA",
                                     "ACT_USUA", "ACT_HORA",   "ACT_ESTA"};

// Fields the record rules fill: the company is the form's current one and the audit stamp
// is the data module's; a file's values for them are not taken.
bool stampedByRules(const TField* field)
{
    static const QSet<QString> stamped = {QStringLiteral("COD_EMPR"), QStringLiteral("ACT_USUA"),
                                          QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")};
    return field->Calculated() || stamped.contains(field->FieldName().toUpper());
}

QString folded(const QString& text)
{
    return text.simplified().toCaseFolded();
}

QString quotedList(const QStringList& values)
{
    QStringList quoted;
    for (const QString& value : values)
        quoted.append(QStringLiteral("«%1»").arg(value));
    if (quoted.size() < 2)
        return quoted.join(QString());
    const QString last = quoted.takeLast();
    return quoted.join(QStringLiteral(", ")) + QStringLiteral(" o ") + last;
}

// The values a field may hold as the form's controls offer them, and the texts a person
// may write for them: a check box's two values, a radio group's values and item texts, the
// grid column's pick list.
struct TAllowed {
    QStringList Stored;
    QHash<QString, QString> Texts;   // folded text -> stored value
    QString Checked;                 // a check box's checked value, for boolean cells
    QString Unchecked;

    void Add(const QString& text, const QString& value)
    {
        if (!Stored.contains(value))
            Stored.append(value);
        Texts.insert(folded(text), value);
        Texts.insert(folded(value), value);
    }
};

struct TImportColumn {
    int Index = 0;
    TField* Field = nullptr;
    TAllowed Allowed;
};

QHash<QString, TAllowed> allowedValues(TFrmNmLqmre* form)
{
    QHash<QString, TAllowed> allowed;
    for (TDBCheckBox* box : form->findChildren<TDBCheckBox*>()) {
        if (box->DataSource() != form->dtsFrm || box->DataField().isEmpty())
            continue;
        TAllowed& a = allowed[box->DataField().toUpper()];
        a.Add(box->ValueChecked(), box->ValueChecked());
        a.Add(box->ValueUnchecked(), box->ValueUnchecked());
        a.Checked = box->ValueChecked();
        a.Unchecked = box->ValueUnchecked();
    }
    for (TDBRadioGroup* group : form->findChildren<TDBRadioGroup*>()) {
        if (group->DataSource() != form->dtsFrm || group->DataField().isEmpty())
            continue;
        TAllowed& a = allowed[group->DataField().toUpper()];
        const QStringList items = group->Items();
        for (int i = 0; i < items.size(); ++i)
            a.Add(items.at(i), group->ItemValue(i));
    }
    if (form->DBGFrm) {
        for (const TColumn& column : form->DBGFrm->Columns()) {
            auto it = allowed.find(column.FieldName.toUpper());
            if (it == allowed.end())
                continue;
            for (qsizetype i = 0; i < column.PickList.size() && i < column.Values.size(); ++i)
                it->Add(column.PickList.at(i), column.Values.at(i));
        }
    }
    return allowed;
}

// The columns of the file that the import writes, by heading: a field's display label or
// its name, in any case. Headings of fields the rules fill, or of names shown beside a
// code, are read and left aside.
QList<TImportColumn> mapHeadings(TFrmNmLqmre* form, const TSheetTable& table)
{
    TDataSet* ds = form->MainDataSet();
    QHash<QString, TField*> byHeading;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* field = ds->Fields(i);
        byHeading.insert(folded(field->FieldName()), field);
        byHeading.insert(folded(field->DisplayLabel()), field);
    }
    const QHash<QString, TAllowed> allowed = allowedValues(form);
    QList<TImportColumn> columns;
    QStringList unknown;
    QHash<TField*, QString> seen;
    for (int c = 0; c < table.Headings.size(); ++c) {
        const QString& heading = table.Headings.at(c);
        if (heading.isEmpty())
            continue;
        TField* field = byHeading.value(folded(heading));
        if (!field) {
            unknown.append(heading);
            continue;
        }
        if (seen.contains(field))
            throw Exception(QStringLiteral("Las columnas «%1» y «%2» son el mismo campo; deje solo una.")
                                .arg(seen.value(field), heading));
        seen.insert(field, heading);
        if (stampedByRules(field))
            continue;
        columns.append({c, field, allowed.value(field->FieldName().toUpper())});
    }
    TField* motive = ds->FieldByName(QStringLiteral("COD_MDEJ"));
    if (!unknown.isEmpty())
        throw Exception(QStringLiteral("El archivo tiene encabezados que no son campos de los parámetros: %1. Los "
                                       "encabezados son los nombres de las columnas, como los escribe la exportación "
                                       "(«%2», ...).")
                            .arg(quotedList(unknown), motive->DisplayLabel()));
    if (!seen.contains(motive))
        throw Exception(QStringLiteral("Falta la columna «%1»: sin ella no se sabe a qué motivo es cada fila.")
                            .arg(motive->DisplayLabel()));
    return columns;
}

// A cell as the text written to its field. A number in a text field is written with its
// digits as they are (1 is "1", never padded to "01": a code with leading zeros must be
// a text cell, as the export writes it); a boolean goes to a check box's two values.
QString cellText(const QVariant& cell, const TImportColumn& column)
{
    switch (cell.typeId()) {
    case QMetaType::Double: {
        const double number = cell.toDouble();
        if (number == double(qint64(number)) && qAbs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 15);
    }
    case QMetaType::Bool:
        if (!column.Allowed.Checked.isEmpty())
            return cell.toBool() ? column.Allowed.Checked : column.Allowed.Unchecked;
        return cell.toBool() ? QStringLiteral("VERDADERO") : QStringLiteral("FALSO");
    default:
        return cell.toString().trimmed();
    }
}

void writeCell(const TImportColumn& column, const QVariant& cell)
{
    TField* field = column.Field;
    QString text = cellText(cell, column);
    if (text.isEmpty())
        return;   // the new row's value stays
    text = column.Allowed.Texts.value(folded(text), text);
    if (qobject_cast<TStringField*>(field) && field->Size() > 0 && text.size() > field->Size())
        throw EDatabaseError(QStringLiteral("«%1»: «%2» tiene más de %3 caracteres.")
                                 .arg(field->DisplayLabel(), text)
                                 .arg(field->Size()));
    field->SetAsString(text);
    if (!column.Allowed.Stored.isEmpty() && !column.Allowed.Stored.contains(field->AsString()))
        throw EDatabaseError(QStringLiteral("«%1»: el valor «%2» no está permitido; los valores permitidos son %3.")
                                 .arg(field->DisplayLabel(), text, quotedList(column.Allowed.Stored)));
}

// The codes of the motive and group columns, as the rows' cells give them, for the names
// and the duplicate check asked for all the rows at once.
struct TFileCodes {
    QStringList Motives;
    QList<int> Groups;
};

TFileCodes fileCodes(const TSheetTable& table, const QList<TImportColumn>& columns, const TField* motive,
                     const TField* group)
{
    TFileCodes codes;
    for (const TSheetRow& row : table.Rows)
        for (const TImportColumn& column : columns) {
            if (column.Field != motive && column.Field != group)
                continue;
            const QString text = cellText(row.Cells.value(column.Index), column);
            if (text.isEmpty())
                continue;
            if (column.Field == motive) {
                codes.Motives.append(text);
            } else {
                bool number = false;
                const int code = text.toInt(&number);
                if (number)
                    codes.Groups.append(code);
            }
        }
    return codes;
}

} // namespace

void ExportarParametros(TFrmNmLqmre* Form, const QString& FileName)
{
    SClientDataSet query;
    query.SetRemoteServer(Form->DCOMCnction);
    query.SetProviderName(QStringLiteral("DtsPTemporal"));
    query.SetCommandText(QString::fromLatin1(kExportQuery));
    query.Params().ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(Application->Tag());
    query.Open();
    const auto guard = qScopeGuard([&query] { query.Close(); });

    QStringList titles;
    QList<double> widths;
    for (const char* name : kExportFields) {
        const TField* field = DtmNmLqmre->QryNmLqmre->FieldByName(QLatin1String(name));
        titles.append(field->DisplayLabel());
        widths.append(std::max<double>(field->DisplayLabel().size() * 0.9, 8.0));
    }
    QList<QList<TSheetCell>> rows;
    for (query.First(); !query.Eof(); query.Next()) {
        QList<TSheetCell> cells;
        for (int c = 0; c < query.FieldCount(); ++c) {
            const TField* field = query.Fields(c);
            TSheetCell cell;
            const QVariant value = field->Value();
            const bool numeric = qobject_cast<const TIntegerField*>(field) || qobject_cast<const TSmallintField*>(field)
                || qobject_cast<const TFloatField*>(field);
            if (value.isNull()) {
                // an empty cell
            } else if (value.typeId() == QMetaType::QDateTime) {
                cell.Text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            } else if (numeric) {
                cell.Number = field->AsFloat();
                cell.Text = field->AsString();
            } else {
                cell.Text = field->AsString().trimmed();
            }
            cells.append(cell);
        }
        rows.append(cells);
    }
    const bool csv = FileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
    WriteSheetFile(FileName, csv ? TGridExportFormat::Csv : TGridExportFormat::Xlsx, titles, widths, int(rows.size()),
                   [&rows](int row) { return rows.at(row); });
}

TImportCheck CheckImportRows(TFrmNmLqmre* Form, const TSheetTable& Table,
                             const std::function<bool(int Done, int Total)>& Progress)
{
    SClientDataSet* main = Form->MainDataSet();
    const QList<TImportColumn> columns = mapHeadings(Form, Table);
    TField* motive = main->FieldByName(QStringLiteral("COD_MDEJ"));
    TField* useGroup = main->FieldByName(QStringLiteral("OTR_GPRO"));
    TField* group = main->FieldByName(QStringLiteral("COD_GPRO"));
    const QString groupChecked = allowedValues(Form).value(QStringLiteral("OTR_GPRO")).Checked;
    const int company = Application->Tag();

    TImportCheck check;
    check.Rows = int(Table.Rows.size());
    QHash<QString, int> motiveLines;   // motive -> the first line that names it
    // The names and the duplicate check of every row asked at once, before the first.
    const TFileCodes codes = fileCodes(Table, columns, motive, group);
    DtmNmLqmre->GatherNames(codes.Motives, codes.Groups);
    DtmNmLqmre->BeginDuplicateCheck(codes.Motives);
    const auto checked = qScopeGuard([] { DtmNmLqmre->EndDuplicateCheck(); });
    // The grid and the record panel follow once the check is over, not at every row; the
    // calculated fields are computed once a row, as it is posted, not after every cell.
    main->DisableControls();
    const auto enable = qScopeGuard([main] { main->EnableControls(); });
    main->BeginFieldWrites();
    const auto written = qScopeGuard([main] { main->EndFieldWrites(); });
    for (int r = 0; r < check.Rows; ++r) {
        if (Progress && r % 50 == 0 && !Progress(r, check.Rows)) {
            check.Stopped = true;
            break;
        }
        const TSheetRow& row = Table.Rows.at(r);
        QString given;
        for (const TImportColumn& column : columns)
            if (column.Field == motive)
                given = cellText(row.Cells.value(column.Index), column);
        try {
            // A motive named twice is ambiguous whatever became of its first line.
            if (const auto first = motiveLines.constFind(given); first != motiveLines.constEnd())
                throw EDatabaseError(QStringLiteral("El motivo %1 ya está en la línea %2 del archivo.").arg(given).arg(*first));
            if (!given.isEmpty())
                motiveLines.insert(given, row.Line);
            main->Append();
            for (const TImportColumn& column : columns)
                writeCell(column, row.Cells.value(column.Index));
            const QString code = motive->AsString().trimmed();
            if (code.isEmpty())
                throw EDatabaseError(QStringLiteral("Falta el código del motivo de retiro."));
            if (!DtmNmLqmre->MotiveName(company, code))
                throw EDatabaseError(QStringLiteral("El motivo de retiro %1 no existe en la empresa %2.").arg(code).arg(company));
            if (!groupChecked.isEmpty() && useGroup->AsString() == groupChecked && !group->IsNull()
                && !DtmNmLqmre->GroupName(company, group->AsInteger()))
                throw EDatabaseError(QStringLiteral("El grupo de prototipos %1 no existe en la empresa %2.")
                                         .arg(group->AsInteger())
                                         .arg(company));
            main->Post();
            ++check.Accepted;
        } catch (const EAbort&) {
            check.Refused.append({row.Line, given, QStringLiteral("La fila no cumple las reglas del registro.")});
        } catch (const Exception& e) {
            check.Refused.append({row.Line, given, e.Message()});
        }
        if (main->State() == dsInsert || main->State() == dsEdit)
            main->Cancel();
    }
    if (Progress && !check.Stopped)
        Progress(check.Rows, check.Rows);
    return check;
}

int ImportarParametros(TFrmNmLqmre* Form, const QString& FileName)
{
    SClientDataSet* main = Form->MainDataSet();
    if (!main || !main->Active())
        throw EDatabaseError(QStringLiteral("No hay registros abiertos."));
    if (main->State() == dsEdit || main->State() == dsInsert || main->ChangeCount() > 0)
        throw EDatabaseError(
            QStringLiteral("Hay cambios sin guardar en el formulario. Guárdelos o cancélelos antes de importar."));
    const TSheetTable table = ReadSheetFile(FileName);
    if (table.Rows.isEmpty())
        throw Exception(QStringLiteral("El archivo no tiene filas de parámetros debajo de los encabezados."));

    int saved = 0;
    try {
        Form->ApplyAsOne([&] {
            QProgressDialog progress(QStringLiteral("Revisando las filas del archivo..."), QStringLiteral("Cancelar"), 0,
                                     int(table.Rows.size()), Form->Widget());
            progress.setObjectName(QStringLiteral("ImportarProgreso"));
            progress.setWindowTitle(QStringLiteral("Importar parámetros"));
            progress.setWindowModality(Qt::WindowModal);
            progress.setMinimumDuration(500);
            TImportCheck check = CheckImportRows(Form, table, [&progress](int done, int) {
                progress.setValue(done);
                return !progress.wasCanceled();
            });
            progress.reset();
            if (check.Stopped)
                Abort();
            check.FileName = FileName;
            TImportarDialog dialog(check, Form->Widget());
            if (dialog.exec() != QDialog::Accepted || check.Accepted == 0)
                Abort();
            saved = check.Accepted;
        });
    } catch (const EAbort&) {
        return 0;
    }
    return saved;
}
