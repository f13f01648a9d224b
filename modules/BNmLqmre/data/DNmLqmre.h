#pragma once
// The data module: the datasets of the parameter table and its look-ups, and the rules
// that run on their events.
#include "DataModule.h"

class TDtmNmLqmre : public TDataModule {
    Q_OBJECT

public:
    explicit TDtmNmLqmre(TComponent* AOwner = nullptr);

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/DtmNmLqmre.json"); }
};

extern TDtmNmLqmre* DtmNmLqmre;
