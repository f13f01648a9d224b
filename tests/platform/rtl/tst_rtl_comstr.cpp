// COM strings: the length-prefixed UTF-16 texts the shell and the modules exchange.
#include "ComStr.h"

#include <QTest>
#include <cstring>

class tst_ComStr : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void nullReadsAsEmpty();
    void prefixIsByteCount_data();
    void prefixIsByteCount();
    void allocStringStopsAtNull();
    void allocStringLenWithoutTextIsZeroed();
    void lengthBeyondPrefixGivesNull();
    void wideStringFreesWhatItOwns();
    void wideStringCopiesOwnText();
};

void tst_ComStr::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    // Expected length in UTF-16 code units, neither bytes nor characters.
    QTest::addColumn<int>("units");

    QTest::newRow("null text") << QString() << 0;
    QTest::newRow("empty") << QStringLiteral("") << 0;
    QTest::newRow("ascii") << QStringLiteral("Hello, world") << 12;
    QTest::newRow("accented Spanish") << QString::fromUtf16(u"Nómina de añadidos") << 18;
    // U+1D11E is one character but two UTF-16 code units; the length counts code units.
    QTest::newRow("outside the BMP") << QString::fromUtf16(u"a\U0001D11Eb") << 4;
    // The explicit 5 is needed because fromUtf16 would otherwise stop at the null and give "ab".
    QTest::newRow("embedded null survives by length") << QString::fromUtf16(u"ab\0cd", 5) << 5;
}

void tst_ComStr::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(int, units);

    WideString w(text);
    // Even a null QString gives an allocated string of length 0, unlike a default WideString,
    // which holds a null pointer.
    QVERIFY(w.get() != nullptr);
    QCOMPARE(SysStringLen(w.get()), std::uint32_t(units));
    QCOMPARE(w.toString(), text);
    QCOMPARE(FromBSTR(w.get()), text);
    // The text is followed by a null code unit, so null-terminated readers stop at its end.
    QCOMPARE(w.get()[units], u'\0');

    BSTR copy = SysAllocStringLen(w.get(), SysStringLen(w.get()));
    // Compares raw memory, since a comparison that stops at a null would miss "cd" in "ab\0cd".
    QVERIFY(std::memcmp(copy, w.get(), std::size_t(units) * sizeof(OLECHAR)) == 0);
    QCOMPARE(FromBSTR(copy), text);
    SysFreeString(copy);
}

void tst_ComStr::nullReadsAsEmpty()
{
    QCOMPARE(SysStringLen(nullptr), 0u);
    QVERIFY(FromBSTR(nullptr).isEmpty());
    QVERIFY(FromWideText(nullptr).isEmpty());
    QCOMPARE(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    QCOMPARE(WideString().toString(), QString());
}

void tst_ComStr::prefixIsByteCount_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("one unit") << QStringLiteral("x");
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"\U0001F600");
    QTest::newRow("long") << QString(1000, QLatin1Char('z'));
}

void tst_ComStr::prefixIsByteCount()
{
    QFETCH(QString, text);

    BSTR b = ToBSTR(text);
    std::uint32_t prefix = 0;
    // The prefix is the 4 bytes just before the address a BSTR points to; memcpy reads them
    // without an aliased pointer.
    std::memcpy(&prefix, reinterpret_cast<const char*>(b) - sizeof prefix, sizeof prefix);
    // Two bytes per code unit, terminator not counted: 1000 letters give 2000, and the surrogate
    // pair gives 4.
    QCOMPARE(prefix, std::uint32_t(text.size() * 2));
    SysFreeString(b);
}

void tst_ComStr::allocStringStopsAtNull()
{
    BSTR b = SysAllocString(u"Nómina\0oculto");
    QCOMPARE(SysStringLen(b), 6u);
    QCOMPARE(FromBSTR(b), QString::fromUtf16(u"Nómina"));
    QCOMPARE(FromWideText(b), QString::fromUtf16(u"Nómina"));
    SysFreeString(b);
}

void tst_ComStr::allocStringLenWithoutTextIsZeroed()
{
    BSTR b = SysAllocStringLen(nullptr, 3);
    QCOMPARE(SysStringLen(b), 3u);
    // Runs to index 3 inclusive, so the terminator after the three units is checked as well.
    for (int i = 0; i <= 3; ++i)
        QCOMPARE(b[i], u'\0');
    SysFreeString(b);
}

void tst_ComStr::lengthBeyondPrefixGivesNull()
{
    // 2^31 code units need 2^32 bytes, one more than the 32-bit prefix can count.
    QCOMPARE(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    // Doubled in 32 bits, 0x80000000 would wrap to 0 and this length to 0xFFFFFFFE, so the limit
    // has to be tested before a byte count is stored.
    QCOMPARE(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

void tst_ComStr::wideStringFreesWhatItOwns()
{
    // adopt takes over the string, so the test does not free it. The move must leave its source
    // null, or two destructors would free the same memory.
    WideString moved = WideString::adopt(SysAllocString(u"añadido"));
    WideString target(std::move(moved));
    QCOMPARE(moved.get(), nullptr);
    QCOMPARE(target.toString(), QString::fromUtf16(u"añadido"));
}

void tst_ComStr::wideStringCopiesOwnText()
{
    // Four units: the letter, the null and the two halves of the surrogate pair, so a copy that
    // stopped at the null would be caught.
    const QString text = QString::fromUtf16(u"a\0\U0001D11E", 4);
    WideString original(text);
    WideString copy(original);
    QVERIFY(copy.get() != original.get());
    QCOMPARE(SysStringLen(copy.get()), 4u);
    QCOMPARE(copy.toString(), text);

    WideString assigned;
    assigned = original;
    // A shared pointer would be freed twice, and the next assignment would free the text original
    // still holds.
    QVERIFY(assigned.get() != original.get());
    assigned = QStringLiteral("otro");
    QVERIFY(assigned == QStringLiteral("otro"));
    QCOMPARE(original.toString(), text);

    const WideString empty;
    const WideString emptyCopy(empty);
    // Copying a null WideString keeps it null and does not allocate an empty string.
    QCOMPARE(emptyCopy.get(), nullptr);
}

QTEST_GUILESS_MAIN(tst_ComStr)
#include "tst_rtl_comstr.moc"
