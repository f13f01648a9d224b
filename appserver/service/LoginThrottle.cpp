/*
 * Counts refused logins in two tables, by user and by address, and turns each count into a wait.
 * Wait is asked before an attempt is checked; Refused or Accepted then records the outcome. One
 * lock guards both tables.
 */
#include "LoginThrottle.h"

#include <algorithm>

TLoginThrottle::TLoginThrottle(TSettings settings)
    : m_settings(settings)
{
}

QString TLoginThrottle::userKey(const QString& user)
{
    return user.trimmed().toUpper();
}

// With the default settings the waits are 1, 2, 4, 8, 16, 32 and then 60 seconds, the seventh
// being 64 cut to MaxWait. The loop stops at the bound, so a large count cannot overflow the wait.
std::chrono::milliseconds TLoginThrottle::waitAfter(int failures) const
{
    auto wait = m_settings.FirstWait;
    for (int i = 1; i < failures && wait < m_settings.MaxWait; ++i)
        wait *= 2;
    return std::min(wait, m_settings.MaxWait);
}

// Needs m_lock held. An entry whose wait still runs stays, even when ForgetAfter is the shorter of
// the two.
void TLoginThrottle::forgetQuiet(Clock::time_point now)
{
    for (auto* table : {&m_users, &m_addresses}) {
        for (auto it = table->begin(); it != table->end();) {
            if (now >= it->second.Until && now - it->second.Last > m_settings.ForgetAfter)
                it = table->erase(it);
            else
                ++it;
        }
    }
}

std::chrono::milliseconds TLoginThrottle::Wait(const QString& user, const QString& address)
{
    std::lock_guard guard(m_lock);
    const Clock::time_point now = Clock::now();
    forgetQuiet(now);
    Clock::time_point until = now;
    if (auto it = m_users.find(userKey(user)); it != m_users.end())
        until = std::max(until, it->second.Until);
    if (auto it = m_addresses.find(address); it != m_addresses.end())
        until = std::max(until, it->second.Until);
    // Rounded up, so that the last fraction of a millisecond does not read as zero.
    return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

std::chrono::milliseconds TLoginThrottle::Refused(const QString& user, const QString& address)
{
    std::lock_guard guard(m_lock);
    const Clock::time_point now = Clock::now();
    std::chrono::milliseconds longest{0};
    for (TEntry* entry : {&m_users[userKey(user)], &m_addresses[address]}) {
        ++entry->Failures;
        entry->Last = now;
        const auto wait = waitAfter(entry->Failures);
        entry->Until = now + wait;
        longest = std::max(longest, wait);
    }
    return longest;
}

void TLoginThrottle::Accepted(const QString& user)
{
    std::lock_guard guard(m_lock);
    // The address keeps its count: one good login does not clear the refusals of other users
    // there.
    m_users.erase(userKey(user));
}
