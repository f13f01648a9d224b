#include "SClientDataSet.h"

#include "ClassRegistry.h"
#include "Events.h"
#include "StringList.h"

namespace {
const TRegistration registration([] { RegisterClass<SClientDataSet>(); });
} // namespace

SClientDataSet::SClientDataSet(TComponent* AOwner)
    : TClientDataSet(AOwner)
{
}

QStringList SClientDataSet::SQL() const
{
    TStringList lines;
    lines.SetText(CommandText());
    return lines.Lines();
}

void SClientDataSet::SetSQL(const QStringList& lines)
{
    SetCommandText(TStringList(lines).Text());
}
