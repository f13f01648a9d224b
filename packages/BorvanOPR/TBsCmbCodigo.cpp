/*
 * Pairs a drop-down list with codes by position: the selected item's index picks the code.
 */
#include "TBsCmbCodigo.h"

#include "ClassRegistry.h"
#include "Events.h"

namespace {
const TRegistration registration([] { RegisterClass<TBsCmbCodigo>(); });
} // namespace

TBsCmbCodigo::TBsCmbCodigo(TComponent* AOwner)
    : TComboBox(AOwner)
{
    SetStyle(csDropDownList);
}

QString TBsCmbCodigo::CodigoActual() const
{
    const int index = ItemIndex();
    // Codes may run out before items do.
    return index >= 0 && index < m_codigos.Count() ? m_codigos[index] : QString();
}
