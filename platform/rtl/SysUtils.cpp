/*
 * Converts between text and integers, trims text, and turns dates and times into text or serial
 * numbers and back. The integer functions all rest on parseDecimal, which reports failure by its
 * result; StrToInt alone turns that into an exception. DateToStr and TimeToStr pass a picture from
 * the shared FormatSettings to FormatDateTime, so a change to those settings shows in the next
 * call. The two serial functions count days from the same epoch and must keep agreeing on it.
 */
#include "SysUtils.h"

#include <QLocale>

#include <cmath>
#include <limits>

// EAbort derives from Exception, so a handler that wants to stay silent must catch EAbort before
// Exception.
void Abort()
{
    throw EAbort();
}

namespace {

// Every character is looked at: QString::toInt stops at an embedded NUL and accepts
// surrounding blanks, neither of which a plain decimal integer has.
bool parseDecimal(const QString& text, qint64 low, qint64 high, qint64* value)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Refuses empty text and a lone sign.
    if (i == n)
        return false;
    // Accumulated as a negative number, whose range reaches one further than the positive.
    const qint64 limit = negative ? low : -high;
    qint64 result = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        const int digit = c - u'0';
        // Tests before multiplying, so result cannot overflow. Division truncates towards zero,
        // which is the exact bound for negative numbers. For 2147483648 as an int the limit is
        // -2147483647: at the last digit result is -214748364, below -214748363, so it is refused.
        // With a minus sign the limit is one lower, the bound becomes -214748364 and the number is
        // accepted.
        if (result < (limit + digit) / 10)
            return false;
        result = result * 10 - digit;
    }
    *value = negative ? result : -result;
    return true;
}

} // namespace

bool TryStrToInt64(const QString& text, qint64* value)
{
    return parseDecimal(text, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), value);
}

bool TryStrToInt(const QString& text, int* value)
{
    // Parsed into a wider variable with the int limits, so the later cast loses nothing and *value
    // changes only on success.
    qint64 parsed = 0;
    if (!parseDecimal(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &parsed))
        return false;
    *value = int(parsed);
    return true;
}

int StrToInt(const QString& text)
{
    int value = 0;
    if (!TryStrToInt(text, &value))
        throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(text));
    return value;
}

int StrToIntDef(const QString& text, int fallback)
{
    // A failed parse leaves value alone, so the fallback set here is what comes back.
    int value = fallback;
    TryStrToInt(text, &value);
    return value;
}

// The test is on the code, not on Unicode's idea of a space: a no-break space (160) stays.
QString TrimLeft(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).unicode() <= 32)
        ++i;
    return text.mid(i);
}

QString TrimRight(const QString& text)
{
    qsizetype n = text.size();
    while (n > 0 && text.at(n - 1).unicode() <= 32)
        --n;
    return text.left(n);
}

QString Trim(const QString& text)
{
    return TrimLeft(TrimRight(text));
}

// Hands out the one shared object by reference; nothing here locks it.
TFormatSettings& FormatSettings()
{
    static TFormatSettings settings;
    return settings;
}

namespace {

// Day and month names are Spanish whatever the computer's locale is.
const QLocale& spanish()
{
    static const QLocale locale(QLocale::Spanish, QLocale::Spain);
    return locale;
}

// The width is a minimum: 7 in width 2 gives 07, and a longer number is not cut.
QString pad(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

// Reads the picture from left to right, one run of equal letters at a time in either case; the
// run's length picks the form. With LongDateFormat, 5 March 2024 gives "martes, 5 de marzo de
// 2024".
QString FormatDateTime(const QString& format, const QDateTime& value, const TFormatSettings& settings)
{
    const QDate date = value.date();
    const QTime time = value.time();
    QString out;
    // Tells minutes from months: m or mm counts as minutes while the last field was an hour.
    // Separators and quoted text leave the flag alone, so the mm in hh:mm is still minutes.
    bool lastWasHour = false;
    qsizetype i = 0;
    const qsizetype n = format.size();
    auto runOf = [&](QChar c) {
        qsizetype j = i;
        while (j < n && format.at(j).toLower() == c)
            ++j;
        return j - i;
    };
    while (i < n) {
        const QChar c = format.at(i);
        const QChar lower = c.toLower();
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype end = format.indexOf(c, i + 1);
            // A quote that is never closed runs to the end of the format.
            const qsizetype stop = end < 0 ? n : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        if (c == QLatin1Char('/')) {
            out += settings.DateSeparator;
            ++i;
            continue;
        }
        if (c == QLatin1Char(':')) {
            out += settings.TimeSeparator;
            ++i;
            continue;
        }
        const qsizetype run = runOf(lower);
        if (lower == QLatin1Char('d')) {
            if (run == 1)
                out += QString::number(date.day());
            else if (run == 2)
                out += pad(date.day(), 2);
            else if (run == 3)
                out += spanish().dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else
                out += spanish().dayName(date.dayOfWeek(), QLocale::LongFormat);
            lastWasHour = false;
        } else if (lower == QLatin1Char('y')) {
            out += run <= 2 ? pad(date.year() % 100, 2) : pad(date.year(), 4);
            lastWasHour = false;
        } else if (lower == QLatin1Char('m')) {
            if (lastWasHour && run <= 2) {
                out += run == 1 ? QString::number(time.minute()) : pad(time.minute(), 2);
            } else if (run == 1) {
                out += QString::number(date.month());
            } else if (run == 2) {
                out += pad(date.month(), 2);
            } else if (run == 3) {
                out += spanish().monthName(date.month(), QLocale::ShortFormat);
            } else {
                out += spanish().monthName(date.month(), QLocale::LongFormat);
            }
            lastWasHour = false;
        } else if (lower == QLatin1Char('h')) {
            out += run == 1 ? QString::number(time.hour()) : pad(time.hour(), 2);
            lastWasHour = true;
        } else if (lower == QLatin1Char('n')) {
            out += run == 1 ? QString::number(time.minute()) : pad(time.minute(), 2);
            lastWasHour = false;
        } else if (lower == QLatin1Char('s')) {
            out += run == 1 ? QString::number(time.second()) : pad(time.second(), 2);
            lastWasHour = false;
        } else if (lower == QLatin1Char('z')) {
            out += run == 1 ? QString::number(time.msec()) : pad(time.msec(), 3);
        } else {
            // Blanks, punctuation and letters with no meaning here are copied as they stand.
            out += format.mid(i, run > 0 ? run : 1);
            i += run > 0 ? run : 1;
            continue;
        }
        i += run;
    }
    return out;
}

QString DateToStr(const QDate& value)
{
    return FormatDateTime(FormatSettings().ShortDateFormat, QDateTime(value, QTime(0, 0)));
}

QString TimeToStr(const QTime& value)
{
    return FormatDateTime(FormatSettings().LongTimeFormat, QDateTime(QDate(1899, 12, 30), value));
}

namespace {

const QDate serialEpoch(1899, 12, 30);
constexpr qint64 msecsPerDay = 86400000;

} // namespace

double DateTimeToSerial(const QDateTime& value)
{
    // The time is added even before the epoch: 29/12/1899 06:00 is -1 + 0.25 = -0.75, and
    // 01/01/1900 18:00 is 2.75.
    return double(serialEpoch.daysTo(value.date())) + value.time().msecsSinceStartOfDay() / double(msecsPerDay);
}

bool TrySerialToDateTime(double serial, QDateTime* value)
{
    static const double first = double(serialEpoch.daysTo(QDate(1, 1, 1)));
    static const double pastLast = double(serialEpoch.daysTo(QDate(9999, 12, 31))) + 1;
    // Comes before the rounding because llround needs a finite value whose result fits in 64 bits.
    if (!std::isfinite(serial) || serial < first || serial >= pastLast)
        return false;
    // Rounding first: splitting first would round 0.99999999 to 24:00 of day 0, which
    // wraps to 00:00 of the same day.
    const qint64 msecs = std::llround(serial * double(msecsPerDay));
    qint64 days = msecs / msecsPerDay;
    qint64 rest = msecs % msecsPerDay;
    // Division truncates towards zero, so a negative serial needs its day moved back. For -0.75
    // the day is 0 and the rest -64800000 ms; the step gives day -1 and 21600000 ms, 06:00.
    if (rest < 0) {
        --days;
        rest += msecsPerDay;
    }
    const QDate date = serialEpoch.addDays(days);
    // Rounding can carry a serial just under the upper bound into year 10000, which the first
    // check cannot see.
    if (!date.isValid() || date.year() > 9999)
        return false;
    *value = QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(rest)));
    return true;
}
