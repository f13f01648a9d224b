/*
 * Builds a module in a fixed order: design file, member binding, then OnCreate, whose handler can
 * thus use the bound members. OnDestroy runs through Free, not through a plain delete.
 */
#include "DataModule.h"

#include "DesignLoader.h"
#include "Events.h"

namespace {
const TRegistration registration([] {
    TEvents<TDataModule>().add("OnCreate", &TDataModule::OnCreate).add("OnDestroy", &TDataModule::OnDestroy);
});
} // namespace

TDataModule::TDataModule(TComponent* AOwner)
    : TComponent(AOwner)
{
}

TDataModule::~TDataModule()
{
    DestroyComponents();
}

void TDataModule::BeforeDestruction()
{
    if (OnDestroy)
        OnDestroy(this);
}

void TDataModule::Initialize()
{
    LoadRootDesign(this, DesignFile());
    BindComponents();
    if (OnCreate)
        OnCreate(this);
}
