#pragma once
// The component model: named components with an owner that frees them, a tag, and the
// hooks through which design files build them.
#include "classes_export.h"

#include "SysUtils.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component name clash, a bad name or a misplaced component.
class CLASSES_EXPORT EComponentError : public Exception {
public:
    using Exception::Exception;
};

class CLASSES_EXPORT TComponent : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    enum State { csLoading = 0x1, csDestroying = 0x2 };

    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;

    QString Name() const { return objectName(); }
    // Names are identifiers, unique (without regard to case) among the owner's components.
    void SetName(const QString& name);
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }
    TComponent* Owner() const { return m_owner; }

    int ComponentCount() const { return int(m_components.size()); }
    TComponent* Components(int index) const { return m_components.at(std::size_t(index)); }
    // The owned component of that name, compared without regard to case, or null.
    TComponent* FindComponent(const QString& name) const;
    template <class T> T* Find(const QString& name) const { return qobject_cast<T*>(FindComponent(name)); }

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    // Frees the owned components, the last created first.
    void DestroyComponents();

    // Frees this component: BeforeDestruction runs and the owned components are freed
    // while the object is still whole (handlers of a derived class may still run), then
    // it is deleted. Prefer it to delete for anything that has handlers.
    void Free();
    virtual void BeforeDestruction() {}

    bool IsLoading() const { return m_state & csLoading; }
    bool IsDestroying() const { return m_state & csDestroying; }
    void SetLoading(bool loading);

    // Design-file hooks. SetParentComponent places this component inside the one that
    // encloses it in the file (the root for top-level entries); the default accepts only
    // its owner. ReadProperty takes properties that are no meta-object property (lists,
    // collections); it returns false for a name it does not know. Loaded runs once the
    // whole file, references included, has been applied.
    virtual void SetParentComponent(TComponent* parent);
    virtual bool ReadProperty(const QString& name, const class QJsonValue& value);
    virtual void Loaded() {}

protected:
    // Sets a member to the owned component of that name; a missing component or one of
    // another class is a design error.
    template <class T> void Bind(T*& member, const char* name)
    {
        TComponent* found = FindComponent(QString::fromLatin1(name));
        member = qobject_cast<T*>(found);
        if (!member)
            bindFailed(name, found, T::staticMetaObject.className());
    }

private:
    [[noreturn]] void bindFailed(const char* name, TComponent* found, const char* className) const;

    TComponent* m_owner = nullptr;
    std::vector<TComponent*> m_components;
    int m_tag = 0;
    int m_state = 0;
};

template <class T> void FreeAndNil(T*& component)
{
    T* doomed = component;
    component = nullptr;
    if (doomed)
        doomed->Free();
}

// Forms and data modules that other design files may reference by name ("DtmNmLqmre.QryNmLqmre").
CLASSES_EXPORT void RegisterGlobalRoot(TComponent* root);
CLASSES_EXPORT void UnregisterGlobalRoot(TComponent* root);
CLASSES_EXPORT TComponent* FindGlobalComponent(const QString& name);
