#pragma once
// Component classes by name, so that design files can create them.
#include "classes_export.h"

#include <QString>
#include <functional>

class TComponent;

using TComponentFactory = std::function<TComponent*(TComponent* owner)>;

CLASSES_EXPORT void RegisterComponentClass(const QString& className, TComponentFactory factory);
// Null when no class of that name is registered.
CLASSES_EXPORT TComponent* CreateComponent(const QString& className, TComponent* owner);
CLASSES_EXPORT bool IsComponentClassRegistered(const QString& className);

template <class T> void RegisterClass()
{
    RegisterComponentClass(QString::fromLatin1(T::staticMetaObject.className()),
                           [](TComponent* owner) -> TComponent* { return new T(owner); });
}
