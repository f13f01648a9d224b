#include "ClassRegistry.h"

#include <QHash>

namespace {
QHash<QString, TComponentFactory>& classes()
{
    static QHash<QString, TComponentFactory> table;
    return table;
}
} // namespace

void RegisterComponentClass(const QString& className, TComponentFactory factory)
{
    classes().insert(className, std::move(factory));
}

TComponent* CreateComponent(const QString& className, TComponent* owner)
{
    auto it = classes().constFind(className);
    return it == classes().constEnd() ? nullptr : (*it)(owner);
}

bool IsComponentClassRegistered(const QString& className)
{
    return classes().contains(className);
}
