/*
 * Maps class names to factories in one table. Registration also records its own undo, and creation
 * runs the factory found with the given owner.
 */
#include "ClassRegistry.h"

#include "Events.h"

#include <QHash>

namespace {
// Never destroyed, like the event tables: each registration removes its own classes.
QHash<QString, TComponentFactory>& classes()
{
    static auto* table = new QHash<QString, TComponentFactory>;
    return *table;
}
} // namespace

void RegisterComponentClass(const QString& className, TComponentFactory factory)
{
    // A later registration under the same name replaces the factory.
    classes().insert(className, std::move(factory));
    AddRegistrationUndo([className] { classes().remove(className); });
}

TComponent* CreateComponent(const QString& className, TComponent* owner)
{
    auto it = classes().constFind(className);
    // Names must match exactly, case included.
    return it == classes().constEnd() ? nullptr : (*it)(owner);
}

bool IsComponentClassRegistered(const QString& className)
{
    return classes().contains(className);
}
