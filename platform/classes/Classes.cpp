/*
 * Keeps components in an ownership tree, with names checked against the owner's list, and holds a
 * separate list of global roots found by name. An owner's m_components and a component's m_owner
 * change together, and the Qt parent follows them where it applies. Free is the full way out:
 * hook, owned components, then delete; the destructor covers a plain delete, without the hook.
 */
#include "Classes.h"

#include "DesignLoader.h"
#include "DesignLoader_p.h"

#include <QJsonValue>
#include <algorithm>

namespace {

bool isIdentifier(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_');
        // ASCII digits only: QChar::isDigit() also takes other scripts' digits.
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // A digit passes from the second character on: "Row2" is valid, "2Row" fails at i = 0.
        if (!letter && !(i > 0 && digit))
            return false;
    }
    return true;
}

std::vector<TComponent*>& globalRoots()
{
    static std::vector<TComponent*> roots;
    return roots;
}

} // namespace

TComponent::TComponent(TComponent* AOwner)
    : QObject(AOwner)
{
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    m_state |= csDestroying;
    // Runs before ~QObject deletes its remaining children, so that owned components still go
    // newest first.
    DestroyComponents();
    UnregisterGlobalRoot(this);
    if (m_owner)
        m_owner->RemoveComponent(this);
}

void TComponent::SetName(const QString& name)
{
    if (name == objectName())
        return;
    if (!name.isEmpty() && !isIdentifier(name))
        throw EComponentError(QStringLiteral("'%1' no es un nombre de componente válido").arg(name));
    if (m_owner && !name.isEmpty()) {
        TComponent* other = m_owner->FindComponent(name);
        // Changing only the case, "Edit1" to "EDIT1", finds this same component and is allowed.
        if (other && other != this)
            throw EComponentError(QStringLiteral("Ya existe un componente llamado %1").arg(name));
    }
    setObjectName(name);
}

TComponent* TComponent::FindComponent(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (TComponent* c : m_components)
        if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component)
{
    if (component->m_owner == this)
        return;
    // Checked before the component leaves its old owner, so that a refusal changes nothing.
    const QString name = component->Name();
    if (!name.isEmpty() && FindComponent(name))
        throw EComponentError(QStringLiteral("Ya existe un componente llamado %1").arg(name));
    // Leaving the old owner first keeps the component in one list at a time.
    if (component->m_owner)
        component->m_owner->RemoveComponent(component);
    m_components.push_back(component);
    component->m_owner = this;
    if (component->parent() != this)
        component->setParent(this);
}

void TComponent::RemoveComponent(TComponent* component)
{
    auto it = std::find(m_components.begin(), m_components.end(), component);
    if (it == m_components.end())
        return;
    m_components.erase(it);
    component->m_owner = nullptr;
    // Another Qt parent is left alone, and so is the link to an owner that is being destroyed.
    if (component->parent() == this && !(m_state & csDestroying))
        component->setParent(nullptr);
}

void TComponent::DestroyComponents()
{
    // The list is read afresh on each pass, because freeing one component may change it. Taking
    // the entry out and clearing m_owner first keeps the component's destructor from coming back
    // to erase it.
    while (!m_components.empty()) {
        TComponent* last = m_components.back();
        m_components.pop_back();
        last->m_owner = nullptr;
        last->Free();
    }
}

void TComponent::Free()
{
    if (!(m_state & csDestroying)) {
        m_state |= csDestroying;
        // The hook is virtual, so it must run here: in ~TComponent the derived part is already
        // gone.
        BeforeDestruction();
    }
    // The owned components go while this object is still whole, so that handlers they
    // call on their owner run on a complete object.
    DestroyComponents();
    delete this;
}

void TComponent::SetLoading(bool loading)
{
    if (loading)
        m_state |= csLoading;
    else
        m_state &= ~csLoading;
}

void TComponent::SetParentComponent(TComponent* parent)
{
    if (parent != m_owner)
        throw EComponentError(QStringLiteral("%1 no puede ir dentro de %2").arg(Name(), parent ? parent->Name() : QString()));
}

bool TComponent::ReadProperty(const QString&, const QJsonValue&)
{
    return false;
}

void TComponent::bindFailed(const char* name, TComponent* found, const char* className) const
{
    // A null found means the name is missing; otherwise the component exists but the cast to the
    // member's class failed.
    if (!found)
        throw EDesignError(QStringLiteral("%1: falta el componente %2").arg(Name(), QString::fromLatin1(name)));
    throw EDesignError(QStringLiteral("%1: el componente %2 es %3, se esperaba %4")
                           .arg(Name(), QString::fromLatin1(name), QString::fromLatin1(found->metaObject()->className()),
                                QString::fromLatin1(className)));
}

void RegisterGlobalRoot(TComponent* root)
{
    auto& roots = globalRoots();
    if (std::find(roots.begin(), roots.end(), root) == roots.end())
        roots.push_back(root);
    // A root without a design file is registered here alone, so references that other
    // files made to it before it existed are resolved here, not only by the loader.
    ResolvePendingReferences(root);
}

void UnregisterGlobalRoot(TComponent* root)
{
    auto& roots = globalRoots();
    roots.erase(std::remove(roots.begin(), roots.end(), root), roots.end());
}

TComponent* FindGlobalComponent(const QString& name)
{
    // With two roots of one name, the first registered wins.
    for (TComponent* root : globalRoots())
        if (root->Name().compare(name, Qt::CaseInsensitive) == 0)
            return root;
    return nullptr;
}
