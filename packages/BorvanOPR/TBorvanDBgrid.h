#pragma once
// The suite's data grid: a data grid whose rows alternate between two colours, with its
// own colour for the focused cell.
#include "borvanopr_export.h"

#include "DBGrids.h"

class BORVANOPR_EXPORT TBorvanDBgrid : public TDBGrid {
    Q_OBJECT
    Q_PROPERTY(int ColorFilaA READ ColorFilaA WRITE SetColorFilaA)
    Q_PROPERTY(int ColorFilaB READ ColorFilaB WRITE SetColorFilaB)
    Q_PROPERTY(int ColorFoco READ ColorFoco WRITE SetColorFoco)

public:
    explicit TBorvanDBgrid(TComponent* AOwner = nullptr);

    TColor ColorFilaA() const { return m_filaA; }
    void SetColorFilaA(TColor color);
    TColor ColorFilaB() const { return m_filaB; }
    void SetColorFilaB(TColor color);
    TColor ColorFoco() const { return m_foco; }
    void SetColorFoco(TColor color);

private:
    void applyColors();

    TColor m_filaA = Colors::clWhite;
    TColor m_filaB = Colors::clInfoBk;
    TColor m_foco = Colors::clHighlight;
};
