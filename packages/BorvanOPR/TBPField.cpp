/*
 * Gives the lookup button its default look and finds the server connection it uses, falling back
 * on a search through its owner's components.
 */
#include "TBPField.h"

#include "ClassRegistry.h"
#include "Events.h"

namespace {
const TRegistration registration([] { RegisterClass<TBPField>(); });
} // namespace

TBPField::TBPField(TComponent* AOwner)
    : TSpeedButton(AOwner)
{
    SetFlat(true);
    // A design may give a glyph or hint of its own.
    SetGlyph(QStringLiteral(":/icons/buscar.svg"));
    SetHint(QStringLiteral("Lista de valores (F4)"));
    SetShowHint(true);
}

TCustomRemoteServer* TBPField::RemoteServer() const
{
    if (m_remoteServer)
        return m_remoteServer;
    // Searched in index order on each call, with nothing cached; without an owner the result is
    // null.
    if (TComponent* owner = Owner())
        for (int i = 0; i < owner->ComponentCount(); ++i)
            if (auto* server = qobject_cast<TCustomRemoteServer*>(owner->Components(i)))
                return server;
    return nullptr;
}
