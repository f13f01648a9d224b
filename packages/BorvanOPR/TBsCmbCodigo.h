#pragma once
// The code combo: a drop-down list whose displayed items have a parallel list of codes.
#include "borvanopr_export.h"

#include "StdCtrls.h"
#include "StringList.h"

class BORVANOPR_EXPORT TBsCmbCodigo : public TComboBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Codigos READ CodigosLines WRITE SetCodigosLines)

public:
    explicit TBsCmbCodigo(TComponent* AOwner = nullptr);

    TStringList& Codigos() { return m_codigos; }
    // The code beside the selected item; empty when nothing is selected.
    QString CodigoActual() const;

private:
    QStringList CodigosLines() const { return m_codigos.Lines(); }
    void SetCodigosLines(const QStringList& l) { m_codigos = TStringList(l); }

    TStringList m_codigos;
};
