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
    // Shown until a design gives the button its glyph.
    SetCaption(QStringLiteral("..."));
}

TCustomRemoteServer* TBPField::RemoteServer() const
{
    if (m_remoteServer)
        return m_remoteServer;
    if (TComponent* owner = Owner())
        for (int i = 0; i < owner->ComponentCount(); ++i)
            if (auto* server = qobject_cast<TCustomRemoteServer*>(owner->Components(i)))
                return server;
    return nullptr;
}
