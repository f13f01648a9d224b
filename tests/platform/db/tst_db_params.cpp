// Parameters found from the :NAME markers of a command text, and rebuilt when it is set.
#include "DBClient.h"

#include <QTest>

// Checks how a command text becomes a parameter list, first as bare names from ParamNamesOf, then
// as the TParams entries ParseSQL builds, which must agree with them in number and order. One
// table of texts drives that comparison. The other tests take a parsed list further: through a
// dataset whose text is replaced, through typed values and a copy, and through lookup by name.
// Each test builds its own list or dataset, so they can run in any order, and the texts are parsed
// but not executed.
class tst_Params : public QObject {
    Q_OBJECT

private slots:
    void markers_data();
    void markers();
    void settingTheTextRebuildsThemEmpty();
    void valuesAndTypes();
    void paramByNameNamesTheMissingOne();
};

void tst_Params::markers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    // Names are expected without the colon and in order of first appearance; an empty list means
    // the text has no parameter.
    QTest::newRow("two markers") << "select * from t where a = :A and b = :B" << QStringList{"A", "B"};
    QTest::newRow("the duplicate check")
        << "SELECT * FROM NM_LQMRE WHERE COD_EMPR = :COD_EMPR AND COD_MDEJ = :COD_MDEJ " << QStringList{"COD_EMPR", "COD_MDEJ"};
    QTest::newRow("lines joined by CR LF") << "select cod_mdej,nom_mdej\r\nfrom nm_mdeja\r\nwhere cod_empr = :P_COD_EMPR\r\n"
                                              "and cod_mdej = :P_COD_MDEJ\r\n"
                                           << QStringList{"P_COD_EMPR", "P_COD_MDEJ"};
    QTest::newRow("no blank after =") << "WHERE COD_EMPR =:PCODEMPR" << QStringList{"PCODEMPR"};
    QTest::newRow("digits and underscores") << "a = :P_1 or b = :P_2X" << QStringList{"P_1", "P_2X"};
    // As the server reads it: a digit after the colon is an array slice or a time.
    QTest::newRow("a digit after the colon is no marker") << "a[1:2] or b = :2X" << QStringList{};
    QTest::newRow("marker ends at a parenthesis") << "in (:A,:B)" << QStringList{"A", "B"};
    QTest::newRow("repeated name is one parameter") << ":A or :B or :A" << QStringList{"A", "B"};
    // Names match whatever their case and the first spelling is kept, so :Cod followed by :COD
    // leaves the single entry Cod.
    QTest::newRow("repeated in another case") << ":Cod or :COD" << QStringList{"Cod"};
    QTest::newRow("inside single quotes") << "a = ':X' and b = :B" << QStringList{"B"};
    // The two quotes in it''s leave the scan inside the string, so :X is skipped; the quote after
    // X closes it and :B counts.
    QTest::newRow("doubled quote inside quotes") << "a = 'it''s :X' and b = :B" << QStringList{"B"};
    QTest::newRow("inside double quotes") << "select \"x:Y\" from t where :B = 1" << QStringList{"B"};
    QTest::newRow("line comment") << "select 1 -- :X\nwhere a = :A" << QStringList{"A"};
    QTest::newRow("line comment at the end") << "where a = :A -- and :X" << QStringList{"A"};
    QTest::newRow("block comment") << "select /* :X\n :Y */ :A" << QStringList{"A"};
    QTest::newRow("unclosed block comment") << "select :A /* :X" << QStringList{"A"};
    QTest::newRow("unclosed quote") << "select :A, ':X" << QStringList{"A"};
    // The two colons are read as one token; taking the second alone would turn int into a
    // parameter.
    QTest::newRow("double colon is a cast") << "select a::int from t where b = :B" << QStringList{"B"};
    QTest::newRow("lone colon") << "a : b" << QStringList{};
    QTest::newRow("colon at the end") << "a = :" << QStringList{};
    QTest::newRow("time inside quotes") << "where h = '10:30'" << QStringList{};
    QTest::newRow("a single minus is no comment") << "where a = 1 - :A" << QStringList{"A"};
}

void tst_Params::markers()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QCOMPARE(ParamNamesOf(text), names);

    // A fresh entry has no type and no value until a setter supplies them.
    TParams params;
    params.ParseSQL(text);
    QCOMPARE(params.Count(), names.size());
    for (int i = 0; i < params.Count(); ++i) {
        QCOMPARE(params.Items(i)->Name(), names[i]);
        QCOMPARE(params.Items(i)->DataType(), TFieldType::ftUnknown);
        QVERIFY(params.Items(i)->IsNull());
    }
}

void tst_Params::settingTheTextRebuildsThemEmpty()
{
    TClientDataSet cds;
    cds.SetCommandText("select * from t where a = :A and b = :B");
    cds.Params().ParamByName("A")->SetAsInteger(7);
    cds.Params().ParamByName("B")->SetAsString("x");

    cds.SetCommandText("");
    QCOMPARE(cds.Params().Count(), 0);
    cds.SetCommandText("select * from t where b = :B and c = :C");
    QCOMPARE(cds.Params().Count(), 2);
    // B survives by name but not with its value: the list is rebuilt, empty.
    QVERIFY(cds.Params().ParamByName("B")->IsNull());
    QCOMPARE(cds.Params().ParamByName("B")->DataType(), TFieldType::ftUnknown);

    cds.Params().ParamByName("C")->SetAsSmallInt(3);
    // Equal text is not skipped as unchanged: the 3 just stored in C is lost.
    cds.SetCommandText(cds.CommandText());   // the same text again
    QVERIFY(cds.Params().ParamByName("C")->IsNull());
}

void tst_Params::valuesAndTypes()
{
    TParams params;
    params.ParseSQL(":I :S :F :D :V :T");
    params.ParamByName("I")->SetAsInteger(5);
    params.ParamByName("S")->SetAsSmallInt(2);
    params.ParamByName("F")->SetAsFloat(1.5);
    params.ParamByName("D")->SetAsDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4)));
    // V has no type yet, so it takes ftString from the QString it is given.
    params.ParamByName("V")->SetValue(QString("texto"));
    params.ParamByName("T")->SetDataType(TFieldType::ftSmallint);
    params.ParamByName("T")->SetValue(QString("9"));   // a set type is kept

    const TParamList list = params.ToParamList();
    QCOMPARE(int(list.size()), 6);
    const QList<TFieldType> types{TFieldType::ftInteger, TFieldType::ftSmallint, TFieldType::ftFloat,
                                  TFieldType::ftDateTime, TFieldType::ftString, TFieldType::ftSmallint};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(list[std::size_t(i)].DataType, types[i]);
    QCOMPARE(list[0].Value, QVariant(5));
    QCOMPARE(params.ParamByName("S")->AsSmallInt(), 2);
    QCOMPARE(params.ParamByName("F")->AsFloat(), 1.5);
    QCOMPARE(params.ParamByName("V")->AsString(), QString("texto"));

    // Clear drops the 5 but leaves the type at ftInteger.
    params.ParamByName("I")->Clear();
    QVERIFY(params.ParamByName("I")->IsNull());
    QCOMPARE(params.ParamByName("I")->DataType(), TFieldType::ftInteger);

    TParams copy = params;   // a copy holds its own parameters
    copy.ParamByName("V")->SetAsString("otro");
    QCOMPARE(params.ParamByName("V")->AsString(), QString("texto"));
}

void tst_Params::paramByNameNamesTheMissingOne()
{
    TParams params;
    params.ParseSQL("where a = :P_COD_EMPR");
    // Pointers are compared, so the lower-case lookup has to return the very entry held in the
    // list, not an equal one.
    QCOMPARE(params.ParamByName("p_cod_empr"), params.Items(0));
    // FindParam answers a missing name with null, where ParamByName throws; the name differs from
    // the parsed one by its underscores alone.
    QVERIFY(!params.FindParam("PCODEMPR"));
    try {
        params.ParamByName("PCODEMPR");
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QString("Parámetro 'PCODEMPR' no encontrado"));
    }
}

QTEST_GUILESS_MAIN(tst_Params)
#include "tst_db_params.moc"
