/*
 * Keeps one shared data module for the application, created on first demand, and re-runs
 * parameterised datasets for its callers.
 */
#include "Ugnlibre.h"

#include "Forms.h"
#include "SClientDataSet.h"

#include <QPointer>

TDtmGnLibre* DtmGnLibre = nullptr;

namespace {
// Becomes null when the module is destroyed, which DtmGnLibre does not, so EnsureDtmGnLibre then
// creates a new module.
QPointer<TDtmGnLibre> instance;
}

TDtmGnLibre::TDtmGnLibre(TComponent* AOwner)
    : TDataModule(AOwner)
{
}

void TDtmGnLibre::ReConsultar(SClientDataSet* DataSet, const QVariantList& Valores)
{
    DataSet->Close();
    TParams& params = DataSet->Params();
    // Fewer values than parameters pass; the remaining parameters are left untouched.
    if (Valores.size() > params.Count())
        throw EDatabaseError(QStringLiteral("%1: se dieron %2 valores para %3 parámetros")
                                 .arg(DataSet->Name())
                                 .arg(Valores.size())
                                 .arg(params.Count()));
    for (int i = 0; i < Valores.size(); ++i)
        params.Items(i)->SetValue(Valores.at(i));
    DataSet->Open();
}

TDtmGnLibre* EnsureDtmGnLibre()
{
    if (!instance) {
        Application->CreateForm(DtmGnLibre);
        DtmGnLibre->SetName(QStringLiteral("DtmGnLibre"));
        instance = DtmGnLibre;
    }
    return DtmGnLibre;
}
