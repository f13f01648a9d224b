/*
 * Splits strings with SepararParametros and checks both of its results: the entries it leaves in
 * the global list gSlParams, and the string argument, which it overwrites with the last entry that
 * starts with "and" in either case, or empties when there is none. The data table fixes the rules
 * for blanks, quotes and tabs, and split() runs each row. The other two slots check counts and
 * lengths on long input. As gSlParams outlives a call, each check must follow the call it belongs
 * to.
 */
#include "CNmLqmre.h"
#include "Ugnnorma.h"

#include <QTest>

class tst_SepararParametros : public QObject {
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void longValue();
    void millionCharacters();
};

void tst_SepararParametros::split_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("selected");

    const QStringList three{"uno", "dos", "tres"};
    QTest::newRow("single blanks") << "uno dos tres" << three << "";
    QTest::newRow("several blanks and trailing blanks") << "uno   dos  tres   " << three << "";
    QTest::newRow("quoted token keeps its inner blank")
        << "uno \"dos tres\" cuatro" << QStringList{"uno", "dos tres", "cuatro"} << "";
    QTest::newRow("empty quotes give one empty entry") << "\"\"" << QStringList{""} << "";
    QTest::newRow("last AND token is selected")
        << "\"and x=1\" \"AND Y=2\"" << QStringList{"and x=1", "AND Y=2"} << "AND Y=2";
    QTest::newRow("AND token keeps its letter case") << "\"and x=1\"" << QStringList{"and x=1"} << "and x=1";
    // The lone quote itself becomes the empty entry, and the text after it is split at blanks as
    // if it had never been quoted.
    QTest::newRow("unclosed quote gives an empty entry")
        << "\"alfa beta" << QStringList{"", "alfa", "beta"} << "";
    QTest::newRow("leading blank gives an empty first entry") << " uno dos" << QStringList{"", "uno", "dos"} << "";
    // The two tabs form a first token that is trimmed to nothing, yet it still counts as an entry,
    // unlike trailing blanks, which add none.
    QTest::newRow("control characters then a blank") << "\t\t uno" << QStringList{"", "uno"} << "";
    QTest::newRow("tabs separate nothing and are trimmed at the ends")
        << "\tuno\tdos\t tres" << QStringList{"uno\tdos", "tres"} << "";
    QTest::newRow("closing quote ends the token without a blank")
        << "\"a b\"c" << QStringList{"a b", "c"} << "";
    QTest::newRow("selection looks at three characters only")
        << "ANDES AND" << QStringList{"ANDES", "AND"} << "AND";
    QTest::newRow("first of two AND tokens is replaced by the last")
        << "andes xyz and" << QStringList{"andes", "xyz", "and"} << "and";
    QTest::newRow("duplicates and case kept") << "Uno uno UNO" << QStringList{"Uno", "uno", "UNO"} << "";
    QTest::newRow("quote inside a word ends the word") << "ab\"cd ef\" gh" << QStringList{"ab", "cd ef", "gh"} << "";
    QTest::newRow("only non-ASCII letters") << "Nómina año" << QStringList{"Nómina", "año"} << "";
}

void tst_SepararParametros::split()
{
    QFETCH(QString, value);
    QFETCH(QStringList, entries);
    QFETCH(QString, selected);

    // The old entry would show up in the comparison if the call added to the list instead of
    // replacing it.
    gSlParams = std::make_unique<TStringList>(QStringList{"left over"});
    QString variable = value;
    SepararParametros(variable);
    QVERIFY(gSlParams);
    QCOMPARE(gSlParams->Lines(), entries);
    QCOMPARE(variable, selected);
}

void tst_SepararParametros::longValue()
{
    // The largest value the shell may pass: one token of 32,767 characters.
    QString variable(32767, QLatin1Char('x'));
    SepararParametros(variable);
    QCOMPARE(gSlParams->Count(), 1);
    QCOMPARE((*gSlParams)[0].size(), 32767);

    // 8000 times three characters is 24,000, and the blank at the end must not add entry 8001.
    QString words;
    for (int i = 0; i < 8000; ++i)
        words += QStringLiteral("ab ");
    SepararParametros(words);
    QCOMPARE(gSlParams->Count(), 8000);
}

void tst_SepararParametros::millionCharacters()
{
    // Far beyond what the shell passes; each token costs time for its own characters
    // only, so this is as quick as the short values.
    const QString unit = QStringLiteral("ab \"c d\"\tx  ");   // 12 characters, three tokens
    QString variable;
    variable.reserve(1000000);
    // The 8 characters kept free hold the 7 of the closing quoted token and at least one blank.
    // Here 83,332 units fill 999,984 characters, so 9 blanks follow the token and 249,997 entries
    // are expected.
    while (variable.size() + unit.size() <= 1000000 - 8)
        variable += unit;
    variable += QStringLiteral("\"AND z\"");
    variable += QString(1000000 - variable.size(), QLatin1Char(' '));
    QCOMPARE(variable.size(), 1000000);
    const int units = int((1000000 - 8) / unit.size());

    SepararParametros(variable);
    QCOMPARE(gSlParams->Count(), 3 * units + 1);
    QCOMPARE(gSlParams->Lines().mid(0, 3), (QStringList{"ab", "c d", "x"}));
    // Entry 3 * units - 3 is the first of the last unit, so the slice covers that unit and the
    // final token.
    QCOMPARE(gSlParams->Lines().mid(3 * units - 3, 4), (QStringList{"ab", "c d", "x", "AND z"}));
    QCOMPARE(variable, QStringLiteral("AND z"));

    // One token of a million characters, and one quoted token as long.
    QString word(1000000, QLatin1Char('x'));
    SepararParametros(word);
    QCOMPARE(gSlParams->Count(), 1);
    QCOMPARE((*gSlParams)[0].size(), 1000000);
    QString quoted = QLatin1Char('"') + QString(999998, QLatin1Char(' ')) + QLatin1Char('"');
    SepararParametros(quoted);
    QCOMPARE(gSlParams->Lines(), QStringList{QString()});
}

QTEST_APPLESS_MAIN(tst_SepararParametros)
#include "tst_separarparametros.moc"
