/*
 * Gives each thread its own database from a thread-local map keyed by the pool's address, so
 * lookups take no lock; the mutexes guard only the open count and the installed pool.
 */
#include "DatabasePool.h"

#include <map>

namespace {

// Each thread's databases, by the pool they belong to.
thread_local std::map<const TDatabasePool*, std::unique_ptr<TServerDatabase>> threadDatabases;

std::mutex installedLock;
std::shared_ptr<TDatabasePool> installedPool;

} // namespace

TDatabasePool::TDatabasePool(TDbSettings settings)
    : m_settings(std::move(settings))
{
}

TDatabasePool::~TDatabasePool() = default;

TServerDatabase& TDatabasePool::Local()
{
    auto found = threadDatabases.find(this);
    if (found != threadDatabases.end())
        return *found->second;
    // If opening throws, neither the map nor the count has changed.
    auto database = std::make_unique<TServerDatabase>(m_settings);
    // The map owns the object after the move, so ReleaseLocal ends this reference.
    TServerDatabase& opened = *database;
    threadDatabases.emplace(this, std::move(database));
    std::lock_guard guard(m_lock);
    ++m_open;
    return opened;
}

void TDatabasePool::ReleaseLocal()
{
    // Nothing erased means nothing was counted, so a repeated call leaves the count alone.
    if (threadDatabases.erase(this) == 0)
        return;
    std::lock_guard guard(m_lock);
    --m_open;
}

int TDatabasePool::OpenCount() const
{
    std::lock_guard guard(m_lock);
    return m_open;
}

void TDatabasePool::Install(std::shared_ptr<TDatabasePool> pool)
{
    std::lock_guard guard(installedLock);
    installedPool = std::move(pool);
}

std::shared_ptr<TDatabasePool> TDatabasePool::Installed()
{
    std::lock_guard guard(installedLock);
    // The returned copy keeps the pool alive after Install replaces it.
    return installedPool;
}
