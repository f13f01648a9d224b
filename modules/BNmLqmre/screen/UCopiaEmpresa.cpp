/*
 * Works out, motive by motive, what it takes to turn the current company's parameter rows into
 * another set of rows, and writes the changes the person ticks. The other set is another company's
 * rows or the company's own at a past moment; either way it becomes a map of values by motive that
 * differences() compares with the target dataset. The dialog shows the resulting list and hands
 * the ticked entries to CopyRows, which writes them through the form's main dataset. The target is
 * Application->Tag() throughout, so it must not change while the dialog is open. The comparison
 * reads the dataset as it stands, so the dialog refreshes it first.
 */
#include "UCopiaEmpresa.h"

#include "DNmLqmre.h"

#include "DB.h"
#include "Fields.h"
#include "Forms.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "TBsCmbCodigo.h"
#include "UFormaMaestro.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHash>
#include <QScopeGuard>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// forEachRow binds the company by the name P_COD_EMPR, so a query added here must use that same
// parameter name. The text is converted with fromLatin1, which rules out characters beyond
// Latin-1.
const char* const kMotives = "SELECT COD_MDEJ, NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = :P_COD_EMPR";
const char* const kGroups = "SELECT COD_GPRO FROM NM_GPROT WHERE COD_EMPR = :P_COD_EMPR";
// Takes every column because the fields to compare are chosen later from the target dataset, and
// addSourceRow looks them up by name.
const char* const kParameters = "SELECT * FROM NM_LQMRE WHERE COD_EMPR = :P_COD_EMPR";

// Runs a query of ours for one company through the provider that takes the client's
// command text, the company bound as a parameter, and calls row at each row.
void forEachRow(TCustomRemoteServer* server, const char* text, int company, const std::function<void(TDataSet&)>& row)
{
    SClientDataSet query;
    query.SetRemoteServer(server);
    query.SetProviderName(QStringLiteral("DtsPTemporal"));
    query.SetCommandText(QString::fromLatin1(text));
    // The parameter is looked up here, not created, so the command text that names it has to be
    // set first. It is bound as a small integer, which limits company codes to 16 bits.
    query.Params().ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(company);
    query.Open();
    for (query.First(); !query.Eof(); query.Next())
        row(query);
    query.Close();
}

// The company's motives, by code, with their names.
QHash<QString, QString> companyMotives(TCustomRemoteServer* server, int company)
{
    QHash<QString, QString> motives;
    forEachRow(server, kMotives, company, [&](TDataSet& q) {
        // Codes are trimmed wherever they become keys in this code, so "07 " from a padded column
        // and "07" meet in the same entry. A key left untrimmed would make a motive look missing.
        motives.insert(q.FieldByName(QStringLiteral("COD_MDEJ"))->AsString().trimmed(),
                       q.FieldByName(QStringLiteral("NOM_MDEJ"))->AsString().trimmed());
    });
    return motives;
}

// The company's prototype groups as integers, the form in which differences() and CopyRows look a
// row's group up after toInt().
QSet<int> companyGroups(TCustomRemoteServer* server, int company)
{
    QSet<int> groups;
    forEachRow(server, kGroups, company, [&](TDataSet& q) { groups.insert(q.FieldByName(QStringLiteral("COD_GPRO"))->AsInteger()); });
    return groups;
}

// Null, invalid and blank text all count as empty. The number 0 does not, because its text is "0".
bool isEmpty(const QVariant& value)
{
    return !value.isValid() || value.isNull() || value.toString().trimmed().isEmpty();
}

// Values compare as the text they show: a fixed-width text padded by the engine, or a
// number fetched as another integer type, is the same value.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // Two empty values are equal whatever their form, so a null against a text of blanks is no
    // change; an empty value against a filled one is.
    if (isEmpty(a) || isEmpty(b))
        return isEmpty(a) == isEmpty(b);
    // The comparison is exact once trimmed: upper and lower case differ, and so do the texts "1.5"
    // and "1.50".
    return a.toString().trimmed() == b.toString().trimmed();
}

QString shown(const QVariant& value)
{
    return isEmpty(value) ? QStringLiteral("(vacío)") : value.toString().trimmed();
}

// The fields a copy writes: the stored ones, except the row's key (company and motive)
// and the audit stamp, which the record rules write.
QList<TField*> copiedFields(const TDataSet& rows)
{
    // The pointers belong to the dataset passed in, so the list must not outlive it. Both sides
    // are compared on the list taken from the target, which is why a field found only in the
    // source is never copied.
    QList<TField*> fields;
    for (TField* field : rows.FieldList()) {
        const QString name = field->FieldName().toUpper();
        // Calculated and lookup fields are left out because they are not stored, and blobs are
        // left out too, so a difference in a blob does not show. With the key excluded, CopyRows
        // has to set the motive of a new row itself.
        if (field->FieldKind() != fkData || field->DataType() == TFieldType::ftBlob
            || field->ProviderFlags().testFlag(TFieldNames::pfInKey) || name.startsWith(QLatin1String("ACT_")))
            continue;
        fields.append(field);
    }
    return fields;
}

// A row's values by field name (upper case).
using TValues = QHash<QString, QVariant>;

// Gives an invalid value when the row has no such column, which isEmpty() then reads as a row
// without a group.
QVariant groupOf(const TValues& values)
{
    return values.value(QStringLiteral("COD_GPRO"));
}

QString kindText(TCopyRow::Kind kind)
{
    switch (kind) {
    case TCopyRow::Gain: return QStringLiteral("Se agrega");
    case TCopyRow::Change: return QStringLiteral("Cambia");
    case TCopyRow::Lose: return QStringLiteral("Se elimina");
    case TCopyRow::Same: return QStringLiteral("Sin cambios");
    case TCopyRow::Skipped: return QStringLiteral("Se omite");
    }
    return {};
}

// What the copy does to the row's fields, each field apart by separator.
QString detailText(const TCopyRow& row, const QString& separator)
{
    QStringList parts;
    switch (row.Type) {
    // A change shows both values: a field labelled Grupo going from null to 3 reads "Grupo:
    // (vacío) → 3". The values are put in by a single arg() call, so a percent sign inside one of
    // them is not taken for a placeholder.
    case TCopyRow::Change:
        for (const TCopyField& f : row.Fields)
            parts << QStringLiteral("%1: %2 → %3").arg(f.Label, shown(f.Target), shown(f.Source));
        return parts.join(separator);
    case TCopyRow::Gain:
        for (const TCopyField& f : row.Fields)
            parts << QStringLiteral("%1: %2").arg(f.Label, shown(f.Source));
        return parts.join(separator);
    case TCopyRow::Lose:
    // A skipped row may also carry the fields that differ, but the reason is shown in their place.
    case TCopyRow::Skipped: return row.Reason;
    case TCopyRow::Same: return {};
    }
    return {};
}

QString missingGroupReason(const QVariant& group)
{
    return QStringLiteral("La empresa destino no tiene el grupo de prototipos %1.").arg(shown(group));
}

} // namespace

namespace {

// The target's rows by motive: the stored fields a copy writes.
QMap<QString, TValues> targetValues(TDataSet& TargetRows, const QList<TField*>& fields)
{
    TField* motiveField = TargetRows.FieldByName(QStringLiteral("COD_MDEJ"));
    QMap<QString, TValues> target;
    for (int row = 0; row < TargetRows.DisplayRowCount(); ++row)
        TargetRows.ReadDisplayRow(row, [&] {
            // ReadDisplayRow runs this for one displayed row at a time, and the same field objects
            // give that row's values. Rows that the dataset does not display would not reach the
            // map and would be taken for missing ones.
            TValues& values = target[motiveField->AsString().trimmed()];
            for (TField* field : fields)
                values.insert(field->FieldName().toUpper(), field->Value());
        });
    return target;
}

// The rows of a dataset by motive, with the fields a copy writes that it has.
void addSourceRow(QMap<QString, TValues>& source, TDataSet& q, const QList<TField*>& fields)
{
    // Creates the entry even if no column matches, so the motive still counts as present in the
    // source. A column the row lacks stays out of the map, and differences() reads it as empty.
    TValues& values = source[q.FieldByName(QStringLiteral("COD_MDEJ"))->AsString().trimmed()];
    for (TField* field : fields)
        if (const TField* column = q.FindField(field->FieldName()))
            values.insert(field->FieldName().toUpper(), column->Value());
}

// What making the target's rows into the source's does, motive by motive. lose: the
// detail of a row only the target has.
QList<TCopyRow> differences(TCustomRemoteServer* Server, const QMap<QString, TValues>& source,
                            const QHash<QString, QString>& sourceMotives, TDataSet& TargetRows, const QString& lose)
{
    const QList<TField*> fields = copiedFields(TargetRows);
    const QMap<QString, TValues> target = targetValues(TargetRows, fields);
    const int targetCompany = Application->Tag();
    const QHash<QString, QString> targetMotives = companyMotives(Server, targetCompany);
    const QSet<int> targetGroups = companyGroups(Server, targetCompany);

    // The union of both sides, so that a motive found on one side alone gets its entry too.
    QSet<QString> motives;
    for (auto it = target.cbegin(); it != target.cend(); ++it)
        motives.insert(it.key());
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        motives.insert(it.key());
    QStringList ordered(motives.begin(), motives.end());
    // Codes sort as text, so "10" comes before "2".
    ordered.sort();

    QList<TCopyRow> rows;
    for (const QString& motive : ordered) {
        TCopyRow row;
        row.Motive = motive;
        // The source's name is the fallback for a motive the target lacks. In a restore there is
        // no second list of names, so such a motive is left without one.
        row.Name = targetMotives.value(motive, sourceMotives.value(motive));
        const bool inSource = source.contains(motive);
        const bool inTarget = target.contains(motive);
        // Settled before the motive and group checks below: deleting a row needs neither of them
        // to exist in the target.
        if (!inSource) {
            row.Type = TCopyRow::Lose;
            row.Reason = lose;
            rows.append(row);
            continue;
        }
        const TValues from = source.value(motive);
        const TValues to = target.value(motive);
        for (TField* field : fields) {
            const QString name = field->FieldName().toUpper();
            // A new row skips this test, so it lists each field, empty ones included; an existing
            // row lists just those that differ.
            if (inTarget && sameValue(to.value(name), from.value(name)))
                continue;
            row.Fields.append({field->FieldName(), field->DisplayLabel(), to.value(name), from.value(name)});
        }
        // Tested first so that a row already equal to the source is reported as unchanged, even
        // when the target no longer has its motive or its group.
        if (inTarget && row.Fields.isEmpty()) {
            row.Type = TCopyRow::Same;
        } else if (!targetMotives.contains(motive)) {
            row.Type = TCopyRow::Skipped;
            row.Reason = QStringLiteral("La empresa destino no tiene este motivo de retiro.");
        } else if (!isEmpty(groupOf(from)) && !targetGroups.contains(groupOf(from).toInt())) {
            row.Type = TCopyRow::Skipped;
            row.Reason = missingGroupReason(groupOf(from));
        } else {
            row.Type = inTarget ? TCopyRow::Change : TCopyRow::Gain;
        }
        rows.append(row);
    }
    return rows;
}

} // namespace

QList<TCopyRow> CopyDifferences(TCustomRemoteServer* Server, int Source, TDataSet& TargetRows)
{
    const QList<TField*> fields = copiedFields(TargetRows);
    QMap<QString, TValues> source;
    forEachRow(Server, kParameters, Source, [&](TDataSet& q) { addSourceRow(source, q, fields); });
    return differences(Server, source, companyMotives(Server, Source), TargetRows,
                       QStringLiteral("Solo la empresa destino tiene estos parámetros"));
}

// Works like CopyDifferences, with the company's own past rows as the source.
QList<TCopyRow> RestoreDifferences(TCustomRemoteServer* Server, const QDateTime& Moment, TDataSet& CurrentRows)
{
    const QList<TField*> fields = copiedFields(CurrentRows);
    SClientDataSet asOf;
    asOf.SetRemoteServer(Server);
    asOf.SetProviderName(QStringLiteral("DtsPVigentes"));
    // This dataset has no command text, so its parameters are created one by one, before Open()
    // sends them.
    asOf.Params().CreateParam(TFieldType::ftString, QStringLiteral("PROVEEDOR"))->SetAsString(QStringLiteral("DtsPNmLqmre"));
    asOf.Params().CreateParam(TFieldType::ftDateTime, QStringLiteral("FEC_VIGE"))->SetValue(Moment);
    asOf.Params().CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_EMPR"))->SetAsSmallInt(Application->Tag());
    asOf.Open();
    QMap<QString, TValues> then;
    for (asOf.First(); !asOf.Eof(); asOf.Next())
        addSourceRow(then, asOf, fields);
    asOf.Close();
    // No source names are passed: the company is the same on both sides, so its present motives
    // are the only names available.
    return differences(Server, then, {}, CurrentRows, QStringLiteral("No tenía parámetros en ese momento"));
}

void CopyRows(TfrmFormaMaestro& Form, const QList<TCopyRow>& Rows, const QString& NothingDone)
{
    SClientDataSet* main = Form.MainDataSet();
    if (!main)
        throw EDatabaseError(QStringLiteral("No hay registros abiertos."));
    // The target may have lost a motive or a group since the differences were shown.
    const int target = Application->Tag();
    // Read again from the server and checked for all the rows before the first write, so a refusal
    // here finds the dataset untouched.
    const QHash<QString, QString> motives = companyMotives(Form.DCOMCnction, target);
    const QSet<int> groups = companyGroups(Form.DCOMCnction, target);
    for (const TCopyRow& row : Rows) {
        // Deletions need neither a motive nor a group, so they are not checked.
        if (row.Type != TCopyRow::Gain && row.Type != TCopyRow::Change)
            continue;
        // With target 2 and motive 07 the message reads "La empresa 2 ya no tiene el motivo de
        // retiro 07. No se copió nada."
        if (!motives.contains(row.Motive))
            throw EDatabaseError(QStringLiteral("La empresa %1 ya no tiene el motivo de retiro %2. %3")
                                     .arg(target)
                                     .arg(row.Motive, NothingDone));
        // The group is checked only when it is among the fields to write. A change that leaves the
        // group alone does not list it, so it passes.
        for (const TCopyField& f : row.Fields)
            if (f.FieldName.compare(QLatin1String("COD_GPRO"), Qt::CaseInsensitive) == 0 && !isEmpty(f.Source)
                && !groups.contains(f.Source.toInt()))
                throw EDatabaseError(QStringLiteral("La empresa %1 ya no tiene el grupo de prototipos %2 (motivo %3). %4")
                                         .arg(target)
                                         .arg(shown(f.Source), row.Motive, NothingDone));
    }

    TField* motive = main->FieldByName(QStringLiteral("COD_MDEJ"));
    // Moves the dataset to the row that the following Edit or Delete acts on. If the row is gone
    // it throws, because going on would touch whichever row happened to be current.
    auto locate = [&](const TCopyRow& row) {
        if (!main->Locate(QStringLiteral("COD_MDEJ"), row.Motive))
            throw EDatabaseError(QStringLiteral("Los parámetros del motivo %1 ya no están en la empresa %2. %3")
                                     .arg(row.Motive)
                                     .arg(target)
                                     .arg(NothingDone));
    };
    // Empty values are written as null, so blanks in the source do not reach the target as text.
    auto write = [&](const TCopyRow& row) {
        for (const TCopyField& f : row.Fields)
            main->FieldByName(f.FieldName)->SetValue(isEmpty(f.Source) ? QVariant() : f.Source);
    };
    // The names the copied rows show and the duplicate check of the new ones, asked for
    // all the rows at once; the calculated fields are computed once a row, as it is posted.
    QStringList codes;
    QStringList gained;
    QList<int> groupCodes;
    for (const TCopyRow& row : Rows) {
        // Names are gathered for the deleted rows' motives as well, while the duplicate check gets
        // only the new ones. Group codes may repeat in their list.
        codes.append(row.Motive);
        if (row.Type == TCopyRow::Gain)
            gained.append(row.Motive);
        for (const TCopyField& f : row.Fields)
            if (f.FieldName.compare(QLatin1String("COD_GPRO"), Qt::CaseInsensitive) == 0 && !isEmpty(f.Source))
                groupCodes.append(f.Source.toInt());
    }
    DtmNmLqmre->GatherNames(codes, groupCodes);
    DtmNmLqmre->BeginDuplicateCheck(gained);
    // Ends the check however CopyRows is left. On success that happens after the final Refresh,
    // since the guard lives until the function returns.
    const auto checked = qScopeGuard([] { DtmNmLqmre->EndDuplicateCheck(); });
    Form.ApplyAsOne([&] {
        main->DisableControls();
        main->BeginFieldWrites();
        // Ends the field writes when the lambda is left, by return or by exception. On both paths
        // EnableControls has already run by then.
        const auto written = qScopeGuard([main] { main->EndFieldWrites(); });
        try {
            for (const TCopyRow& row : Rows) {
                switch (row.Type) {
                case TCopyRow::Gain:
                    main->Append();
                    // The motive is part of the key, which row.Fields never holds, so it has to be
                    // set here before Post.
                    motive->SetAsString(row.Motive);
                    write(row);
                    main->Post();
                    break;
                case TCopyRow::Change:
                    locate(row);
                    main->Edit();
                    write(row);
                    main->Post();
                    break;
                case TCopyRow::Lose:
                    locate(row);
                    main->Delete();
                    break;
                case TCopyRow::Same:
                case TCopyRow::Skipped: break;
                }
            }
        } catch (...) {
            // The controls are enabled again before the error goes on. It must be rethrown:
            // ApplyAsOne would otherwise see a normal return and take half the rows for a finished
            // batch.
            main->EnableControls();
            throw;
        }
        main->EnableControls();
    });
    // Reached only when the whole batch went through.
    main->Refresh();
}

// Leaves m_moment invalid, and that alone makes restoring() false and the window a copy.
TCopiaEmpresaDialog::TCopiaEmpresaDialog(TfrmFormaMaestro& Form, QWidget* Parent)
    : QDialog(Parent)
    , m_form(Form)
{
    build();
}

// The moment must be set before build(), which asks restoring() for the texts and for the source's
// visibility. An invalid moment would open the window as a copy.
TCopiaEmpresaDialog::TCopiaEmpresaDialog(TfrmFormaMaestro& Form, const QDateTime& Moment, QWidget* Parent)
    : QDialog(Parent)
    , m_form(Form)
    , m_moment(Moment)
{
    build();
}

void TCopiaEmpresaDialog::build()
{
    TfrmFormaMaestro& Form = m_form;
    setObjectName(QStringLiteral("DlgCopiaEmpresa"));
    setWindowTitle(restoring() ? QStringLiteral("Restaurar parámetros al %1").arg(m_moment.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                               : QStringLiteral("Copiar parámetros de otra empresa"));
    auto* layout = new QVBoxLayout(this);

    auto* target = new QLabel(QStringLiteral("%1: %2").arg(restoring() ? QStringLiteral("Empresa") : QStringLiteral("Empresa destino"),
                                                           Form.cmbEmpresa->Text()),
                              this);
    target->setObjectName(QStringLiteral("CopiaDestino"));
    layout->addWidget(target);

    auto* sourceRow = new QHBoxLayout;
    auto* sourceLabel = new QLabel(QStringLiteral("Empresa &origen:"), this);
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("CopiaOrigen"));
    sourceLabel->setBuddy(m_source);
    const QStringList items = Form.cmbEmpresa->Items();
    const TStringList& codes = Form.cmbEmpresa->Codigos();
    // Names and codes are parallel lists matched by index, so the loop stops at the shorter one.
    // The code travels as the item's data, where Source() reads it back.
    for (int i = 0; i < items.size() && i < codes.Count(); ++i)
        if (codes[i].toInt() != Application->Tag())
            m_source->addItem(items.at(i), codes[i].toInt());
    sourceRow->addWidget(sourceLabel);
    sourceRow->addWidget(m_source, 1);
    layout->addLayout(sourceRow);
    // Restoring, the source is the company itself at the moment.
    sourceLabel->setVisible(!restoring());
    // The combo box is hidden but still created in a restore, because the code below uses m_source
    // without testing it for null.
    m_source->setVisible(!restoring());

    auto* treeLabel = new QLabel(restoring() ? QStringLiteral("&Diferencias (Espacio marca o desmarca lo que se restaura):")
                                             : QStringLiteral("&Diferencias (Espacio marca o desmarca lo que se copia):"),
                                 this);
    layout->addWidget(treeLabel);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("CopiaDiferencias"));
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setHeaderLabels({QStringLiteral("Motivo"), QStringLiteral("Nombre"), QStringLiteral("Resultado"),
                             QStringLiteral("Detalle")});
    treeLabel->setBuddy(m_tree);
    layout->addWidget(m_tree, 1);

    // The current row's detail in full, one field a line: the column cuts long ones.
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("CopiaDetalle"));
    m_detail->setWordWrap(true);
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A new row's fields and its heading.
    m_detail->setMinimumHeight(m_detail->fontMetrics().lineSpacing() * 9);
    layout->addWidget(m_detail);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("CopiaMensaje"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto* buttons = new QDialogButtonBox(this);
    m_copy = buttons->addButton(restoring() ? QStringLiteral("&Restaurar") : QStringLiteral("&Copiar"), QDialogButtonBox::AcceptRole);
    m_copy->setObjectName(QStringLiteral("CopiaCopiar"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CopiaCancelar"));
    layout->addWidget(buttons);
    m_copy->setDefault(true);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tree, &QTreeWidget::itemChanged, this, [this] { RunGuarded(nullptr, [this] { UpdateButton(); }); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { RunGuarded(nullptr, [this] { ShowDetail(); }); });
    // Connected after the combo box is filled, because adding its first item already changes the
    // current index and would start a comparison before the window is complete.
    connect(m_source, &QComboBox::currentIndexChanged, this, [this] {
        RunGuarded(nullptr, [this] {
            // ShowDifferences does not clear the message when there are rows to show, so the
            // refusal of an earlier attempt is removed here.
            m_message->clear();
            ShowDifferences();
        });
    });

    if (m_source->count() == 0 && !restoring()) {
        m_source->setEnabled(false);
        // Must be set before ShowDifferences runs, which keeps this text when there is no source
        // to choose.
        m_message->setText(QStringLiteral("No hay otra empresa de la que copiar."));
    }
    ShowDifferences();
    // The person starts in the differences; the source stays a key away (Alt+O).
    if (m_tree->topLevelItemCount() > 0)
        m_tree->setFocus();
    else if (!restoring())
        m_source->setFocus();
    resize(820, 560);
}

// Answers 0 when nothing is selected, which ShowDifferences takes as nothing to compare.
int TCopiaEmpresaDialog::Source() const
{
    return m_source->currentIndex() < 0 ? 0 : m_source->currentData().toInt();
}

void TCopiaEmpresaDialog::ShowDifferences()
{
    // Each item holds an index into m_rows, so the two are emptied together, the tree first while
    // its indexes still match. If the comparison then throws, both are left empty and still agree.
    m_tree->clear();
    m_rows.clear();
    if (restoring()) {
        SClientDataSet* main = m_form.MainDataSet();
        main->Refresh();
        m_rows = RestoreDifferences(m_form.DCOMCnction, m_moment, *main);
    } else if (const int source = Source()) {
        // The target's rows as the server has them now: they are what a copy changes.
        SClientDataSet* main = m_form.MainDataSet();
        main->Refresh();
        m_rows = CopyDifferences(m_form.DCOMCnction, source, *main);
    }
    // Filling the tree would otherwise run UpdateButton at each tick set. The blocker lasts to the
    // end of the method and also silences the choice of the current item, which is why ShowDetail
    // and UpdateButton are called by hand below.
    const QSignalBlocker quiet(m_tree);
    for (int i = 0; i < m_rows.size(); ++i) {
        const TCopyRow& row = m_rows.at(i);
        auto* item = new QTreeWidgetItem(m_tree, {row.Motive, row.Name, kindText(row.Type), detailText(row, QStringLiteral("; "))});
        // The row's position in m_rows, by which ShowDetail and Ticked find it again.
        item->setData(0, Qt::UserRole, i);
        if (row.Type == TCopyRow::Gain || row.Type == TCopyRow::Change || row.Type == TCopyRow::Lose) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // A copy leaves the target's own rows unless the person ticks them; a restore
            // takes the company back to the moment whole.
            item->setCheckState(0, row.Type == TCopyRow::Lose && !restoring() ? Qt::Unchecked : Qt::Checked);
        } else {
            // Greyed and without a tick box, yet still selectable, so that the reason of a skipped
            // row can be read in full below the tree.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            for (int column = 0; column < item->columnCount(); ++column)
                item->setForeground(column, palette().brush(QPalette::Disabled, QPalette::Text));
        }
    }
    for (int column = 0; column < 3; ++column)
        m_tree->resizeColumnToContents(column);
    if (m_tree->topLevelItemCount() > 0) {
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    } else {
        // A copy with no other company keeps the message build() wrote; the last text is for two
        // companies that both lack parameters.
        m_message->setText(restoring()                ? QStringLiteral("La empresa no tenía parámetros en ese momento ni los tiene ahora.")
                           : m_source->count() == 0 ? m_message->text()
                                                    : QStringLiteral("Ninguna de las dos empresas tiene parámetros."));
    }
    ShowDetail();
    UpdateButton();
}

void TCopiaEmpresaDialog::ShowDetail()
{
    const QTreeWidgetItem* item = m_tree->currentItem();
    if (!item) {
        m_detail->clear();
        return;
    }
    const TCopyRow& row = m_rows.at(item->data(0, Qt::UserRole).toInt());
    const QString detail = detailText(row, QStringLiteral("\n"));
    // A change to motive 07 reads "07 Despido — Cambia:" with one field on each line below. An
    // unchanged row has no detail and ends after its heading, without the colon.
    m_detail->setText(QStringLiteral("%1 %2 — %3%4").arg(row.Motive, row.Name, kindText(row.Type),
                                                         detail.isEmpty() ? QString() : QStringLiteral(":\n") + detail));
}

// Returns copies in the order shown, so the list accept() works with survives the clearing of
// m_rows.
QList<TCopyRow> TCopiaEmpresaDialog::Ticked() const
{
    QList<TCopyRow> ticked;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_tree->topLevelItem(i);
        // The flag is tested as well as the state, so unchanged and skipped rows cannot reach
        // CopyRows from here.
        if ((item->flags() & Qt::ItemIsUserCheckable) && item->checkState(0) == Qt::Checked)
            ticked.append(m_rows.at(item->data(0, Qt::UserRole).toInt()));
    }
    return ticked;
}

void TCopiaEmpresaDialog::UpdateButton()
{
    m_copy->setEnabled(!Ticked().isEmpty());
}

void TCopiaEmpresaDialog::accept()
{
    const QList<TCopyRow> ticked = Ticked();
    if (ticked.isEmpty())
        return;
    // Set only after CopyRows has returned, so a failure of whatever kind keeps the window open.
    bool copied = false;
    QString refusal;
    RunGuarded(nullptr, [&] {
        try {
            CopyRows(m_form, ticked, restoring() ? QStringLiteral("No se restauró nada.") : QStringLiteral("No se copió nada."));
            copied = true;
        } catch (const Exception& e) {
            // Keeps the message for the label below, then rethrows so that RunGuarded still
            // handles the error. The code after the call relies on RunGuarded returning
            // afterwards.
            refusal = e.Message();
            throw;
        }
    });
    if (copied) {
        QDialog::accept();
        return;
    }
    // Nothing was copied; what the target holds now may differ from what was shown.
    RunGuarded(nullptr, [this] { ShowDifferences(); });
    // Written last because ShowDifferences may put its own text in the label when no rows remain.
    // The list has been rebuilt by now, so its ticks are back to the starting ones.
    m_message->setText(QStringLiteral("%1: %2").arg(restoring() ? QStringLiteral("No se restauró nada") : QStringLiteral("No se copió nada"),
                                                    refusal));
}
