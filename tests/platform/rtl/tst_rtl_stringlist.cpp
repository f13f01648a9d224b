// The comma-text and line-text views of TStringList.
#include "StringList.h"

#include <QTest>

// Comma text separates items at commas, blanks and control characters and knows quotes; line text
// separates only at line breaks. Reading either one replaces the whole list, and what the list
// writes must read back as the same items.
class tst_StringList : public QObject {
    Q_OBJECT

private slots:
    void setCommaText_data();
    void setCommaText();
    void commaTextRoundTrip_data();
    void commaTextRoundTrip();
    void setCommaTextReplacesItems();
    void setText_data();
    void setText();
    void indexOfIgnoresCase();
};

void tst_StringList::setCommaText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("commas") << QStringLiteral("a,b,c") << QStringList{"a", "b", "c"};
    QTest::newRow("blank separates") << QStringLiteral("a b") << QStringList{"a", "b"};
    // The literal is split before the d because a hex escape takes every hex digit that follows,
    // and \x01d would be one character.
    QTest::newRow("control characters separate") << QStringLiteral("a\tb\r\nc\x01" "d") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("blanks around items dropped") << QStringLiteral("  a  ,  b  ") << QStringList{"a", "b"};
    QTest::newRow("quoted comma and blank") << QStringLiteral("\"a, b\",c") << QStringList{"a, b", "c"};
    QTest::newRow("doubled quote is one quote") << QStringLiteral("\"say \"\"hi\"\"\"") << QStringList{"say \"hi\""};
    QTest::newRow("quoted blanks kept") << QStringLiteral(" \"  x  \" ") << QStringList{"  x  "};
    // Quotes are what tell one empty item from none: empty text gives an empty list.
    QTest::newRow("quoted empty item") << QStringLiteral("\"\",a") << QStringList{"", "a"};
    QTest::newRow("two commas give an empty item") << QStringLiteral("a,,b") << QStringList{"a", "", "b"};
    // Blanks beside a comma belong to that separator, so "a, ,b" reads like "a,,b".
    QTest::newRow("blank between two commas") << QStringLiteral("a, ,b") << QStringList{"a", "", "b"};
    QTest::newRow("leading comma") << QStringLiteral(",a") << QStringList{"", "a"};
    // A comma has an item on both sides, even an empty one, so the text "a," gives two items and a
    // lone comma gives two empty ones.
    QTest::newRow("comma at the very end") << QStringLiteral("a,") << QStringList{"a", ""};
    QTest::newRow("lone comma") << QStringLiteral(",") << QStringList{"", ""};
    QTest::newRow("empty text") << QString() << QStringList{};
    QTest::newRow("only blanks") << QStringLiteral("  \t ") << QStringList{};
    QTest::newRow("unterminated quote runs to the end") << QStringLiteral("\"a,b") << QStringList{"a,b"};
    // A quote opens a quoted item only as its first character; later on it is kept as it stands.
    QTest::newRow("quote inside an unquoted item is text") << QStringLiteral("a\"b,c") << QStringList{"a\"b", "c"};
    QTest::newRow("non-ASCII") << QStringLiteral("Nómina,\"Año 2024\"") << QStringList{"Nómina", "Año 2024"};
}

void tst_StringList::setCommaText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    TStringList list;
    list.SetCommaText(text);
    QCOMPARE(list.Lines(), items);
}

void tst_StringList::commaTextRoundTrip_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << QStringList{"a", "b"} << QStringLiteral("a,b");
    QTest::newRow("no items") << QStringList{} << QString();
    // Written without quotes this would be empty text, which reads back as no items at all.
    QTest::newRow("one empty item") << QStringList{""} << QStringLiteral("\"\"");
    QTest::newRow("empty items between") << QStringList{"a", "", "b"} << QStringLiteral("a,\"\",b");
    QTest::newRow("comma and blank quoted") << QStringList{"a,b", "c d"} << QStringLiteral("\"a,b\",\"c d\"");
    // An item that holds a quote is enclosed in quotes and its own are doubled, so 5" disk becomes
    // "5"" disk".
    QTest::newRow("quote doubled") << QStringList{"5\" disk"} << QStringLiteral("\"5\"\" disk\"");
    QTest::newRow("blanks at the ends kept") << QStringList{" x "} << QStringLiteral("\" x \"");
    QTest::newRow("control character quoted") << QStringList{"a\tb"} << QStringLiteral("\"a\tb\"");
}

void tst_StringList::commaTextRoundTrip()
{
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    const TStringList list(items);
    QCOMPARE(list.CommaText(), text);
    TStringList back;
    back.SetCommaText(list.CommaText());
    // Compares the items and not just the text, since a writer and a reader could each look right
    // and still disagree.
    QCOMPARE(back.Lines(), items);
}

void tst_StringList::setCommaTextReplacesItems()
{
    TStringList list(QStringList{"old"});
    list.SetCommaText(QStringLiteral("new"));
    QCOMPARE(list.Lines(), QStringList{"new"});
}

void tst_StringList::setText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    // A break at the end closes the last line and adds no empty one, while two breaks in a row do
    // keep the empty line between them.
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("LF and CR alone") << QStringLiteral("a\nb\rc") << QStringList{"a", "b", "c"};
    QTest::newRow("empty line kept") << QStringLiteral("a\r\n\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("blanks are text") << QStringLiteral(" a , b ") << QStringList{" a , b "};
    QTest::newRow("empty text") << QString() << QStringList{};
}

void tst_StringList::setText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    TStringList list;
    list.SetText(text);
    QCOMPARE(list.Lines(), lines);
    TStringList back;
    back.SetText(list.Text());
    // Only the lines must survive: Text() need not repeat the kind of line break it was given, as
    // in "a\nb\rc".
    QCOMPARE(back.Lines(), lines);
}

void tst_StringList::indexOfIgnoresCase()
{
    const TStringList list(QStringList{"Alta", "Baja"});
    QCOMPARE(list.IndexOf(QStringLiteral("BAJA")), 1);
    // The whole item has to match, so a longer word that begins with Baja is not found and gives
    // -1.
    QCOMPARE(list.IndexOf(QStringLiteral("Bajas")), -1);
}

QTEST_GUILESS_MAIN(tst_StringList)
#include "tst_rtl_stringlist.moc"
