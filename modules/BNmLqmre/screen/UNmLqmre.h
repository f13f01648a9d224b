#pragma once
// The maintenance form of the settlement parameters per retirement motive.
#include "UFormaMaestro.h"

class TFrmNmLqmre : public TfrmFormaMaestro {
    Q_OBJECT

public:
    explicit TFrmNmLqmre(TComponent* AOwner = nullptr);

    void FormCreate(TObject* Sender);
    // The current user's code.
    QString CodiUsua() const;

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/FrmNmLqmre.json"); }
};

extern TFrmNmLqmre* FrmNmLqmre;
