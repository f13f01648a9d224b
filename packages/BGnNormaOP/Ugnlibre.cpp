#include "Ugnlibre.h"

#include "Forms.h"

#include <QPointer>

TDtmGnLibre* DtmGnLibre = nullptr;

namespace {
QPointer<TDtmGnLibre> instance;
}

TDtmGnLibre::TDtmGnLibre(TComponent* AOwner)
    : TDataModule(AOwner)
{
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
