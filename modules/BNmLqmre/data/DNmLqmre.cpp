#include "DNmLqmre.h"

TDtmNmLqmre* DtmNmLqmre = nullptr;

TDtmNmLqmre::TDtmNmLqmre(TComponent* AOwner)
    : TDataModule(AOwner)
{
}
