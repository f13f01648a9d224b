#pragma once
// The suite's record navigator, its notes button and its dataset log: the navigator is a
// data navigator; the notes keep the title under which the form's notes are filed; the
// log is where the form's dataset changes would be recorded.
#include "borvanopr_export.h"

#include "Buttons.h"
#include "DBCtrls.h"

class BORVANOPR_EXPORT TBNavegador : public TDBNavigator {
    Q_OBJECT

public:
    explicit TBNavegador(TComponent* AOwner = nullptr);
};

class BORVANOPR_EXPORT TBNotas : public TSpeedButton {
    Q_OBJECT
    Q_PROPERTY(QString TituloForma READ TituloForma WRITE SetTituloForma)

public:
    explicit TBNotas(TComponent* AOwner = nullptr);
    QString TituloForma() const { return m_titulo; }
    void SetTituloForma(const QString& titulo) { m_titulo = titulo; }

private:
    QString m_titulo;
};

class BORVANOPR_EXPORT TBDatasetLog : public TComponent {
    Q_OBJECT

public:
    explicit TBDatasetLog(TComponent* AOwner = nullptr);
};
