#pragma once
// Slows down guessing without locking the person out. Two counts are kept: one for a user
// at one address, one for an address whatever user it names. After a refused login the
// same user from the same address waits before the next attempt is even checked, twice
// as long after each further refusal, up to a bound; an address may be refused a few
// times (the allowance) before all its attempts wait the same way, so one address trying
// many users is slowed as a whole. Wrong passwords from one address never delay the same
// user at another: the person at their own desk is never refused because someone
// elsewhere guessed wrong. Nothing locks anyone out for good: a user's count at an
// address ends with an accepted login there, an address's when it has been quiet a while.
//
// Attempts sent at the same moment cannot slip past the count: a user at an address has
// one attempt checked at a time, an address as many as its allowance, and the others wait
// their turn; each is decided when its turn comes, on the counts as they stand then.
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

class TLoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct TSettings {
        std::chrono::milliseconds FirstWait{1000};
        std::chrono::milliseconds MaxWait{60000};
        std::chrono::milliseconds ForgetAfter{15 * 60 * 1000};   // quiet time that clears a count
        int AddressAllowance = 10;   // refusals, and attempts checked at once, of one address
    };

    explicit TLoginThrottle(TSettings settings, std::function<Clock::time_point()> now = &Clock::now);
    // New settings (a reload): the counts stay, and each next decision reads them.
    void SetSettings(TSettings settings);
    TSettings Settings() const;

    struct TDecision {
        bool Allowed = false;
        std::chrono::milliseconds Wait{0};   // refused: how long the back-off still lasts
        bool Busy = false;                   // refused: too many attempts are waiting their turn
    };
    // Decides whether an attempt of user (its code, as given) from address may be checked,
    // and records it in the same step. decide is called once: at once, or when its turn
    // comes (from the thread that ends the attempt before it); an attempt whose wanted()
    // is false by then is dropped undecided. An allowed attempt must be ended with exactly
    // one of Refused, Accepted or Abandoned.
    void Begin(const QString& user, const QString& address, std::function<bool()> wanted, std::function<void(TDecision)> decide);
    // The attempt was checked and refused; returns the wait it imposes on the next one.
    std::chrono::milliseconds Refused(const QString& user, const QString& address);
    // The attempt was checked and accepted.
    void Accepted(const QString& user, const QString& address);
    // The attempt ended before its password was checked (the database could not be
    // reached): it counts for nothing.
    void Abandoned(const QString& user, const QString& address);

    // The wait after failures refusals in a row (0 for none), doubling from the first wait
    // up to the bound.
    static std::chrono::milliseconds WaitAfter(const TSettings& settings, int failures);
    // Also for the back-off the instances share: a user key is the user code (as given,
    // upper case) and the address.
    static QString UserKey(const QString& user, const QString& address) { return userKey(user, address); }

private:
    struct TEntry {
        int Failures = 0;
        int Checking = 0;          // attempts being checked now
        Clock::time_point Until;   // no attempt is checked before
        Clock::time_point Last;    // the last attempt
    };
    struct TWaiting {
        QString UserKey;
        QString Address;
        std::function<bool()> Wanted;
        std::function<void(TDecision)> Decide;
    };
    using TReady = std::vector<std::pair<std::function<void(TDecision)>, TDecision>>;

    std::chrono::milliseconds waitAfter(int failures) const;
    void forgetQuiet(Clock::time_point now);
    // Decides the waiting attempts whose turn has come; the caller calls their decide
    // outside the lock.
    TReady takeTurns(Clock::time_point now);
    void end(const QString& user, const QString& address, bool refused, bool accepted);
    static QString userKey(const QString& user, const QString& address);
    static void run(TReady& ready);

    TSettings m_settings;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_lock;
    std::map<QString, TEntry> m_users;       // by user and address
    std::map<QString, TEntry> m_addresses;
    std::deque<TWaiting> m_waiting;
    Clock::time_point m_lastSweep;
};
