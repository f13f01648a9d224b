// Integer conversion, trimming and the process-wide date and time formats.
#include "SysUtils.h"

#include <QTest>

class tst_SysUtils : public QObject {
    Q_OBJECT

private slots:
    void strToIntAccepts_data();
    void strToIntAccepts();
    void strToIntRefuses_data();
    void strToIntRefuses();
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
    QTest::newRow("smallest int") << QStringLiteral("-2147483648") << int(-2147483648LL);
}

void tst_SysUtils::strToIntAccepts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(text), value);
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
    QTest::newRow("one past largest int") << QStringLiteral("2147483648");
    QTest::newRow("sign alone") << QStringLiteral("-");
}

void tst_SysUtils::strToIntRefuses()
{
    QFETCH(QString, text);
    try {
        StrToInt(text);
        QFAIL("no EConvertError");
    } catch (const EConvertError& e) {
        QVERIFY2(e.Message().contains(QLatin1Char('\'') + text + QLatin1Char('\'')), qPrintable(e.Message()));
        QCOMPARE(QString::fromUtf8(e.what()), e.Message());
    }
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
    QTest::newRow("no-break space is text") << QStringLiteral("\u00a0x\u00a0") << QStringLiteral("\u00a0x\u00a0")
                                            << QStringLiteral("\u00a0x\u00a0") << QStringLiteral("\u00a0x\u00a0");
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
    QTest::newRow("m after a date field is month") << QStringLiteral("hh dd mm") << QStringLiteral("07 05 03");
    QTest::newRow("milliseconds") << QStringLiteral("ss.zzz") << QStringLiteral("09.004");
    QTest::newRow("double-quoted literal") << QStringLiteral("\"Día\" d") << QStringLiteral("Día 5");
    QTest::newRow("single-quoted literal keeps picture letters")
        << QStringLiteral("'dd/mm' yyyy") << QStringLiteral("dd/mm 2024");
    QTest::newRow("month and day names") << QStringLiteral("dddd, d' de 'mmmm' de 'yyyy")
                                         << QStringLiteral("martes, 5 de marzo de 2024");
}

void tst_SysUtils::formatDateTime()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    const QDateTime value(QDate(2024, 3, 5), QTime(7, 8, 9, 4));
    QCOMPARE(FormatDateTime(format, value, TFormatSettings()), expected);
}

void tst_SysUtils::shortDateFormatChangesDateToStr()
{
    TFormatSettings& settings = FormatSettings();
    const TFormatSettings saved = settings;
    const QDate date(2024, 12, 31);

    QCOMPARE(DateToStr(date), QStringLiteral("31/12/2024"));
    settings.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
    settings.DateSeparator = QLatin1Char('-');
    QCOMPARE(DateToStr(date), QStringLiteral("2024-12-31"));
    settings.LongTimeFormat = QStringLiteral("h:nn");
    QCOMPARE(TimeToStr(QTime(9, 5)), QStringLiteral("9:05"));

    settings = saved;
    QCOMPARE(DateToStr(date), QStringLiteral("31/12/2024"));
}

QTEST_GUILESS_MAIN(tst_SysUtils)
#include "tst_rtl_sysutils.moc"
