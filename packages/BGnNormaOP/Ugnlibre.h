#pragma once
// The framework's shared data module.
#include "bgnnormaop_export.h"

#include "DataModule.h"

#include <QVariantList>

class SClientDataSet;

class BGNNORMAOP_EXPORT TDtmGnLibre : public TDataModule {
    Q_OBJECT

public:
    explicit TDtmGnLibre(TComponent* AOwner = nullptr);

    // Closes the dataset, gives its parameters the values in parameter order and opens it
    // again; the caller then tests for emptiness and reads the first row.
    void ReConsultar(SClientDataSet* DataSet, const QVariantList& Valores);
};

// The package's instance, created with the first standard form and owned by the
// application object.
BGNNORMAOP_EXPORT extern TDtmGnLibre* DtmGnLibre;
BGNNORMAOP_EXPORT TDtmGnLibre* EnsureDtmGnLibre();
