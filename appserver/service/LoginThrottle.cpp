/*
 * Slows repeated login failures, counting them per user and address together and per address
 * alone. Begin queues an attempt and takeTurns decides which queued ones may be checked now, must
 * wait, or stay queued behind a check under way. An attempt that was allowed holds a turn until
 * Refused, Accepted or Abandoned gives it back through end, which then looks at the queue again.
 * No timer moves the queue, so a turn never given back can hold up those behind it. One lock
 * guards the tables, the queue and the settings.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace {

// Past this many entries a table drops its oldest quiet ones first: guesses from a great
// many addresses must not fill the memory.
constexpr std::size_t kMaxEntries = 100000;
// Attempts waiting for their turn, all addresses together.
constexpr std::size_t kMaxWaiting = 1000;

} // namespace

TLoginThrottle::TLoginThrottle(TSettings settings, std::function<Clock::time_point()> now)
    : m_settings(settings)
    , m_now(std::move(now))
{
}

// Waits already set keep their end; the new values count from the next failure or turn.
void TLoginThrottle::SetSettings(TSettings settings)
{
    std::lock_guard guard(m_lock);
    m_settings = settings;
}

TLoginThrottle::TSettings TLoginThrottle::Settings() const
{
    std::lock_guard guard(m_lock);
    return m_settings;
}

// Case and outer spaces are dropped, so " ana" and "ANA" share one count.
QString TLoginThrottle::userKey(const QString& user, const QString& address)
{
    return user.trimmed().toUpper() + QChar(0x1f) + address;
}

std::chrono::milliseconds TLoginThrottle::WaitAfter(const TSettings& settings, int failures)
{
    if (failures <= 0 || settings.FirstWait.count() <= 0)
        return std::chrono::milliseconds(0);
    auto wait = settings.FirstWait;
    // Doubles per failure: with a first wait of 1 s and a maximum of 5 s, three failures give 4 s
    // and four give 5 s. Stopping at the maximum also keeps a large count from overflowing.
    for (int i = 1; i < failures && wait < settings.MaxWait; ++i)
        wait *= 2;
    return std::min(wait, settings.MaxWait);
}

std::chrono::milliseconds TLoginThrottle::waitAfter(int failures) const
{
    return WaitAfter(m_settings, failures);
}

void TLoginThrottle::forgetQuiet(Clock::time_point now)
{
    const bool full = m_users.size() > kMaxEntries || m_addresses.size() > kMaxEntries;
    if (!full && now - m_lastSweep < std::chrono::seconds(10))
        return;
    m_lastSweep = now;
    for (auto* table : {&m_users, &m_addresses}) {
        for (auto it = table->begin(); it != table->end();) {
            const TEntry& e = it->second;
            const bool quiet = e.Checking == 0 && now >= e.Until && now - e.Last > m_settings.ForgetAfter;
            it = quiet ? table->erase(it) : std::next(it);
        }
        // Still too many: those whose wait is over go, oldest first.
        if (table->size() > kMaxEntries) {
            // Entries being checked or still made to wait are kept, even if the table stays over
            // its limit.
            std::vector<std::pair<Clock::time_point, QString>> idle;
            for (const auto& [key, e] : *table)
                if (e.Checking == 0 && now >= e.Until)
                    idle.emplace_back(e.Last, key);
            std::sort(idle.begin(), idle.end());
            for (std::size_t i = 0; i < idle.size() && table->size() > kMaxEntries; ++i)
                table->erase(idle[i].second);
        }
    }
}

TLoginThrottle::TReady TLoginThrottle::takeTurns(Clock::time_point now)
{
    TReady ready;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // Wanted runs under the lock, so it must not call back into this class. An attempt no
        // longer wanted goes without a decision.
        if (!it->Wanted()) {
            it = m_waiting.erase(it);
            continue;
        }
        TEntry& pair = m_users[it->UserKey];
        TEntry& place = m_addresses[it->Address];
        // Tested before the wait, so an attempt queued behind a check is judged by that check's
        // outcome.
        if (pair.Checking > 0 || place.Checking >= m_settings.AddressAllowance) {
            ++it;   // waits for its turn
            continue;
        }
        const Clock::time_point until = std::max(pair.Until, place.Until);
        TDecision decision;
        if (now < until) {
            // Rounded up, so a remainder under a millisecond is not told as zero.
            decision.Wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        } else {
            decision.Allowed = true;
            for (TEntry* entry : {&pair, &place}) {
                ++entry->Checking;
                entry->Last = now;
            }
        }
        ready.emplace_back(std::move(it->Decide), decision);
        it = m_waiting.erase(it);
    }
    return ready;
}

// Called once the lock is released, because a decision may call back into this class.
void TLoginThrottle::run(TReady& ready)
{
    for (auto& [decide, decision] : ready)
        decide(decision);
}

void TLoginThrottle::Begin(const QString& user, const QString& address, std::function<bool()> wanted,
                           std::function<void(TDecision)> decide)
{
    TReady ready;
    {
        std::lock_guard guard(m_lock);
        const Clock::time_point now = m_now();
        forgetQuiet(now);
        if (m_waiting.size() >= kMaxWaiting) {
            TDecision busy;
            busy.Busy = true;
            ready.emplace_back(std::move(decide), busy);
        } else {
            m_waiting.push_back({userKey(user, address), address, std::move(wanted), std::move(decide)});
            ready = takeTurns(now);
        }
    }
    run(ready);
}

void TLoginThrottle::end(const QString& user, const QString& address, bool refused, bool accepted)
{
    TReady ready;
    {
        std::lock_guard guard(m_lock);
        const Clock::time_point now = m_now();
        const QString key = userKey(user, address);
        TEntry& pair = m_users[key];
        TEntry& place = m_addresses[address];
        for (TEntry* entry : {&pair, &place})
            entry->Checking = std::max(0, entry->Checking - 1);
        if (refused) {
            for (TEntry* entry : {&pair, &place}) {
                ++entry->Failures;
                entry->Last = now;
            }
            pair.Until = now + waitAfter(pair.Failures);
            // With an allowance of 3, the address's second failure gives no wait and its third
            // gives the first wait.
            place.Until = now + waitAfter(place.Failures - m_settings.AddressAllowance + 1);
        }
        // Only the pair is forgotten; the address keeps its failures.
        if (accepted)
            m_users.erase(key);
        ready = takeTurns(now);
    }
    run(ready);
}

std::chrono::milliseconds TLoginThrottle::Refused(const QString& user, const QString& address)
{
    end(user, address, true, false);
    std::lock_guard guard(m_lock);
    const Clock::time_point now = m_now();
    const Clock::time_point until = std::max(m_users[userKey(user, address)].Until, m_addresses[address].Until);
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(until - now));
}

void TLoginThrottle::Accepted(const QString& user, const QString& address)
{
    end(user, address, false, true);
}

void TLoginThrottle::Abandoned(const QString& user, const QString& address)
{
    end(user, address, false, false);
}
