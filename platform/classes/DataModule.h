#pragma once
// A non-visual root: holds datasets and other components, loaded from its design file.
#include "classes_export.h"

#include "Classes.h"

class CLASSES_EXPORT TDataModule : public TComponent {
    Q_OBJECT

public:
    explicit TDataModule(TComponent* AOwner = nullptr);
    ~TDataModule() override;
    void BeforeDestruction() override;

    // Second construction step, once the most derived class exists: applies the design
    // file, binds the members to their components and runs OnCreate.
    void Initialize();

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;

protected:
    // Resource path of this class's design file; empty for none.
    virtual QString DesignFile() const { return {}; }
    // Sets the class's component members after the design file is applied.
    virtual void BindComponents() {}
};
