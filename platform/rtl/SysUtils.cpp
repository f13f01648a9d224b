#include "SysUtils.h"

#include <QLocale>

void Abort()
{
    throw EAbort();
}

int StrToInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt accepts surrounding blanks; a plain decimal integer is what is asked for.
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(text));
    return value;
}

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

TFormatSettings& FormatSettings()
{
    static TFormatSettings settings;
    return settings;
}

namespace {

const QLocale& spanish()
{
    static const QLocale locale(QLocale::Spanish, QLocale::Spain);
    return locale;
}

QString pad(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

QString FormatDateTime(const QString& format, const QDateTime& value, const TFormatSettings& settings)
{
    const QDate date = value.date();
    const QTime time = value.time();
    QString out;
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
