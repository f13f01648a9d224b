#pragma once
// The framework's shared data module.
#include "bgnnormaop_export.h"

#include "DataModule.h"

class BGNNORMAOP_EXPORT TDtmGnLibre : public TDataModule {
    Q_OBJECT

public:
    explicit TDtmGnLibre(TComponent* AOwner = nullptr);
};

// The package's instance, created with the first standard form and owned by the
// application object.
BGNNORMAOP_EXPORT extern TDtmGnLibre* DtmGnLibre;
BGNNORMAOP_EXPORT TDtmGnLibre* EnsureDtmGnLibre();
