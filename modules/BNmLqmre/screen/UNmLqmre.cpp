#include "UNmLqmre.h"

#include "Events.h"
#include "Ugnnorma.h"

TFrmNmLqmre* FrmNmLqmre = nullptr;

namespace {
const TRegistration registration([] { THandlers<TFrmNmLqmre>().add("FormCreate", &TFrmNmLqmre::FormCreate); });
} // namespace

TFrmNmLqmre::TFrmNmLqmre(TComponent* AOwner)
    : TfrmFormaMaestro(AOwner)
{
}

void TFrmNmLqmre::FormCreate(TObject* Sender)
{
    gStNombProg = QStringLiteral("BNmLqmre");
    TfrmFormaMaestro::FormCreate(Sender);
}

QString TFrmNmLqmre::CodiUsua() const
{
    return gStCodiUsua;
}
