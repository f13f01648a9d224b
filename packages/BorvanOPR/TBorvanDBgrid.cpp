/*
 * Copies three stored colours into the palette of the table view. Each setter saves its colour and
 * then rewrites the three palette roles, so the fields are the source and the view follows.
 */
#include "TBorvanDBgrid.h"

#include "ClassRegistry.h"
#include "Events.h"

#include <QTableView>

namespace {
const TRegistration registration([] { RegisterClass<TBorvanDBgrid>(); });
} // namespace

TBorvanDBgrid::TBorvanDBgrid(TComponent* AOwner)
    : TDBGrid(AOwner)
{
    applyColors();
}

void TBorvanDBgrid::SetColorFilaA(TColor color)
{
    m_filaA = color;
    applyColors();
}

void TBorvanDBgrid::SetColorFilaB(TColor color)
{
    m_filaB = color;
    applyColors();
}

void TBorvanDBgrid::SetColorFoco(TColor color)
{
    m_foco = color;
    applyColors();
}

void TBorvanDBgrid::applyColors()
{
    QTableView* view = View();
    // Without a view the colour stays in its field until a later call finds one.
    if (!view)
        return;
    view->setAlternatingRowColors(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, ColorToQColor(m_filaA));
    palette.setColor(QPalette::AlternateBase, ColorToQColor(m_filaB));
    palette.setColor(QPalette::Highlight, ColorToQColor(m_foco));
    view->setPalette(palette);
}
