// Integer conversion, trimming and the process-wide date and time formats.
#include "SysUtils.h"

#include <QTest>
#include <limits>

// Checks integer conversion, trimming and date formatting from tables: a _data slot fills the
// rows, and Qt Test runs the slot of the same name once for each row. Conversion rows are split by
// outcome, and where input is refused the test also checks that the output variable still holds
// what it held before the call. Date serials are converted both ways, so rounding in one direction
// must be absorbed by the other. The last slot has no table: it changes the process-wide settings
// behind DateToStr and TimeToStr and restores them at the end.
class tst_SysUtils : public QObject {
    Q_OBJECT

private slots:
    void strToIntAccepts_data();
    void strToIntAccepts();
    void strToIntRefuses_data();
    void strToIntRefuses();
    void strToInt64_data();
    void strToInt64();
    void serialToDateTime_data();
    void serialToDateTime();
    void serialRefused_data();
    void serialRefused();
    void trim_data();
    void trim();
    void formatDateTime_data();
    void formatDateTime();
    void shortDateFormatChangesDateToStr();
};

void tst_SysUtils::strToIntAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("positive") << QStringLiteral("800") << 800;
    QTest::newRow("negative") << QStringLiteral("-3") << -3;
    QTest::newRow("zero") << QStringLiteral("0") << 0;
    QTest::newRow("largest int") << QStringLiteral("2147483647") << 2147483647;
    // The literal is a long long because 2147483648 does not fit an int. The minus applies to the
    // wider value, and the cast then lands exactly on the smallest int.
    QTest::newRow("smallest int") << QStringLiteral("-2147483648") << int(-2147483648LL);
    QTest::newRow("plus sign") << QStringLiteral("+7") << 7;
    QTest::newRow("leading zeros") << QStringLiteral("007") << 7;
}

void tst_SysUtils::strToIntAccepts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(text), value);
    int tried = 0;
    QVERIFY(TryStrToInt(text, &tried));
    QCOMPARE(tried, value);
    // No row has the value 99, so getting it back would mean that valid text was taken for
    // invalid.
    QCOMPARE(StrToIntDef(text, 99), value);
}

void tst_SysUtils::strToIntRefuses_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("leading blank") << QStringLiteral(" 800");
    QTest::newRow("trailing blank") << QStringLiteral("800 ");
    QTest::newRow("trailing tab") << QStringLiteral("800\t");
    QTest::newRow("letter inside") << QStringLiteral("8a");
    QTest::newRow("decimal") << QStringLiteral("12.5");
    QTest::newRow("beyond 32 bits") << QStringLiteral("99999999999");
    // This is 2 to the power 31, one more than an int holds. A conversion that wrapped would
    // return the smallest int instead of refusing.
    QTest::newRow("one past largest int") << QStringLiteral("2147483648");
    QTest::newRow("sign alone") << QStringLiteral("-");
    QTest::newRow("two signs") << QStringLiteral("--5");
    // QString::toInt stops reading at a NUL; every character counts here.
    QTest::newRow("text after an embedded NUL") << QString::fromUtf16(u"2\0x", 3);
    // The explicit length keeps the NUL in the string. Without it fromUtf16 would stop there and
    // the row would hold a plain "2", which is valid.
    QTest::newRow("NUL at the end") << QString::fromUtf16(u"2\0", 2);
    // The literal is in two pieces because "\02" in one piece would be read as a single octal
    // escape, the character with code 2.
    QTest::newRow("NUL at the start") << QString::fromUtf16(u"\0" "2", 2);
    // QChar::isDigit() is true for this digit and for the fullwidth one below, so a check built on
    // it would let both through.
    QTest::newRow("digit of another script") << QStringLiteral("1\u0663");
    QTest::newRow("fullwidth digit") << QStringLiteral("\uFF12");
}

void tst_SysUtils::strToIntRefuses()
{
    QFETCH(QString, text);
    try {
        StrToInt(text);
        // Reached only if StrToInt returns normally. QFAIL then records the failure and leaves the
        // slot.
        QFAIL("no EConvertError");
    } catch (const EConvertError& e) {
        QVERIFY2(e.Message().contains(QLatin1Char('\'') + text + QLatin1Char('\'')), qPrintable(e.Message()));
        // The length is passed because the refused text may contain a NUL, where a plain C string
        // read would end. For "2\0x" the bytes after the NUL are compared too.
        QCOMPARE(QString::fromUtf8(e.what(), e.Message().toUtf8().size()), e.Message());
    }
    // No row holds 42, so finding it after the call shows that a refusal leaves the output alone.
    int tried = 42;
    QVERIFY(!TryStrToInt(text, &tried));
    QCOMPARE(tried, 42);
    QCOMPARE(StrToIntDef(text, -1), -1);
}

void tst_SysUtils::strToInt64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("value");

    QTest::newRow("beyond 32 bits") << QStringLiteral("99999999999") << true << qint64(99999999999LL);
    QTest::newRow("largest") << QStringLiteral("9223372036854775807") << true << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << QStringLiteral("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
    // The value is compared for refused rows as well. 0 is what the variable holds before the
    // call, so a result clamped to the largest qint64 would show.
    QTest::newRow("one past largest") << QStringLiteral("9223372036854775808") << false << qint64(0);
    QTest::newRow("one past smallest") << QStringLiteral("-9223372036854775809") << false << qint64(0);
    QTest::newRow("text after an embedded NUL") << QString::fromUtf16(u"2\0x", 3) << false << qint64(0);
}

void tst_SysUtils::strToInt64()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, value);
    qint64 parsed = 0;
    QCOMPARE(TryStrToInt64(text, &parsed), ok);
    QCOMPARE(parsed, value);
}

void tst_SysUtils::serialToDateTime_data()
{
    QTest::addColumn<double>("serial");
    QTest::addColumn<QDateTime>("value");

    // A serial counts days, so one millisecond is 1/86400000 and halfMs is about 5.8e-9.
    const double halfMs = 0.5 / 86400000;
    QTest::newRow("day 0") << 0.0 << QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    QTest::newRow("noon of day 1") << 1.5 << QDateTime(QDate(1899, 12, 31), QTime(12, 0));
    QTest::newRow("a day before day 0") << -1.0 << QDateTime(QDate(1899, 12, 29), QTime(0, 0));
    QTest::newRow("a recent date and time") << 45000.25 << QDateTime(QDate(2023, 3, 15), QTime(6, 0));
    // Within half a millisecond of midnight the serial is midnight of the next day, not
    // 24:00 wrapped to the start of the same one.
    QTest::newRow("0.8 of half a ms before midnight")
        << 1.0 - 0.8 * halfMs << QDateTime(QDate(1899, 12, 31), QTime(0, 0));
    QTest::newRow("0.8 of half a ms before a recent midnight")
        << 45001.0 - 0.8 * halfMs << QDateTime(QDate(2023, 3, 16), QTime(0, 0));
    // 2.4 halves are 1.2 ms, which puts the time at 86399998.8 ms into day 0. The nearest whole
    // millisecond is 86399999, or 23:59:59.999.
    QTest::newRow("1.2 of half a ms before midnight is the last millisecond")
        << 1.0 - 2.4 * halfMs << QDateTime(QDate(1899, 12, 30), QTime(23, 59, 59, 999));
    // The lowest serial accepted: serialRefused has the day before it, -693594.
    QTest::newRow("first day of year 1") << -693593.0 << QDateTime(QDate(1, 1, 1), QTime(0, 0));
    QTest::newRow("last millisecond of year 9999")
        << 2958465.0 + 86399999.0 / 86400000 << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
}

void tst_SysUtils::serialToDateTime()
{
    QFETCH(double, serial);
    QFETCH(QDateTime, value);
    QDateTime converted;
    QVERIFY(TrySerialToDateTime(serial, &converted));
    QCOMPARE(converted, value);
    // Starts from the value, not the serial, because a serial may lie between two milliseconds.
    // DateTimeToSerial gives an inexact double, and rounding on the way back has to recover the
    // same millisecond.
    QVERIFY(TrySerialToDateTime(DateTimeToSerial(value), &converted));
    QCOMPARE(converted, value);
}

void tst_SysUtils::serialRefused_data()
{
    QTest::addColumn<double>("serial");

    QTest::newRow("not a number") << qQNaN();
    QTest::newRow("infinity") << qInf();
    // Finite, so a test for NaN and infinity does not catch it. Converting such a double to an
    // integer before checking its range is undefined behaviour in C++.
    QTest::newRow("huge") << 1e300;
    QTest::newRow("hugely negative") << -1e300;
    QTest::newRow("before year 1") << -693594.0;
    // The serial itself is still below 2958466, but 0.2 ms before midnight rounds up to the first
    // day of year 10000. The upper limit has to hold for the rounded time.
    QTest::newRow("rounds up to year 10000") << 2958466.0 - 0.2 / 86400000;
}

void tst_SysUtils::serialRefused()
{
    QFETCH(double, serial);
    const QDateTime untouched(QDate(2000, 1, 1), QTime(1, 2));
    QDateTime converted = untouched;
    QVERIFY(!TrySerialToDateTime(serial, &converted));
    QCOMPARE(converted, untouched);
}

void tst_SysUtils::trim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");

    QTest::newRow("nothing to trim") << QStringLiteral("abc") << QStringLiteral("abc") << QStringLiteral("abc")
                                     << QStringLiteral("abc");
    QTest::newRow("blanks both ends, inner kept")
        << QStringLiteral("  a b  ") << QStringLiteral("a b") << QStringLiteral("a b  ") << QStringLiteral("  a b");
    // Every code up to 32 counts, not only what isSpace() knows.
    QTest::newRow("control characters") << QStringLiteral("\x01\t\r\nx\x1f\x7f\x01") << QStringLiteral("x\x1f\x7f")
                                        << QStringLiteral("x\x1f\x7f\x01") << QStringLiteral("\x01\t\r\nx\x1f\x7f");
    // Code 160 lies above 32 and stays, although QString::trimmed() would remove it.
    QTest::newRow("no-break space is text") << QStringLiteral("\u00a0x\u00a0") << QStringLiteral("\u00a0x\u00a0")
                                            << QStringLiteral("\u00a0x\u00a0") << QStringLiteral("\u00a0x\u00a0");
    // A null and an empty QString compare equal, so the row accepts either one.
    QTest::newRow("only blanks") << QStringLiteral(" \t ") << QString() << QString() << QString();
    QTest::newRow("embedded null at the end") << QString::fromUtf16(u"a\0", 2) << QStringLiteral("a")
                                              << QString::fromUtf16(u"a\0", 2) << QStringLiteral("a");
}

void tst_SysUtils::trim()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QCOMPARE(Trim(text), trimmed);
    QCOMPARE(TrimLeft(text), left);
    QCOMPARE(TrimRight(text), right);
}

void tst_SysUtils::formatDateTime_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    // 2024-03-05 07:08:09.004: every field differs, so a swapped field shows.
    QTest::newRow("padded date") << QStringLiteral("dd/MM/yyyy") << QStringLiteral("05/03/2024");
    QTest::newRow("m after h is minutes") << QStringLiteral("hh:mm:ss") << QStringLiteral("07:08:09");
    QTest::newRow("unpadded date, two-digit year") << QStringLiteral("d/m/yy") << QStringLiteral("5/3/24");
    QTest::newRow("unpadded time") << QStringLiteral("h:m:s") << QStringLiteral("7:8:9");
    QTest::newRow("n is minutes") << QStringLiteral("hh:nn") << QStringLiteral("07:08");
    // The h comes earlier, but dd stands between it and mm, so mm is March (03) and not the
    // minutes (08).
    QTest::newRow("m after a date field is month") << QStringLiteral("hh dd mm") << QStringLiteral("07 05 03");
    QTest::newRow("milliseconds") << QStringLiteral("ss.zzz") << QStringLiteral("09.004");
    QTest::newRow("double-quoted literal") << QStringLiteral("\"Día\" d") << QStringLiteral("Día 5");
    QTest::newRow("single-quoted literal keeps picture letters")
        << QStringLiteral("'dd/mm' yyyy") << QStringLiteral("dd/mm 2024");
    // The word "de" is quoted because its d would otherwise be read as a day field. 2024-03-05 is
    // a Tuesday, hence martes.
    QTest::newRow("month and day names") << QStringLiteral("dddd, d' de 'mmmm' de 'yyyy")
                                         << QStringLiteral("martes, 5 de marzo de 2024");
}

void tst_SysUtils::formatDateTime()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    const QDateTime value(QDate(2024, 3, 5), QTime(7, 8, 9, 4));
    // Passes settings of its own instead of relying on the process-wide ones, which
    // shortDateFormatChangesDateToStr changes.
    QCOMPARE(FormatDateTime(format, value, TFormatSettings()), expected);
}

void tst_SysUtils::shortDateFormatChangesDateToStr()
{
    // A reference to the shared settings, so the assignments below reach DateToStr and TimeToStr
    // at once. The next line takes a copy to restore from.
    TFormatSettings& settings = FormatSettings();
    const TFormatSettings saved = settings;
    const QDate date(2024, 12, 31);

    QCOMPARE(DateToStr(date), QStringLiteral("31/12/2024"));
    settings.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
    settings.DateSeparator = QLatin1Char('-');
    // The slash in the format stands for DateSeparator, so yyyy/mm/dd with a separator of '-'
    // gives 2024-12-31.
    QCOMPARE(DateToStr(date), QStringLiteral("2024-12-31"));
    settings.LongTimeFormat = QStringLiteral("h:nn");
    QCOMPARE(TimeToStr(QTime(9, 5)), QStringLiteral("9:05"));

    settings = saved;
    QCOMPARE(DateToStr(date), QStringLiteral("31/12/2024"));
}

// Creates a QCoreApplication only, so these tests run without a display.
QTEST_GUILESS_MAIN(tst_SysUtils)
#include "tst_rtl_sysutils.moc"
