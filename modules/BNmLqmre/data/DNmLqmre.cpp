/*
 * Backs the maintenance of one table's rows and its printed listing. New and edited rows are
 * stamped with user, time and state, and an inserted row is looked up by company and motive before
 * it posts. The motive and group names shown beside the codes come from a cache that is filled in
 * bulk on open and before a report is prepared, and one code at a time on a miss. Callers that
 * post many rows can bracket them with BeginDuplicateCheck and EndDuplicateCheck, so that one
 * question replaces a query a row.
 */
#include "DNmLqmre.h"

#include "DBCtrls.h"
#include "Events.h"
#include "Fields.h"
#include "Forms.h"
#include "Report.h"
#include "SClientDataSet.h"
#include "UNmLqmre.h"
#include "Ugnlibre.h"
#include "Ugnnorma.h"

#include <QDateTime>

TDtmNmLqmre* DtmNmLqmre = nullptr;

namespace {
// Pairs handler names, as text, with methods. The compiler checks the method pointer but not the
// string, so renaming a method means looking at both.
const TRegistration registration([] {
    THandlers<TDtmNmLqmre>()
        .add("QryNmLqmreNewRecord", &TDtmNmLqmre::QryNmLqmreNewRecord)
        .add("QryNmLqmreAfterEdit", &TDtmNmLqmre::QryNmLqmreAfterEdit)
        .add("QryNmLqmrePAG_APVAValidate", &TDtmNmLqmre::QryNmLqmrePAG_APVAValidate)
        .add("QryNmLqmreBeforePost", &TDtmNmLqmre::QryNmLqmreBeforePost)
        .add("QryNmLqmrePostError", &TDtmNmLqmre::QryNmLqmrePostError)
        .add("QryNmLqmreAfterPost", &TDtmNmLqmre::QryNmLqmreAfterPost)
        .add("QryNmLqmreCalcFields", &TDtmNmLqmre::QryNmLqmreCalcFields)
        .add("QryNmLqmreAfterScroll", &TDtmNmLqmre::QryNmLqmreAfterScroll)
        .add("QryNmLqmreAfterOpen", &TDtmNmLqmre::QryNmLqmreAfterOpen)
        .add("MasterData1OnBeforePrint", &TDtmNmLqmre::MasterData1OnBeforePrint);
});
} // namespace

TDtmNmLqmre::TDtmNmLqmre(TComponent* AOwner)
    : TDataModule(AOwner)
    , frxRNmLqmre(new TReport(this))
{
    frxRNmLqmre->LoadLayout(QStringLiteral(":/BNmLqmre/listings/frxRNmLqmre.json"));
    frxRNmLqmre->OnGetValue = [this](const QString& VarName, QVariant& Value) { frxRNmLqmreGetValue(VarName, Value); };
    // Names are gathered again before a run is prepared, so the listing starts from a fresh cache
    // rather than from what the screen looked up earlier.
    frxRNmLqmre->OnBeforePrepare = [this](TReport*) { GatherNames(); };
}

void TDtmNmLqmre::BindComponents()
{
    Bind(QryNmLqmre, "QryNmLqmre");
    Bind(QryNmMdeja, "QryNmMdeja");
    Bind(QryNitEmpresa, "QryNitEmpresa");
    Bind(QryNmGprot, "QryNmGprot");
    Bind(QryGnEmpre, "QryGnEmpre");
    Bind(QryNmLqmreACT_USUA, "QryNmLqmreACT_USUA");
    Bind(QryNmLqmreACT_HORA, "QryNmLqmreACT_HORA");
    Bind(QryNmLqmreACT_ESTA, "QryNmLqmreACT_ESTA");
    Bind(QryNmLqmreCOD_EMPR, "QryNmLqmreCOD_EMPR");
    Bind(QryNmLqmreCOD_MDEJ, "QryNmLqmreCOD_MDEJ");
    Bind(QryNmLqmreLIQ_INDE, "QryNmLqmreLIQ_INDE");
    Bind(QryNmLqmreTIP_LIQU, "QryNmLqmreTIP_LIQU");
    Bind(QryNmLqmreOTR_INDE, "QryNmLqmreOTR_INDE");
    Bind(QryNmLqmreINH_COVA, "QryNmLqmreINH_COVA");
    Bind(QryNmLqmreOTR_GPRO, "QryNmLqmreOTR_GPRO");
    Bind(QryNmLqmreCOD_GPRO, "QryNmLqmreCOD_GPRO");
    Bind(StringField13, "StringField13");
    Bind(QryNmLqmreDtfNomMdej, "QryNmLqmreDtfNomMdej");
    Bind(QryNmLqmreDtfNmbGpro, "QryNmLqmreDtfNmbGpro");
    Bind(QryNmLqmrePAG_APVA, "QryNmLqmrePAG_APVA");
    // The report is handed the pointers that Bind has just filled, so these two calls have to stay
    // after the binds.
    frxRNmLqmre->SetDataSet(QStringLiteral("QryNmLqmre"), QryNmLqmre);
    frxRNmLqmre->SetDataSet(QStringLiteral("QryGnEmpre"), QryGnEmpre);
}

void TDtmNmLqmre::QryNmLqmreNewRecord(TDataSet*)
{
    QryNmLqmreACT_USUA->SetAsString(gStCodiUsua);
    QryNmLqmreACT_HORA->SetAsDateTime(QDateTime::currentDateTime());
    QryNmLqmreACT_ESTA->SetAsString(QStringLiteral("A"));
    // The company comes from the application's tag, the same value the duplicate check and the
    // name lookups use as their key.
    QryNmLqmreCOD_EMPR->SetAsInteger(Application->Tag());
    QryNmLqmrePAG_APVA->SetAsString(QStringLiteral("S"));
}

void TDtmNmLqmre::QryNmLqmreAfterEdit(TDataSet*)
{
    // An edit replaces the user and time of the previous stamp and marks the row "M", where a new
    // one carries "A".
    QryNmLqmreACT_USUA->SetAsString(gStCodiUsua);
    QryNmLqmreACT_HORA->SetAsDateTime(QDateTime::currentDateTime());
    QryNmLqmreACT_ESTA->SetAsString(QStringLiteral("M"));
}

void TDtmNmLqmre::QryNmLqmrePAG_APVAValidate(TField* Sender)
{
    // The comparison is exact: a lower-case "s" or an empty text raises the error just as any
    // other letter does.
    const QString value = Sender->AsString();
    if (value == QLatin1String("S"))
        return;
    if (value == QLatin1String("N"))
        return;
    throw EDatabaseError(QStringLiteral("Los valores permitidos son S o  N"));
}

void TDtmNmLqmre::QryNmLqmreBeforePost(TDataSet* DataSet)
{
    // An edited row already has its key in the table and would find itself, so the lookup is for
    // inserts.
    if (DataSet->State() != dsInsert)
        return;
    const QString duplicate =
        QStringLiteral("No se puede insertar un registro duplicado. Verifique el Motivo de Retiro e intente de nuevo.");
    const QString motive = QryNmLqmreCOD_MDEJ->AsString();
    // The bulk answer counts only while a check is held, for the company it was asked for and for
    // a motive it covered. If 1, 2 and 3 were asked about and 2 is taken, then 1 passes without a
    // query, 2 raises the error, and 7 falls through to the query below.
    if (m_checkHeld > 0 && m_checkedCompany == Application->Tag() && m_checkedMotives.contains(motive)) {
        if (m_takenMotives.contains(motive))
            throw EDatabaseError(duplicate);
        return;
    }
    // The check asks through the maintenance form's scratch dataset. Without the form (the
    // module being unloaded) it cannot ask; the table's key still refuses a duplicate
    // when the row reaches the server.
    if (!FrmNmLqmre || !FrmNmLqmre->CdsTemporal)
        return;
    SClientDataSet* temporal = FrmNmLqmre->CdsTemporal;
    temporal->Close();
    temporal->SetCommandText(QString());
    temporal->SetCommandText(QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :COD_EMPR AND COD_MDEJ = :COD_MDEJ "));
    temporal->Params().ParamByName(QStringLiteral("COD_EMPR"))->SetAsInteger(Application->Tag());
    temporal->Params().ParamByName(QStringLiteral("COD_MDEJ"))->SetAsString(motive);
    temporal->Open();
    if (!temporal->IsEmpty())
        throw EDatabaseError(duplicate);
}

void TDtmNmLqmre::QryNmLqmrePostError(TDataSet*, EDatabaseError*, TDataAction& Action)
{
    Action = daAbort;
}

void TDtmNmLqmre::QryNmLqmreAfterPost(TDataSet*)
{
}

void TDtmNmLqmre::QryNmLqmreCalcFields(TDataSet*)
{
    // An empty motive or "0" means none chosen, so the name is cleared without a lookup.
    const QString motivo = QryNmLqmreCOD_MDEJ->AsString();
    if (motivo == QLatin1String("0") || motivo.isEmpty()) {
        QryNmLqmreDtfNomMdej->Clear();
    } else if (const std::optional<QString> nombre = MotiveName(Application->Tag(), motivo)) {
        QryNmLqmreDtfNomMdej->SetAsString(*nombre);
    } else {
        QryNmLqmreDtfNomMdej->Clear();
    }

    // The form's check box counts as well as the stored value, so the group name can show while
    // the box is ticked and the field does not yet hold "S". When neither says so, the group name
    // field is left untouched.
    const bool usaGrupo = QryNmLqmreOTR_GPRO->AsString() == QLatin1String("S")
        || (FrmNmLqmre && FrmNmLqmre->DBChkOTR_GPRO && FrmNmLqmre->DBChkOTR_GPRO->Checked());
    if (usaGrupo) {
        // A null group is looked up as 0, the same key GatherNames uses for it, so the gathered
        // entry is found.
        const int grupo = QryNmLqmreCOD_GPRO->IsNull() ? 0 : QryNmLqmreCOD_GPRO->AsInteger();
        if (const std::optional<QString> nombre = GroupName(Application->Tag(), grupo))
            QryNmLqmreDtfNmbGpro->SetAsString(*nombre);
        else
            QryNmLqmreDtfNmbGpro->Clear();
    }
}

void TDtmNmLqmre::QryNmLqmreAfterScroll(TDataSet*)
{
    if (FrmNmLqmre)
        FrmNmLqmre->SetGroupControls(QryNmLqmreOTR_GPRO->AsString() == QLatin1String("S"));
}

void TDtmNmLqmre::QryNmLqmreAfterOpen(TDataSet*)
{
    GatherNames();
}

SClientDataSet* TDtmNmLqmre::scratch()
{
    // Returns null while the main dataset has no server; callers then skip the bulk work and names
    // are looked up singly.
    TCustomRemoteServer* server = QryNmLqmre->RemoteServer();
    if (!server)
        return nullptr;
    if (!m_scratch) {
        m_scratch = new SClientDataSet(this);
        m_scratch->SetProviderName(QStringLiteral("DtsPTemporal"));
    }
    // The dataset is created once and reused, so it must follow the main dataset if that moves to
    // another server; it is closed before the switch.
    if (m_scratch->RemoteServer() != server) {
        m_scratch->Close();
        m_scratch->SetRemoteServer(server);
    }
    return m_scratch;
}

namespace {
// Above this many codes a run gathers the names of all of the company's parameter rows
// in one statement a table, instead of the codes themselves in lists of bound values.
constexpr qsizetype kCodesForWholeCompany = 500;
} // namespace

void TDtmNmLqmre::GatherNames()
{
    // Clearing comes before the early return, so old names are dropped even when nothing can be
    // gathered; MotiveName and GroupName then refill the cache on demand.
    m_names.Clear();
    SClientDataSet* ds = GatherInBulk ? scratch() : nullptr;
    if (!ds || !QryNmLqmre->Active())
        return;
    const int company = Application->Tag();
    QStringList motives;
    for (const QVariant& code : QryNmLqmre->StoredValues(QryNmLqmreCOD_MDEJ))
        if (!code.isNull())
            motives.append(code.toString());
    QList<int> groups;
    for (const QVariant& code : QryNmLqmre->StoredValues(QryNmLqmreCOD_GPRO))
        groups.append(code.isNull() ? 0 : code.toInt());
    // The count is of rows with a motive, repeats included: 500 still sends the codes themselves,
    // 501 switches to the whole company.
    if (motives.size() > kCodesForWholeCompany) {
        m_names.GatherOfParameters(*ds, company);
    } else {
        m_names.GatherMotives(*ds, company, motives);
        m_names.GatherGroups(*ds, company, groups);
    }
    // The row already loaded shows the names as gathered now.
    QryNmLqmre->RecalculateFields();
}

void TDtmNmLqmre::GatherNames(const QStringList& Motives, const QList<int>& Groups)
{
    // Unlike the overload without arguments, this one adds to the cache without clearing it and
    // does not recalculate the loaded row.
    SClientDataSet* ds = GatherInBulk ? scratch() : nullptr;
    if (!ds)
        return;
    const int company = Application->Tag();
    m_names.GatherMotives(*ds, company, Motives);
    m_names.GatherGroups(*ds, company, Groups);
}

std::optional<QString> TDtmNmLqmre::MotiveName(int Company, const QString& Code)
{
    // Two kinds of absence are kept apart: a null pointer means the code was never looked up,
    // while an entry without a value means it was and has no row. The latter is returned as is, so
    // an unknown code costs one query and not one for each recalculation.
    if (const TNameCache::TEntry* known = m_names.Motive(Company, Code))
        return *known;
    DtmGnLibre->ReConsultar(QryNmMdeja, {Company, Code});
    const TNameCache::TEntry name = QryNmMdeja->IsEmpty()
        ? TNameCache::TEntry()
        : TNameCache::TEntry(QryNmMdeja->FieldByName(QStringLiteral("NOM_MDEJ"))->AsString());
    m_names.StoreMotive(Company, Code, name);
    return name;
}

std::optional<QString> TDtmNmLqmre::GroupName(int Company, int Code)
{
    // Works as MotiveName does, with an integer code; 0 is looked up and remembered like any
    // other.
    if (const TNameCache::TEntry* known = m_names.Group(Company, Code))
        return *known;
    DtmGnLibre->ReConsultar(QryNmGprot, {Company, Code});
    const TNameCache::TEntry name = QryNmGprot->IsEmpty()
        ? TNameCache::TEntry()
        : TNameCache::TEntry(QryNmGprot->FieldByName(QStringLiteral("NOM_GPRO"))->AsString());
    m_names.StoreGroup(Company, Code, name);
    return name;
}

namespace {

// Hands each listed row's code (first column) and name (second) to keep.
template <class Keep>
void eachListedName(TDataSet* Rows, Keep keep)
{
    if (Rows->FieldCount() < 2)
        return;
    const QVariantList codes = Rows->StoredValues(Rows->Fields(0));
    const QVariantList names = Rows->StoredValues(Rows->Fields(1));
    // Rows with a null code are skipped. A null name is kept as an empty text, which still counts
    // as a found name, unlike the valueless entry of a missing code.
    for (qsizetype i = 0; i < codes.size() && i < names.size(); ++i)
        if (!codes.at(i).isNull())
            keep(codes.at(i), TNameCache::TEntry(names.at(i).toString()));
}

} // namespace

void TDtmNmLqmre::KeepListedMotives(int Company, TDataSet* Rows)
{
    // Rows a list has already fetched seed the cache, sparing a later query for the same codes.
    // With GatherInBulk off nothing is kept.
    if (GatherInBulk)
        eachListedName(Rows, [&](const QVariant& code, const TNameCache::TEntry& name) {
            m_names.StoreMotive(Company, code.toString(), name);
        });
}

void TDtmNmLqmre::KeepListedGroups(int Company, TDataSet* Rows)
{
    if (GatherInBulk)
        eachListedName(Rows, [&](const QVariant& code, const TNameCache::TEntry& name) {
            m_names.StoreGroup(Company, code.toInt(), name);
        });
}

void TDtmNmLqmre::BeginDuplicateCheck(const QStringList& Motives)
{
    // Checks nest by count, and the outermost call alone asks the server. An inner call's motives
    // are not added; those not covered are queried one by one in QryNmLqmreBeforePost.
    if (m_checkHeld > 0) {
        ++m_checkHeld;
        return;
    }
    m_checkedCompany = Application->Tag();
    m_checkedMotives.clear();
    m_takenMotives.clear();
    // Without a scratch dataset both sets stay empty, so the check is held but covers nothing and
    // posts fall back to their own query.
    if (SClientDataSet* ds = GatherInBulk ? scratch() : nullptr) {
        const QStringList taken = TNameCache::MotivesWithParameters(*ds, m_checkedCompany, Motives);
        m_checkedMotives = QSet<QString>(Motives.begin(), Motives.end());
        m_takenMotives = QSet<QString>(taken.begin(), taken.end());
    }
    // Counted last: if the question above throws, the count is still 0 and no check is left held.
    ++m_checkHeld;
}

void TDtmNmLqmre::EndDuplicateCheck()
{
    // An unmatched call at 0 is ignored. With two checks held, the first call goes from 2 to 1 and
    // keeps the answers; the second reaches 0 and drops them.
    if (m_checkHeld == 0 || --m_checkHeld > 0)
        return;
    m_checkedMotives.clear();
    m_takenMotives.clear();
}

void TDtmNmLqmre::frxRNmLqmreGetValue(const QString& VarName, QVariant& Value)
{
    // A name that matches none of these tests leaves Value as the report passed it.
    if (VarName == QLatin1String("gStDateFormat"))
        Value = FormatSettings().ShortDateFormat;
    if (VarName == QLatin1String("gSmCodEmpr"))
        Value = int(Application->Tag());
    if (VarName == QLatin1String("gStCodUsua"))
        Value = FrmNmLqmre ? FrmNmLqmre->CodiUsua() : gStCodiUsua;
    if (VarName == QLatin1String("gStNomProg"))
        Value = QStringLiteral("BNmLqmre");
}

namespace {
QString yesNo(const TField* field)
{
    // Anything but an exact "S" prints as NO, an empty field included.
    return field->AsString() == QLatin1String("S") ? QStringLiteral("SI") : QStringLiteral("NO");
}
} // namespace

void TDtmNmLqmre::MasterData1OnBeforePrint(TReport* Sender, const TReportBand&)
{
    // The run's texts start empty; a settlement type of no known letter keeps the text of
    // the row before, so the first row needs one to keep.
    if (Sender->Line() == 1)
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QString());

    Sender->SetVariable(QStringLiteral("gStLIQ_INDE"), yesNo(QryNmLqmreLIQ_INDE));
    Sender->SetVariable(QStringLiteral("gStOTR_INDE"), yesNo(QryNmLqmreOTR_INDE));
    Sender->SetVariable(QStringLiteral("gStINH_COVA"), yesNo(QryNmLqmreINH_COVA));
    const QString tipo = QryNmLqmreTIP_LIQU->AsString();
    if (tipo == QLatin1String("N"))
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QStringLiteral("Normal"));
    else if (tipo == QLatin1String("I"))
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QStringLiteral("Integral"));
    else if (tipo == QLatin1String("J"))
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QStringLiteral("Jubilación"));
    else if (tipo == QLatin1String("D"))
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QStringLiteral("Indefinido"));
    Sender->SetVariable(QStringLiteral("gStOTR_GPRO"), yesNo(QryNmLqmreOTR_GPRO));
    // This one is written straight into a layout object, so the name has to match that object in
    // the loaded layout; the others travel as report variables.
    Sender->SetObjectText(QStringLiteral("MemPagApla"), yesNo(QryNmLqmrePAG_APVA));
}
