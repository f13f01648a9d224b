#pragma once
// The data module: the datasets of the parameter table and its look-ups, and the rules
// that run on their events.
#include "DB.h"
#include "DataModule.h"
#include "NameCache.h"

#include <QSet>
#include <optional>

class SClientDataSet;
class TReport;
struct TReportBand;
class TStringField;
class TSmallintField;
class TDateTimeField;

class TDtmNmLqmre : public TDataModule {
    Q_OBJECT

public:
    explicit TDtmNmLqmre(TComponent* AOwner = nullptr);

    // Record rules of the parameter table.
    void QryNmLqmreNewRecord(TDataSet* DataSet);
    void QryNmLqmreAfterEdit(TDataSet* DataSet);
    void QryNmLqmrePAG_APVAValidate(TField* Sender);
    void QryNmLqmreBeforePost(TDataSet* DataSet);
    void QryNmLqmrePostError(TDataSet* DataSet, EDatabaseError* E, TDataAction& Action);
    void QryNmLqmreAfterPost(TDataSet* DataSet);
    void QryNmLqmreCalcFields(TDataSet* DataSet);
    void QryNmLqmreAfterScroll(TDataSet* DataSet);
    void QryNmLqmreAfterOpen(TDataSet* DataSet);

    // The derived names the calculated fields show, gathered in bulk: anew for the codes
    // of the rows the parameter dataset holds (at its open and as each listing run
    // starts, so that a run shows the names its codes have when it runs), and added for
    // the codes of rows about to be written (an import's, a copy's). Without a server
    // (the form gone) nothing is gathered and every code is looked up alone.
    void GatherNames();
    void GatherNames(const QStringList& Motives, const QList<int>& Groups);
    // Cleared, nothing is gathered and every code is looked up alone, row by row: the
    // reference the gathered names are compared with.
    bool GatherInBulk = true;
    // The company's name of the motive (group): the one gathered, else its single look-up
    // through QryNmMdeja (QryNmGprot), then kept. Nothing when the company has none.
    std::optional<QString> MotiveName(int Company, const QString& Code);
    std::optional<QString> GroupName(int Company, int Code);
    // Keeps the names a value list of the company's motives (groups) just listed, code in
    // its first column and name in its second: the one picked then shows its name without
    // another look-up.
    void KeepListedMotives(int Company, TDataSet* Rows);
    void KeepListedGroups(int Company, TDataSet* Rows);

    // The duplicate check of the new rows an import posts, for all of them at once: while
    // held, QryNmLqmreBeforePost answers a motive of these codes from the one look-up of
    // them in the table made here (same message), and only another code from the table.
    void BeginDuplicateCheck(const QStringList& Motives);
    void EndDuplicateCheck();

    // The designed listing of the parameter table: its variables and its per-row rule.
    void frxRNmLqmreGetValue(const QString& VarName, QVariant& Value);
    void MasterData1OnBeforePrint(TReport* Sender, const TReportBand& Band);

    SClientDataSet* QryNmLqmre = nullptr;
    SClientDataSet* QryNmMdeja = nullptr;
    SClientDataSet* QryNitEmpresa = nullptr;
    SClientDataSet* QryNmGprot = nullptr;
    SClientDataSet* QryGnEmpre = nullptr;
    TReport* frxRNmLqmre = nullptr;

    TStringField* QryNmLqmreACT_USUA = nullptr;
    TDateTimeField* QryNmLqmreACT_HORA = nullptr;
    TStringField* QryNmLqmreACT_ESTA = nullptr;
    TSmallintField* QryNmLqmreCOD_EMPR = nullptr;
    TStringField* QryNmLqmreCOD_MDEJ = nullptr;
    TStringField* QryNmLqmreLIQ_INDE = nullptr;
    TStringField* QryNmLqmreTIP_LIQU = nullptr;
    TStringField* QryNmLqmreOTR_INDE = nullptr;
    TStringField* QryNmLqmreINH_COVA = nullptr;
    TStringField* QryNmLqmreOTR_GPRO = nullptr;
    TSmallintField* QryNmLqmreCOD_GPRO = nullptr;
    TStringField* StringField13 = nullptr;
    // The banded listing prints this name beside COD_MDEJ, as it prints DtfNmbGpro beside
    // COD_GPRO.
    TStringField* QryNmLqmreDtfNomMdej = nullptr;
    TStringField* QryNmLqmreDtfNmbGpro = nullptr;
    TStringField* QryNmLqmrePAG_APVA = nullptr;

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/DtmNmLqmre.json"); }
    void BindComponents() override;

private:
    // The dataset the bulk statements run on: the parameter dataset's server, through the
    // provider that runs command texts; null without a server.
    SClientDataSet* scratch();

    SClientDataSet* m_scratch = nullptr;
    TNameCache m_names;
    int m_checkHeld = 0;
    int m_checkedCompany = 0;
    QSet<QString> m_checkedMotives;   // the codes looked up at once
    QSet<QString> m_takenMotives;     // those of them the table held
};

// The banded listing dereferences this while binding its components, so the data module must exist
// before that form does.
extern TDtmNmLqmre* DtmNmLqmre;
