#pragma once
// Whether the service's database answers, asked every few seconds on a thread of its own
// over a connection of its own: on PostgreSQL one kept open and asked SELECT 1 (opened
// again when that fails), on SQLite the file opened read-only and its schema read. A
// connection or a question may take a few seconds; one still unanswered after that counts
// as a database that does not answer, so that a server that stopped in its tracks is told
// as down while the question waits.
#include "AppServer.h"

#include <QString>

#include <chrono>
#include <memory>

class TDatabaseWatch {
public:
    static constexpr std::chrono::milliseconds kEvery{2000};
    static constexpr std::chrono::seconds kLimit{5};   // for a connection, and for an answer

    // Starts asking, and returns once the first answer came (or the limit passed). The
    // logins are the service's, from the environment as the sessions read them.
    explicit TDatabaseWatch(const TServerLogin& database);
    ~TDatabaseWatch();
    TDatabaseWatch(const TDatabaseWatch&) = delete;
    TDatabaseWatch& operator=(const TDatabaseWatch&) = delete;

    // Whether the last answer came and was right, and no question waits past the limit;
    // why not in reason (the driver's first line, or the wait).
    bool Answers(QString* reason = nullptr) const;

private:
    struct TState;
    std::shared_ptr<TState> m_state;
};
