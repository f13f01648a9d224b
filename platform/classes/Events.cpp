#include "Events.h"

#include <QHash>
#include <map>

namespace {

template <class Entry> using Table = std::map<std::pair<const QMetaObject*, QString>, Entry>;

Table<TEventEntry>& events()
{
    static Table<TEventEntry> table;
    return table;
}

Table<THandlerEntry>& handlers()
{
    static Table<THandlerEntry> table;
    return table;
}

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

void RegisterEventEntry(const QMetaObject* cls, const QString& name, TEventEntry entry)
{
    events().insert_or_assign({cls, name}, std::move(entry));
}

void RegisterHandlerEntry(const QMetaObject* cls, const QString& name, THandlerEntry entry)
{
    handlers().insert_or_assign({cls, name}, std::move(entry));
}

const TEventEntry* FindEventEntry(const QMetaObject* cls, const QString& name)
{
    return lookup(events(), cls, name);
}

const THandlerEntry* FindHandlerEntry(const QMetaObject* cls, const QString& name)
{
    return lookup(handlers(), cls, name);
}
