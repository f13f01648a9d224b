#pragma once
// The database connections a process shares between its server objects. A Qt SQL
// connection belongs to the thread that opened it, so the pool is a database (a writer, a
// reader and the credential connection) per thread that asks, opened on that thread's
// first request and kept for the next; a process that serves its sessions from a bounded
// set of worker threads holds that many connections of each kind, whatever the number of
// sessions, and a session between calls holds none. Server objects created while a pool
// is installed (Install) take their database from it on every call instead of opening
// their own.
#include "appserver_export.h"

#include "ServerDatabase.h"

#include <memory>
#include <mutex>

class APPSERVER_EXPORT TDatabasePool {
public:
    explicit TDatabasePool(TDbSettings settings);
    ~TDatabasePool();
    TDatabasePool(const TDatabasePool&) = delete;
    TDatabasePool& operator=(const TDatabasePool&) = delete;

    const TDbSettings& Settings() const { return m_settings; }
    // The calling thread's database, opened now when it has none (EServerError when the
    // database cannot be reached; the next call tries again).
    TServerDatabase& Local();
    // Closes the calling thread's database, if it has one: a worker does it before it ends.
    void ReleaseLocal();
    // How many threads hold a database now.
    int OpenCount() const;

    // The pool server objects created from now on use; nullptr: each opens its own.
    static void Install(std::shared_ptr<TDatabasePool> pool);
    static std::shared_ptr<TDatabasePool> Installed();

private:
    TDbSettings m_settings;
    mutable std::mutex m_lock;
    int m_open = 0;
};
