/*
 * Gives the other units one place to reach the parameter table: they go through the global
 * DtmNmLqmre to QryNmLqmre and read the current row's fields by typed pointers. Those pointers
 * follow the dataset's cursor, so a value read through them belongs to whatever row is current at
 * that moment. All of them start null, so nothing can be read through them until they have been
 * set.
 */
#pragma once
// The data module: the datasets of the parameter table and its look-ups, and the rules
// that run on their events.
#include "DB.h"
#include "DataModule.h"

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
    // Action is a reference, so the handler can decide what the dataset does about the failed
    // post.
    void QryNmLqmrePostError(TDataSet* DataSet, EDatabaseError* E, TDataAction& Action);
    void QryNmLqmreAfterPost(TDataSet* DataSet);
    void QryNmLqmreCalcFields(TDataSet* DataSet);
    void QryNmLqmreAfterScroll(TDataSet* DataSet);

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
};

// The banded listing dereferences this while binding its components, so the data module must exist
// before that form does.
extern TDtmNmLqmre* DtmNmLqmre;
