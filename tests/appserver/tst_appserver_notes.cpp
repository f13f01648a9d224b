// The notes of a program and company on each engine: the table's migration from a schema
// that lacks it, the provider DtsPNotas of the base remote data module (the server stamps
// who and when, lists newest first, one program and company only) and what it refuses.
#include "TestDatabases.h"

#include "Migrations.h"
#include "NotesProvider.h"

#include <QTest>

using namespace TestDatabases;

namespace {

const QString kNotes = QStringLiteral("DtsPNotas");

// Builds both parameters DtsPNotas needs; refusals() shows that reading without them fails. The
// company goes as a smallint, while noteDelta() declares its fields as text.
TParamList notesOf(const QString& program, int company)
{
    return {{QStringLiteral("NOM_PROG"), TFieldType::ftString, program},
            {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, company}};
}

// A delta of one row with the fields the notes window sends.
TDelta noteDelta(TUpdateKind kind, const TRow& values)
{
    // The field list fixes the positions of the values: note() must return its six values in this
    // same order, since a row carries no names of its own.
    TDelta delta;
    for (const char* name : {"ID", "NOM_PROG", "COD_EMPR", "ACT_USUA", "ACT_HORA", "TXT_NOTA"})
        delta.Fields.push_back({QString::fromLatin1(name), TFieldType::ftString});
    TDeltaRow row;
    row.Kind = kind;
    // An insert has no earlier row and a delete has no later one, so each fills one side only. A
    // change carries the same values on both sides and marks no field as changed, so its refusal
    // has to come from the kind of the row.
    if (kind != TUpdateKind::ukInsert)
        row.OldValues = values;
    if (kind != TUpdateKind::ukDelete)
        row.NewValues = values;
    delta.Rows.push_back(row);
    return delta;
}

// Gives the values in the order of noteDelta()'s fields, with the ID left null. The company is a
// QVariant so that a case can leave it null.
TRow note(const QString& program, const QVariant& company, const QString& text)
{
    // The user and the time the client claims are not the ones kept.
    return {QVariant(), program, company, QStringLiteral("OTRO"), QDateTime(QDate(2000, 1, 1), QTime(0, 0)), text};
}

// Finds the column by name, so the checks do not depend on the order in which the provider selects
// its columns.
QVariant value(const TDataPacket& packet, int row, const char* name)
{
    return packet.Rows.at(std::size_t(row)).at(packet.IndexOf(QString::fromLatin1(name)));
}

} // namespace

// Qt Test calls the _data slot first and then runs the test once for each row it added. Each run
// builds its own TTestDatabase, so the counts below start from a database that no other case has
// written to.
class tst_AppServerNotes : public QObject {
    Q_OBJECT
private slots:
    void migrationAddsTheTable_data() { AddEngineRows(); }
    void migrationAddsTheTable();
    void addAndList_data() { AddEngineRows(); }
    void addAndList();
    void refusals_data();
    void refusals();
};

// A database of version 1 gets the notes table at its next start; the read-only login
// gets no privilege on it.
void tst_AppServerNotes::migrationAddsTheTable()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    {
        // The braces end this object before the next one opens the same settings, so the step back
        // to version 1 is complete when the second start looks at the schema.
        TServerDatabase version1(db.Settings());
        // The tables of the later versions go too.
        version1.Writer().Exec(QStringLiteral("DROP TABLE BORVAN_APPLIED"));
        version1.Writer().Exec(QStringLiteral("DROP TABLE GN_HISTORIA"));
        version1.Writer().Exec(QStringLiteral("DROP TABLE GN_NOTAS"));
        // Dropping the tables is not enough: the recorded version has to go back as well, because
        // it is what tells a start which migrations are still due.
        version1.Writer().Exec(QStringLiteral("UPDATE BORVAN_SCHEMA_VERSION SET VERSION = 1 WHERE PART = 'data'"));
    }
    TServerDatabase started(db.Settings());
    QCOMPARE(db.Query(QStringLiteral("SELECT VERSION FROM BORVAN_SCHEMA_VERSION WHERE PART = 'data'")),
             QVariantList{LatestDataVersion()});
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_NOTAS")), QVariantList{0});
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA")), QVariantList{0});
    // Pins the number itself, where the check above only compares with the constant. A new
    // migration fails here, a reminder that the DROP list above must cover its tables too.
    QCOMPARE(LatestDataVersion(), 7);
    // has_table_privilege exists only in PostgreSQL. The table name is in lower case because
    // unquoted names are folded there, and one false for the OR means that neither privilege is
    // held.
    if (engine == QLatin1String("postgresql")) {
        const QVariantList privileges = db.Query(
            QStringLiteral("SELECT has_table_privilege(?, 'gn_notas', 'SELECT') OR has_table_privilege(?, 'gn_notas', 'INSERT')"),
            {db.Settings().ReaderUser, db.Settings().ReaderUser});
        QCOMPARE(privileges, QVariantList{false});
    }
}

void tst_AppServerNotes::addAndList()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    // A program without notes gives an empty packet, not an error.
    QCOMPARE(SERVER_CALL(server->GetRecords(kNotes, {}, notesOf(QStringLiteral("BNmLqmre"), 1))).Rows.size(), std::size_t(0));

    // One second of slack lets a stamp stored with less precision pass: a note added at
    // 10:00:05.700 and kept as 10:00:05.000 is still later than 10:00:04.700.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // The second text has blanks at both ends and a line break inside, to show that the ends are
    // trimmed and the inner break is kept.
    for (const char* text : {"Primera nota", "  Segunda nota,\nen dos líneas  "}) {
        const TApplyResult result = SERVER_CALL(server->ApplyUpdates(
            kNotes, noteDelta(TUpdateKind::ukInsert, note(QStringLiteral("BNmLqmre"), 1, QString::fromUtf8(text))), 0));
        QVERIFY(result.Applied);
        QCOMPARE(result.ErrorCount, 0);
    }
    // These two notes each differ from the listed ones in one parameter, first the company and
    // then the program, so a condition missing from the query would bring in a third row.
    SERVER_CALL(server->ApplyUpdates(kNotes, noteDelta(TUpdateKind::ukInsert, note(QStringLiteral("BNmLqmre"), 2, "Otra empresa")), 0));
    SERVER_CALL(server->ApplyUpdates(kNotes, noteDelta(TUpdateKind::ukInsert, note(QStringLiteral("BNmMdeja"), 1, "Otro programa")), 0));

    const TDataPacket notes = SERVER_CALL(server->GetRecords(kNotes, {}, notesOf(QStringLiteral("BNmLqmre"), 1)));
    QCOMPARE(notes.Rows.size(), std::size_t(2));
    // The note added last comes first.
    QCOMPARE(value(notes, 0, "TXT_NOTA").toString(), QStringLiteral("Segunda nota,\nen dos líneas"));
    QCOMPARE(value(notes, 1, "TXT_NOTA").toString(), QStringLiteral("Primera nota"));
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(value(notes, row, "ACT_USUA").toString(), db.User());
        const QDateTime when = value(notes, row, "ACT_HORA").toDateTime();
        QVERIFY2(when >= before && when <= QDateTime::currentDateTime(), qPrintable(when.toString(Qt::ISODateWithMs)));
        QCOMPARE(value(notes, row, "COD_EMPR").toInt(), 1);
    }
    // The later note also has the higher ID, which tells the order even if both stamps are equal.
    QVERIFY(value(notes, 0, "ID").toInt() > value(notes, 1, "ID").toInt());
}

void tst_AppServerNotes::refusals_data()
{
    QTest::addColumn<QString>("engine");
    // The enum travels as an int and is cast back in refusals().
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("company");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    AddEngineCaseRows("a change to a note", [](QTestData& row) {
        row << int(TUpdateKind::ukModify) << QVariant(1) << "Cambiada" << "Las notas no se modifican ni se borran.";
    });
    AddEngineCaseRows("removing a note", [](QTestData& row) {
        row << int(TUpdateKind::ukDelete) << QVariant(1) << "Nota" << "Las notas no se modifican ni se borran.";
    });
    AddEngineCaseRows("only blanks", [](QTestData& row) {
        row << int(TUpdateKind::ukInsert) << QVariant(1) << " \n\t " << "La nota está vacía.";
    });
    AddEngineCaseRows("one character too many", [](QTestData& row) {
        // With the limit of 4000 that the message names, this text has 4001 characters, the
        // shortest that must be refused.
        row << int(TUpdateKind::ukInsert) << QVariant(1) << QString(NoteMaxLength + 1, QLatin1Char('x'))
            << "La nota pasa de 4000 caracteres.";
    });
    AddEngineCaseRows("unknown company", [](QTestData& row) {
        row << int(TUpdateKind::ukInsert) << QVariant(99) << "Nota" << "La empresa 99 no existe.";
    });
    AddEngineCaseRows("no company", [](QTestData& row) {
        row << int(TUpdateKind::ukInsert) << QVariant() << "Nota" << "La nota no indica la empresa.";
    });
}

// A refused note leaves the table as it was and says why in Spanish.
void tst_AppServerNotes::refusals()
{
    QFETCH(QString, engine);
    QFETCH(int, kind);
    QFETCH(QVariant, company);
    QFETCH(QString, text);
    QFETCH(QString, message);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    // No error is allowed, so the single refused row also makes the whole delta fail: ErrorCount
    // is 1 and Applied is false.
    const TApplyResult result = SERVER_CALL(
        server->ApplyUpdates(kNotes, noteDelta(TUpdateKind(kind), note(QStringLiteral("BNmLqmre"), company, text)), 0));
    QCOMPARE(result.ErrorCount, 1);
    QVERIFY(!result.Applied);
    QCOMPARE(result.Errors.at(0).Message, message);
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_NOTAS")), QVariantList{0});
    // No client text runs on this provider, and both parameters are needed.
    QCOMPARE(SERVER_ERROR(server->GetRecords(kNotes, QStringLiteral("SELECT * FROM GN_NOTAS"), notesOf("BNmLqmre", 1))),
             QStringLiteral("El proveedor DtsPNotas no admite consultas del cliente."));
    // Both parameters are missing here, and the message names NOM_PROG, the first of them.
    QCOMPARE(SERVER_ERROR(server->GetRecords(kNotes, {}, {})), QStringLiteral("Falta el valor del parámetro NOM_PROG."));
}

// The tests need an event loop at most and no display, so the main function creates a
// QCoreApplication. The moc file is included because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(tst_AppServerNotes)
#include "tst_appserver_notes.moc"
