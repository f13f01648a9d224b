#pragma once
// The value-list dialog: lists the rows of a look-up query, searches them and copies the
// chosen row's values into the record being edited.
#include "Forms.h"

class TCaptura : public TForm {
    Q_OBJECT

public:
    explicit TCaptura(TComponent* AOwner = nullptr);

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/Captura.json"); }
};

extern TCaptura* Captura;
