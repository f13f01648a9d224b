/*
 * Registers the navigator, the notes button and the dataset log as the library loads, and gives
 * the first two their initial look.
 */
#include "TBNavegador.h"

#include "ClassRegistry.h"
#include "Events.h"

namespace {
const TRegistration registration([] {
    RegisterClass<TBNavegador>();
    RegisterClass<TBNotas>();
    RegisterClass<TBDatasetLog>();
});
} // namespace

TBNavegador::TBNavegador(TComponent* AOwner)
    : TDBNavigator(AOwner)
{
    SetFlat(true);
}

TBNotas::TBNotas(TComponent* AOwner)
    : TSpeedButton(AOwner)
{
    SetFlat(true);
    SetGlyph(QStringLiteral(":/icons/notas.svg"));
    SetHint(QStringLiteral("Notas"));
    SetShowHint(true);
}

