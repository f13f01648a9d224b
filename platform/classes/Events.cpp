/*
 * Keeps two process-wide tables, one of events and one of handlers, keyed by meta-object and name,
 * so that a name can be turned into code. While its registrar runs, a TRegistration points
 * currentUndo at its own list, and an entry registered meanwhile adds its removal there; the
 * destructor runs that list backwards.
 */
#include "Events.h"

#include <map>

namespace {

template <class Entry> using Table = std::map<std::pair<const QMetaObject*, QString>, Entry>;

// The tables are never destroyed: libraries unload in any order at exit, and each
// registration takes its own entries out as its library goes.
Table<TEventEntry>& events()
{
    static auto* table = new Table<TEventEntry>;
    return *table;
}

Table<THandlerEntry>& handlers()
{
    static auto* table = new Table<THandlerEntry>;
    return *table;
}

std::vector<std::function<void()>>* currentUndo = nullptr;

template <class Entry> const Entry* lookup(const Table<Entry>& table, const QMetaObject* cls, const QString& name)
{
    for (; cls; cls = cls->superClass()) {
        auto it = table.find({cls, name});
        if (it != table.end())
            return &it->second;
    }
    return nullptr;
}

} // namespace

TRegistration::TRegistration(const std::function<void()>& registrar)
{
    // The previous list is put back afterwards, so a registration started inside another leaves
    // the outer one recording into its own list.
    auto* previous = currentUndo;
    currentUndo = &m_undo;
    try {
        registrar();
    } catch (...) {
        currentUndo = previous;
        throw;
    }
    currentUndo = previous;
}

TRegistration::~TRegistration()
{
    for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it)
        (*it)();
}

void AddRegistrationUndo(std::function<void()> undo)
{
    // Outside a TRegistration nothing is recorded, and the entry stays in its table.
    if (currentUndo)
        currentUndo->push_back(std::move(undo));
}

void RegisterEventEntry(const QMetaObject* cls, const QString& name, TEventEntry entry)
{
    events().insert_or_assign({cls, name}, std::move(entry));
    AddRegistrationUndo([cls, name] { events().erase({cls, name}); });
}

void RegisterHandlerEntry(const QMetaObject* cls, const QString& name, THandlerEntry entry)
{
    handlers().insert_or_assign({cls, name}, std::move(entry));
    AddRegistrationUndo([cls, name] { handlers().erase({cls, name}); });
}

// The result points into a std::map, so adding other entries does not move it; it lasts until its
// own entry is erased.
const TEventEntry* FindEventEntry(const QMetaObject* cls, const QString& name)
{
    return lookup(events(), cls, name);
}

const THandlerEntry* FindHandlerEntry(const QMetaObject* cls, const QString& name)
{
    return lookup(handlers(), cls, name);
}
