#pragma once
// Events are single handlers held in std::function members, so that a handler can refuse
// an action by throwing. Design files bind them by name: a component class lists its
// events, a root class (form, data module) lists its handlers, and a binding is accepted
// only when the handler's signature is the event's.
#include "classes_export.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <any>
#include <functional>
#include <typeindex>
#include <vector>

struct CLASSES_EXPORT TEventEntry {
    std::type_index type;
    std::function<void(QObject* component, const std::any& handler)> assign;
};

struct CLASSES_EXPORT THandlerEntry {
    std::type_index type;
    std::function<std::any(QObject* owner)> make;
};

CLASSES_EXPORT void RegisterEventEntry(const QMetaObject* cls, const QString& name, TEventEntry entry);
CLASSES_EXPORT void RegisterHandlerEntry(const QMetaObject* cls, const QString& name, THandlerEntry entry);
// Look-ups walk the class chain from the most derived class up, so a derived class's
// handler hides a base class's handler of the same name.
CLASSES_EXPORT const TEventEntry* FindEventEntry(const QMetaObject* cls, const QString& name);
CLASSES_EXPORT const THandlerEntry* FindHandlerEntry(const QMetaObject* cls, const QString& name);

// Lists the events of component class C:  TEvents<TButton>().add("OnClick", &TButton::OnClick);
template <class C> class TEvents {
public:
    template <class F> TEvents& add(const char* name, F C::*member)
    {
        RegisterEventEntry(&C::staticMetaObject, QString::fromLatin1(name),
                           {std::type_index(typeid(F)), [member](QObject* component, const std::any& handler) {
                                static_cast<C*>(component)->*member = std::any_cast<F>(handler);
                            }});
        return *this;
    }
};

// Lists the handlers of root class C:  THandlers<TFrm>().add("BtnClick", &TFrm::BtnClick);
template <class C> class THandlers {
public:
    template <class... A> THandlers& add(const char* name, void (C::*method)(A...))
    {
        using F = std::function<void(A...)>;
        RegisterHandlerEntry(&C::staticMetaObject, QString::fromLatin1(name),
                             {std::type_index(typeid(F)), [method](QObject* owner) -> std::any {
                                  C* self = static_cast<C*>(owner);
                                  return F([self, method](A... args) { (self->*method)(std::forward<A>(args)...); });
                              }});
        return *this;
    }
};

// Runs a registration once when the library that holds it is loaded, and takes its
// entries out again when that library is unloaded (its static objects are destroyed then),
// so that no table keeps code of a library that is gone.
class CLASSES_EXPORT TRegistration {
public:
    explicit TRegistration(const std::function<void()>& registrar);
    ~TRegistration();
    TRegistration(const TRegistration&) = delete;
    TRegistration& operator=(const TRegistration&) = delete;

private:
    std::vector<std::function<void()>> m_undo;
};

// Called by registries: while a TRegistration runs, records how to take an entry out.
CLASSES_EXPORT void AddRegistrationUndo(std::function<void()> undo);
