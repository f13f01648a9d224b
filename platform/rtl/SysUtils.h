#pragma once
// Errors, text helpers and the process-wide format settings.
#include "rtl_export.h"

#include <QDateTime>
#include <QString>
#include <exception>

// An error carrying a message for the user. The framework shows the message and the
// action that raised it ends.
class RTL_EXPORT Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& Message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Ends the current action without any message.
class RTL_EXPORT EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operación cancelada")) {}
};

// A text that cannot be converted to the type asked for.
class RTL_EXPORT EConvertError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] RTL_EXPORT void Abort();

// Decimal text to a 32-bit integer; anything else raises EConvertError naming the text.
// The text is an optional sign and ASCII digits, nothing else: no blanks and no character
// after them (an embedded NUL included).
RTL_EXPORT int StrToInt(const QString& text);
// The same test without raising: false, and *value untouched, for any text StrToInt refuses.
RTL_EXPORT bool TryStrToInt(const QString& text, int* value);
RTL_EXPORT bool TryStrToInt64(const QString& text, qint64* value);
// The integer of the text, or fallback for any text StrToInt refuses.
RTL_EXPORT int StrToIntDef(const QString& text, int fallback);

// Removes every character of code 32 or less from both ends (blanks and control characters).
RTL_EXPORT QString Trim(const QString& text);
RTL_EXPORT QString TrimLeft(const QString& text);
RTL_EXPORT QString TrimRight(const QString& text);

// The process-wide format settings, read and changed at run time by whoever needs them.
// Formats use the classic picture letters: d, m, y for dates; h, n (or m after h), s for
// times; "/" and ":" stand for the separators; text in quotes is copied.
struct TFormatSettings {
    QString ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, d' de 'mmmm' de 'yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:mm");
    QString LongTimeFormat = QStringLiteral("hh:mm:ss");
    QChar DateSeparator = QLatin1Char('/');
    QChar TimeSeparator = QLatin1Char(':');
    QChar DecimalSeparator = QLatin1Char(',');
    QChar ThousandSeparator = QLatin1Char('.');
};

RTL_EXPORT TFormatSettings& FormatSettings();

RTL_EXPORT QString FormatDateTime(const QString& format, const QDateTime& value,
                                  const TFormatSettings& settings = FormatSettings());
RTL_EXPORT QString DateToStr(const QDate& value);

// The classic date serial numbers: days since 30/12/1899 (day 0), with the time of day as
// the fraction. A serial is rounded to the millisecond before it is split into day and
// time, so a value just short of midnight is the next day at 00:00:00.000.
RTL_EXPORT double DateTimeToSerial(const QDateTime& value);
// False, and *value untouched, for a serial that is not a number or lies outside the
// years 1 to 9999.
RTL_EXPORT bool TrySerialToDateTime(double serial, QDateTime* value);
RTL_EXPORT QString TimeToStr(const QTime& value);
