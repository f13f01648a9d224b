#pragma once
// Slows down guessing: after a refused login, the same user and the same address must
// wait before the next attempt is even checked, twice as long after each further
// refusal, up to a bound. Nothing locks anyone out for good: a user's count ends with
// their next accepted login, an address's when it has been quiet for a while.
#include <QString>

#include <chrono>
#include <map>
#include <mutex>

class TLoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct TSettings {
        std::chrono::milliseconds FirstWait{1000};
        std::chrono::milliseconds MaxWait{60000};
        std::chrono::milliseconds ForgetAfter{15 * 60 * 1000};   // quiet time that clears an address
    };

    explicit TLoginThrottle(TSettings settings);

    // How long the user (its code, as given) or the address must still wait; zero when
    // an attempt may be checked now.
    std::chrono::milliseconds Wait(const QString& user, const QString& address);
    // Records a refusal; returns the wait it imposes.
    std::chrono::milliseconds Refused(const QString& user, const QString& address);
    void Accepted(const QString& user);

private:
    struct TEntry {
        int Failures = 0;
        Clock::time_point Until;
        Clock::time_point Last;
    };
    std::chrono::milliseconds waitAfter(int failures) const;
    void forgetQuiet(Clock::time_point now);
    static QString userKey(const QString& user);

    TSettings m_settings;
    std::mutex m_lock;
    std::map<QString, TEntry> m_users;
    std::map<QString, TEntry> m_addresses;
};
