// Fields: text cut to its size before validation, validation that sees the proposed
// value and keeps the old one on refusal, OnChange after the store, and conversions
// with their errors.
#include "DbTestUtil.h"

#include <QTest>

using namespace dbtest;

namespace {

// A dataset with one field of each kind, in edit on its only row.
struct TFieldBench {
    // Declared ahead of ds because members are initialised in declaration order and ds's
    // initialiser already calls owner.get().
    Owned<TComponent> owner{new TComponent};
    TClientDataSet* ds = new TClientDataSet(owner.get());

    TFieldBench()
    {
        // The last argument is the field's size: TEXT keeps up to 4 UTF-16 units and FLAG just 1,
        // which is why "Si" ends up as "S" in the tests below.
        addField(ds, new TStringField(owner.get()), "TEXT", 4);
        addField(ds, new TStringField(owner.get()), "FLAG", 1);
        // The order of these calls fixes Index(): TEXT is 0, FLAG 1 and COD_EMPR 2, the number
        // defaultsOfProperties expects.
        addField(ds, new TSmallintField(owner.get()), "COD_EMPR");
        addField(ds, new TIntegerField(owner.get()), "COD_GPRO");
        addField(ds, new TFloatField(owner.get()), "NIT_EMPR");
        addField(ds, new TDateTimeField(owner.get()), "ACT_HORA");
        addField(ds, new TDateField(owner.get()), "FECHA");
        addField(ds, new TBlobField(owner.get()), "BMP_REPO");
        // The fields have to be there before the dataset is created from them. Append then opens a
        // new row whose fields are all null, so a test can write at once and can tell an untouched
        // field by IsNull().
        ds->CreateDataSet();
        ds->Append();
    }
    TField* field(const char* name) const { return ds->FieldByName(QString::fromLatin1(name)); }
};

} // namespace

// Qt Test runs the private slots in turn and feeds each row of an X_data slot to X. Each test
// function builds its own TFieldBench, so no value or handler carries over from one row to the
// next.
class tst_Fields : public QObject {
    Q_OBJECT

private slots:
    void textIsCutToSize_data();
    void textIsCutToSize();
    void validationSeesTheProposedValue();
    void refusedValueKeepsTheOldOne_data();
    void refusedValueKeepsTheOldOne();
    void assignments_data();
    void assignments();
    void conversionErrors_data();
    void conversionErrors();
    void readsAsOtherTypes();
    void defaultsOfProperties();
};

void tst_Fields::textIsCutToSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored");

    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");   // one character, two UTF-16 units
    QTest::newRow("shorter") << 4 << "ab" << "ab";
    QTest::newRow("exactly the size") << 4 << "abcd" << "abcd";
    QTest::newRow("longer") << 4 << "abcdef" << "abcd";
    QTest::newRow("Si into one character") << 1 << "Si" << "S";
    // "ab" takes two units and the pair two more, so the cut at 4 falls just after the pair and
    // drops only the x.
    QTest::newRow("pair ends at the cut") << 4 << ("ab" + smile + "x") << ("ab" + smile);
    // A cut at 3 would leave half of the pair behind, which is not valid text, so the result stops
    // at 2 units although the size allows 3.
    QTest::newRow("pair across the cut is left out") << 3 << ("ab" + smile) << "ab";
    // The pair needs two units and the size gives one, so nothing is left, and a text field with
    // nothing left is null.
    QTest::newRow("only a pair across the cut: null") << 1 << (smile + "x") << "";
    // The ó takes two bytes in UTF-8 but one UTF-16 unit. Counting bytes would give "Nó" here
    // instead of "Nóm".
    QTest::newRow("accents count once") << 3 << "Nómina" << "Nóm";
    QTest::newRow("no limit with size 0") << 0 << "a long text beyond twenty" << "a long text beyond twenty";
}

void tst_Fields::textIsCutToSize()
{
    QFETCH(int, size);
    QFETCH(QString, value);
    QFETCH(QString, stored);
    TFieldBench bench;
    TField* text = bench.field("TEXT");
    // The bench opened the dataset with size 4. It is closed while the size changes, then created
    // and appended to again, so the write below goes to a row made with the new size.
    bench.ds->Close();
    text->SetSize(size);
    bench.ds->CreateDataSet();
    bench.ds->Append();
    QString seen;
    text->OnValidate = [&](TField* sender) { seen = sender->AsString(); };
    text->SetAsString(value);
    QCOMPARE(seen, stored);   // validation sees the value already cut
    QCOMPARE(text->AsString(), stored);
    // An empty result and null are the same thing for a text field; the row with only a split pair
    // is the one that reaches this case.
    QCOMPARE(text->IsNull(), stored.isEmpty());
}

void tst_Fields::validationSeesTheProposedValue()
{
    TFieldBench bench;
    TField* flag = bench.field("FLAG");
    // Written before the handlers are attached, so this first value leaves no entry in the log.
    flag->SetAsString("N");
    QStringList log;
    // Both handlers read through the same AsString(). During OnValidate it has to give the
    // proposed value, although nothing is stored yet; a field that still gave the old one would
    // log "validate N".
    flag->OnValidate = [&](TField* sender) { log.append("validate " + sender->AsString()); };
    flag->OnChange = [&](TField* sender) { log.append("change " + sender->AsString()); };
    flag->SetAsString("S");
    QCOMPARE(log, (QStringList{"validate S", "change S"}));
    log.clear();
    // Clear passes through the same two handlers as a write. Null reads as empty text, hence the
    // entries that end in a blank.
    flag->Clear();
    QCOMPARE(log, (QStringList{"validate ", "change "}));
    QVERIFY(flag->IsNull());
}

void tst_Fields::refusedValueKeepsTheOldOne_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("S") << QVariant("S") << true;
    QTest::newRow("N") << QVariant("N") << true;
    QTest::newRow("Si is cut to S") << QVariant("Si") << true;
    QTest::newRow("lower-case s") << QVariant("s") << false;
    QTest::newRow("X") << QVariant("X") << false;
    QTest::newRow("empty text") << QVariant("") << false;
    // The handler reads null as empty text, which is neither S nor N, so a validated field can
    // refuse to be cleared as well.
    QTest::newRow("null, as Clear writes it") << QVariant() << false;
}

void tst_Fields::refusedValueKeepsTheOldOne()
{
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    TFieldBench bench;
    TField* flag = bench.field("FLAG");
    flag->SetAsString("N");
    // Writing "N" marks the row as modified. Posting it and editing again starts with Modified()
    // false, so the checks below show the effect of the watched write alone.
    bench.ds->Post();
    bench.ds->Edit();
    bool changed = false;
    flag->OnValidate = [](TField* sender) {
        const QString v = sender->AsString();
        if (v != "S" && v != "N")
            throw EDatabaseError("Los valores permitidos son S o  N");
    };
    flag->OnChange = [&](TField*) { changed = true; };
    try {
        flag->SetValue(value);
        // Reached only when SetValue did not throw, so a value that should have been refused fails
        // here.
        QVERIFY(accepted);
        // left(1) repeats the cut to FLAG's size: "Si" is stored as "S".
        QCOMPARE(flag->AsString(), value.toString().left(1));
        QVERIFY(bench.ds->Modified());
    } catch (const EDatabaseError& e) {
        QVERIFY(!accepted);
        QCOMPARE(e.Message(), QString("Los valores permitidos son S o  N"));
        // The refusal leaves no trace: the old value reads back, the row does not count as
        // modified and OnChange has not run.
        QCOMPARE(flag->AsString(), QString("N"));
        QVERIFY(!bench.ds->Modified());
        QVERIFY(!changed);
    }
}

void tst_Fields::assignments_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");   // the value as the field gives it back
    QTest::addColumn<QString>("text");

    QTest::newRow("integer from text") << "COD_GPRO" << QVariant("42") << QVariant(42) << "42";
    QTest::newRow("integer from text with blanks") << "COD_GPRO" << QVariant(" 7 ") << QVariant(7) << "7";
    QTest::newRow("integer: empty text is null") << "COD_GPRO" << QVariant("") << QVariant() << "";
    QTest::newRow("integer: blank text is null") << "COD_GPRO" << QVariant("  ") << QVariant() << "";
    QTest::newRow("integer from a 64-bit value") << "COD_GPRO" << QVariant(qint64(5)) << QVariant(5) << "5";
    // 2.6 becomes 3; plain truncation would give 2.
    QTest::newRow("integer from a float rounds") << "COD_GPRO" << QVariant(2.6) << QVariant(3) << "3";
    // -32768 is the lowest 16-bit value. The other side of the range is tried in readsAsOtherTypes
    // with 40000.
    QTest::newRow("smallint at its limit") << "COD_EMPR" << QVariant(-32768) << QVariant(-32768) << "-32768";
    QTest::newRow("float with the decimal comma") << "NIT_EMPR" << QVariant("1234,5") << QVariant(1234.5) << "1234,5";
    // All nine digits must appear. A general number format with six significant digits would give
    // 9.00123e+08, which would not convert back to the same value.
    QTest::newRow("float of a tax number") << "NIT_EMPR" << QVariant(900123456.0) << QVariant(900123456.0) << "900123456";
    // Seconds may be left out on input and count as 0, but the field's own text shows them.
    QTest::newRow("date and time from text") << "ACT_HORA" << QVariant("31/12/2020 10:30")
                                             << QVariant(QDateTime(QDate(2020, 12, 31), QTime(10, 30))) << "31/12/2020 10:30:00";
    // The text leaves out a time of 00:00:00, and reading "03/02/2021" back gives midnight again,
    // so nothing is lost on the way. Day comes before month: this is 3 February.
    QTest::newRow("date and time at midnight shows the date") << "ACT_HORA" << QVariant(QDate(2021, 2, 3))
                                                               << QVariant(QDateTime(QDate(2021, 2, 3), QTime(0, 0))) << "03/02/2021";
    QTest::newRow("date and time from ISO text") << "ACT_HORA" << QVariant("2020-01-02T03:04:05")
                                                 << QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5))) << "02/01/2020 03:04:05";
    QTest::newRow("date drops the time") << "FECHA" << QVariant(QDateTime(QDate(2020, 5, 6), QTime(7, 8)))
                                         << QVariant(QDate(2020, 5, 6)) << "06/05/2020";
    // Rounded to the millisecond before the day is taken: 0.4 ms short of midnight is the next day.
    QTest::newRow("date and time from a serial just short of midnight")
        << "ACT_HORA" << QVariant(45001.0 - 0.4 / 86400000) << QVariant(QDateTime(QDate(2023, 3, 16), QTime(0, 0)))
        << "16/03/2023";
    // The serial is 0.4 ms less than 1.0, and rounding to the millisecond gives exactly 1, the day
    // after 30/12/1899. Dropping the fraction first would give day 0, one day too early.
    QTest::newRow("date from a serial just short of midnight")
        << "FECHA" << QVariant(1.0 - 0.4 / 86400000) << QVariant(QDate(1899, 12, 31)) << "31/12/1899";
    QTest::newRow("date with a two-digit year") << "FECHA" << QVariant("6/5/20") << QVariant(QDate(2020, 5, 6)) << "06/05/2020";
    // The length is passed so that exactly these four bytes are stored. The text maps each byte to
    // one Latin-1 character; 0x89 on its own is not valid UTF-8.
    QTest::newRow("blob") << "BMP_REPO" << QVariant(QByteArray("\x89PNG", 4)) << QVariant(QByteArray("\x89PNG", 4))
                          << QString::fromLatin1("\x89PNG");
}

void tst_Fields::assignments()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    QFETCH(QString, text);
    TFieldBench bench;
    TField* f = bench.ds->FieldByName(field);
    f->SetValue(value);
    QCOMPARE(f->Value(), stored);
    QCOMPARE(f->AsString(), text);
    QCOMPARE(f->IsNull(), stored.isNull());
    // The field's text converts back to the same value.
    if (!qobject_cast<TBlobField*>(f)) {
        // For example 2.6 was stored as 3, reads as "3" and must come back as 3, while null reads
        // as "" and must come back as null. Blobs are left out of this round trip.
        f->SetAsString(f->AsString());
        QCOMPARE(f->Value(), stored);
    }
}

void tst_Fields::conversionErrors_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("message");

    QTest::newRow("letters into an integer") << "COD_GPRO" << QVariant("abc")
                                             << "'abc' no es un valor entero válido para el campo COD_GPRO";
    // The length 3 keeps the x behind the NUL, which a search for the terminator would lose. A
    // parser that stopped at the NUL would accept the text as 2; here the whole text has to be a
    // number, and the message quotes all of it.
    QTest::newRow("text after an embedded NUL into an integer")
        << "COD_GPRO" << QVariant(QString::fromUtf16(u"2\0x", 3))
        << QStringLiteral("'2") + QChar(u'\0') + QStringLiteral("x' no es un valor entero válido para el campo COD_GPRO");
    // NaN compares false with everything, so a plain range test written as "too small or too
    // large" would let it through.
    QTest::newRow("serial that is not a number") << "ACT_HORA" << QVariant(qQNaN())
                                                 << "'nan' no es un valor de fecha y hora válido para el campo ACT_HORA";
    QTest::newRow("serial past the year 9999") << "ACT_HORA" << QVariant(1e300)
                                               << "'1e+300' no es un valor de fecha y hora válido para el campo ACT_HORA";
    QTest::newRow("decimal into an integer") << "COD_GPRO" << QVariant("1,5")
                                             << "'1,5' no es un valor entero válido para el campo COD_GPRO";
    // The point is refused, not skipped or taken as a decimal sign, so "1.5" can turn into neither
    // 15 nor 1,5.
    QTest::newRow("a point where the comma is the separator") << "NIT_EMPR" << QVariant("1.5")
                                                              << "'1.5' no es un valor numérico válido para el campo NIT_EMPR";
    QTest::newRow("no such day") << "FECHA" << QVariant("32/01/2020")
                                 << "'32/01/2020' no es un valor de fecha y hora válido para el campo FECHA";
    QTest::newRow("words into a date and time") << "ACT_HORA" << QVariant("mañana")
                                                << "'mañana' no es un valor de fecha y hora válido para el campo ACT_HORA";
}

void tst_Fields::conversionErrors()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QString, message);
    TFieldBench bench;
    TField* f = bench.ds->FieldByName(field);
    // Stays false because conversion comes before OnValidate: a validation handler sees only
    // values that already have the field's type.
    bool validated = false;
    f->OnValidate = [&](TField*) { validated = true; };
    try {
        f->SetValue(value);
        QFAIL("the value was taken");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message(), message);
    }
    QVERIFY(!validated);
    // The row was appended and never written, so a failed conversion must leave the field null and
    // the row unmodified.
    QVERIFY(f->IsNull());
    QVERIFY(!bench.ds->Modified());
}

void tst_Fields::readsAsOtherTypes()
{
    TFieldBench bench;
    TField* text = bench.field("TEXT");
    text->SetAsString("12");
    QCOMPARE(text->AsInteger(), 12);
    text->SetAsString("ab");
    try {
        // Conversion on reading reports its errors in the same form as conversion on writing, and
        // names the field that was read.
        text->AsInteger();
        QFAIL("no error");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message(), QString("'ab' no es un valor entero válido para el campo TEXT"));
    }
    text->Clear();
    QCOMPARE(text->AsInteger(), 0);   // null reads as 0
    QCOMPARE(bench.field("COD_GPRO")->AsString(), QString());

    TField* small = bench.field("COD_EMPR");
    // 40000 does not fit in 16 bits, where the highest value is 32767. It must be refused; wrapped
    // round it would be stored as -25536.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, small->SetAsInteger(40000));
    QVERIFY(small->IsNull());
    // ACT_HORA is still null here, yet it throws where a null text field reads as 0: the refusal
    // comes from the field's type, not from its value.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, bench.field("ACT_HORA")->AsInteger());
}

void tst_Fields::defaultsOfProperties()
{
    TFieldBench bench;
    TField* f = bench.field("COD_EMPR");
    // With no label set, the field's name stands in for it.
    QCOMPARE(f->DisplayLabel(), QString("COD_EMPR"));
    f->SetDisplayLabel("Empresa");
    QCOMPARE(f->DisplayLabel(), QString("Empresa"));
    QCOMPARE(f->ProviderFlags().toInt(), int(pfInUpdate | pfInWhere));
    QCOMPARE(f->DataType(), TFieldType::ftSmallint);
    QCOMPARE(f->Index(), 2);
    QCOMPARE(f->DataSet(), bench.ds);
    QVERIFY(f->Visible());
    QVERIFY(!f->Required());
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_Fields)
#include "tst_db_fields.moc"
