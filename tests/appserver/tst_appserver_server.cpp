// The module's server object on each engine: activation, providers with parameters by
// name, field definitions, the drill-down method and the schema migrations.
#include "TestDatabases.h"

#include "DemoData.h"
#include "Migrations.h"
#include "ServerRegistry.h"

#include <QTest>

// QTest::addColumn and QFETCH carry the parameter list inside a QVariant, which requires a
// declared metatype. The macro specialises a Qt template, so it has to stay at global scope and
// ahead of the first use.
Q_DECLARE_METATYPE(TParamList)

using namespace TestDatabases;

namespace {

TParamValue param(const char* name, TFieldType type, const QVariant& value)
{
    return {QString::fromLatin1(name), type, value};
}

// Returns a reference into the packet, so the packet must outlive it; the callers keep theirs in a
// local variable. The tests ask for upper-case names on both engines although PostgreSQL reports
// lower-case ones, so they rely on IndexOf ignoring case.
const TFieldDef& field(const TDataPacket& packet, const char* name)
{
    const int i = packet.IndexOf(QString::fromLatin1(name));
    // A missing column ends the test with its name in the message, before -1 could be cast to a
    // huge index below.
    if (i < 0)
        throw Exception(QStringLiteral("falta el campo %1").arg(QLatin1String(name)));
    return packet.Fields[std::size_t(i)];
}

QVariant value(const TDataPacket& packet, int row, const char* name)
{
    return packet.Rows.at(std::size_t(row)).at(packet.IndexOf(QString::fromLatin1(name)));
}

// Builds the five positional arguments of BuscarPathProgramaArreglo. The program list is a nested
// list and so counts as one argument. The last entry starts out empty and is where Invoke leaves
// the answer, so callers need a modifiable list and read index 4 afterwards.
QVariantList drillDownArgs(const QString& programs, const QString& credentials)
{
    return {QVariant(QVariantList{programs}), credentials, QStringLiteral("A"), QStringLiteral("PRUEBA"), QVariant()};
}

} // namespace

// Each test creates its own database, connects, and talks to the server object through GetRecords
// and Invoke, the calls a client has. Expected values come from the demo data, so changing that
// data means changing the numbers and names here. The engine is always the first column, and the
// same expectations hold for both engines except where a test branches on the engine's name. The
// migration test is different: it opens the database directly to repeat the start-up work.
class tst_AppServerServer : public QObject {
    Q_OBJECT
private slots:
    void activation_data() { AddEngineRows(); }
    void activation();
    void moduleQueries_data();
    void moduleQueries();
    void fieldDefinitions_data() { AddEngineRows(); }
    void fieldDefinitions();
    void parameterErrors_data() { AddEngineRows(); }
    void parameterErrors();
    void duplicateCheck_data() { AddEngineRows(); }
    void duplicateCheck();
    void companyList_data() { AddEngineRows(); }
    void companyList();
    void drillDown_data();
    void drillDown();
    void drillDownRefusesOtherCredentials_data();
    void drillDownRefusesOtherCredentials();
    void migrationsAreIdempotent_data() { AddEngineRows(); }
    void migrationsAreIdempotent();
};

void tst_AppServerServer::activation()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto byId = SERVER_CALL(db.Connect());
    // The name is given in lower case on purpose; the other tests write it as
    // BNmLqmre.BNmLqmreDmr, and both spellings must reach the same module.
    auto byName = SERVER_CALL(CreateRemoteServer(QStringLiteral("bnmlqmre.bnmlqmredmr"), db.Login()));
    // The lists are compared element by element, so the order of the providers is checked along
    // with their names.
    const QStringList expected{"DtsPTemporal", "DtsPEmpresa", "DtsPNotas", "DtsPHistoria", "DtsPVigentes", "DtsPNmLqmre", "DtsPNmMdeja", "DtsPNmGprot", "DtsPNitEmpresa", "DtsGnEmpre"};
    QCOMPARE(byId->ProviderNames(), expected);
    QCOMPARE(byName->ProviderNames(), expected);
    QCOMPARE(SERVER_ERROR(byId->GetRecords(QStringLiteral("DtsPNoExiste"), {}, {})),
             QStringLiteral("El servidor no tiene el proveedor DtsPNoExiste."));
    // Invoke can write back into its arguments, so it is given a named list even when there is
    // nothing to pass.
    QVariantList none;
    QCOMPARE(SERVER_ERROR(byId->Invoke(QStringLiteral("NoExiste"), none)), QStringLiteral("El servidor no tiene el método NoExiste."));
}

// The module's own command texts, as its datasets send them, against the demo data.
void tst_AppServerServer::moduleQueries_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("command");
    QTest::addColumn<TParamList>("params");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");   // first row's value; null: no row
    // The marker is followed directly by a carriage return, so the scanner must end the name there
    // and must not take the line break into it.
    const QString motive = QStringLiteral("select cod_mdej,nom_mdej\r\nfrom nm_mdeja\r\nwhere cod_empr = :P_COD_EMPR\r\nand cod_mdej = :P_COD_MDEJ\r\n");
    const QString group = QStringLiteral("select cod_gpro,nom_gpro\r\nfrom nm_gprot\r\nwhere cod_empr = :PCODEMPR\r\nand cod_gpro = :PCODGPRO\r\n");
    // Here the marker touches the equals sign, with no blank between them.
    const QString nit = QStringLiteral("SELECT NIT_EMPR, PAI_EMPR\r\nFROM GN_EMPRE\r\nWHERE COD_EMPR =:PCODEMPR\r\n");
    AddEngineCaseRows("motive by company and code", [&](QTestData& row) {
        row << "DtsPNmMdeja" << motive << TParamList{param("P_COD_EMPR", TFieldType::ftSmallint, 2), param("P_COD_MDEJ", TFieldType::ftString, "05")}
            << "NOM_MDEJ" << QVariant(QStringLiteral("Pensión de jubilación"));
    });
    // Code 05 does exist, as the row above shows for company 2, so an empty result proves that the
    // company value takes part in the search.
    AddEngineCaseRows("motive of another company is not found", [&](QTestData& row) {
        row << "DtsPNmMdeja" << motive << TParamList{param("P_COD_EMPR", TFieldType::ftSmallint, 99), param("P_COD_MDEJ", TFieldType::ftString, "05")}
            << "NOM_MDEJ" << QVariant();
    });
    // The text names PCODEMPR first and the list gives PCODGPRO = 3 first. Binding by position
    // would look for company 3 and group 1; binding by name finds group 3 of company 1.
    AddEngineCaseRows("parameters in another order than the text", [&](QTestData& row) {
        row << "DtsPNmGprot" << group << TParamList{param("PCODGPRO", TFieldType::ftSmallint, 3), param("PCODEMPR", TFieldType::ftSmallint, 1)}
            << "NOM_GPRO" << QVariant(QStringLiteral("Directivos"));
    });
    AddEngineCaseRows("parameter names without regard to case", [&](QTestData& row) {
        row << "DtsPNmGprot" << group << TParamList{param("pcodempr", TFieldType::ftSmallint, 1), param("PcodGpro", TFieldType::ftSmallint, 2)}
            << "NOM_GPRO" << QVariant(QStringLiteral("Personal operativo"));
    });
    AddEngineCaseRows("country of the company", [&](QTestData& row) {
        row << "DtsPNitEmpresa" << nit << TParamList{param("PCODEMPR", TFieldType::ftSmallint, 3)} << "PAI_EMPR" << QVariant(2);
    });
    // The empty command tells the provider to run its own statement, and the parameter has to
    // carry the name used in that statement.
    AddEngineCaseRows("company by its own statement", [&](QTestData& row) {
        row << "DtsGnEmpre" << QString() << TParamList{param("PSM_COD_EMPR", TFieldType::ftSmallint, 7)}
            << "INI_EMPR" << QVariant(QStringLiteral("TEXTILES"));
    });
    // The value arrives as the string "3" with no type, yet it has to match a small integer
    // column. PAI_EMPR = 2 is the same answer that the numeric 3 gives above.
    AddEngineCaseRows("parameter typed by the client as text", [&](QTestData& row) {
        row << "DtsGnEmpre" << QString() << TParamList{param("PSM_COD_EMPR", TFieldType::ftUnknown, QStringLiteral("3"))}
            << "PAI_EMPR" << QVariant(2);
    });
}

void tst_AppServerServer::moduleQueries()
{
    QFETCH(QString, engine);
    QFETCH(QString, provider);
    QFETCH(QString, command);
    QFETCH(TParamList, params);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    const TDataPacket packet = SERVER_CALL(server->GetRecords(provider, command, params));
    // A null expectation means that no row may come back. The early return keeps value() from
    // asking for row 0 of an empty packet.
    if (expected.isNull()) {
        QCOMPARE(int(packet.Rows.size()), 0);
        return;
    }
    // Exactly one row, so a condition that was dropped or bound wrongly shows up even if the first
    // row happens to hold the expected value.
    QCOMPARE(int(packet.Rows.size()), 1);
    QCOMPARE(value(packet, 0, qPrintable(field)), expected);
}

void tst_AppServerServer::fieldDefinitions()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());

    const TDataPacket company = SERVER_CALL(server->GetRecords(QStringLiteral("DtsGnEmpre"), {}, {param("PSM_COD_EMPR", TFieldType::ftSmallint, 3)}));
    QStringList names;
    // Upper-casing hides the engines' different spelling, so the comparison is about which columns
    // come and in what order.
    for (const TFieldDef& f : company.Fields)
        names.append(f.Name.toUpper());
    QCOMPARE(names, QStringList({"COD_EMPR", "INI_EMPR", "NOM_EMPR", "BMP_REPO", "NIT_EMPR", "PAI_EMPR"}));
    // From here on the same types and sizes are expected on both engines, although each driver
    // describes its columns in its own way. A change to the type mapping of one engine has to keep
    // these values for the other as well.
    QCOMPARE(field(company, "COD_EMPR").DataType, TFieldType::ftSmallint);
    QCOMPARE(field(company, "INI_EMPR").DataType, TFieldType::ftFixedChar);
    QCOMPARE(field(company, "INI_EMPR").Size, 10);
    QCOMPARE(field(company, "NOM_EMPR").Size, 80);
    QCOMPARE(field(company, "BMP_REPO").DataType, TFieldType::ftBlob);
    QCOMPARE(field(company, "NIT_EMPR").DataType, TFieldType::ftFloat);
    // The length is given explicitly: one byte for \x89 and eight for "PNG logo". The value must
    // arrive as raw bytes, since \x89 alone is not valid UTF-8 and a detour through text would
    // alter it.
    QCOMPARE(value(company, 0, "BMP_REPO").toByteArray(), QByteArray("\x89PNG logo", 9));
    // This number is above 4294967295, the largest unsigned 32-bit value, so it would not survive
    // a conversion to a 32-bit integer. A double holds it exactly.
    QCOMPARE(value(company, 0, "NIT_EMPR").toDouble(), 20512345678.0);
    // Fixed-width text comes without PostgreSQL's padding, as SQLite stores it.
    QCOMPARE(value(company, 0, "INI_EMPR").toString(), QStringLiteral("PACIFICO"));

    // Names as the database returns them: PostgreSQL folds unquoted names to lower case,
    // SQLite keeps the statement's spelling; an alias keeps its own.
    const TDataPacket motives = SERVER_CALL(server->GetRecords(QStringLiteral("DtsPTemporal"),
        QStringLiteral(" SELECT COD_MDEJ, NOM_MDEJ AS DtfNomMdej\r\n  FROM NM_MDEJA  \r\n WHERE COD_EMPR = 1"), {}));
    // The column is taken by position because its spelling is the thing being checked; a look-up
    // that ignores case would hide the difference.
    QCOMPARE(motives.Fields.at(0).Name, engine == QLatin1String("postgresql") ? QStringLiteral("cod_mdej") : QStringLiteral("COD_MDEJ"));
    QCOMPARE(motives.Fields.at(0).DataType, TFieldType::ftString);
    QCOMPARE(motives.Fields.at(0).Size, 5);
    // 11 rows for company 1, out of the 44 in the whole table that migrationsAreIdempotent counts.
    QCOMPARE(int(motives.Rows.size()), 11);

    // The resolving provider flags its table's key; every other column is written and
    // locates the row.
    const TDataPacket rows = SERVER_CALL(server->GetRecords(QStringLiteral("DtsPNmLqmre"), QStringLiteral("SELECT *\r\nFROM NM_LQMRE\r\n"), {}));
    QCOMPARE(int(rows.Fields.size()), 12);
    // COD_EMPR and COD_MDEJ form the key together, so both carry pfInKey in addition to the two
    // flags of an ordinary column.
    QCOMPARE(field(rows, "COD_EMPR").ProviderFlags, unsigned(pfInUpdate | pfInWhere | pfInKey));
    QCOMPARE(field(rows, "COD_MDEJ").ProviderFlags, unsigned(pfInUpdate | pfInWhere | pfInKey));
    QCOMPARE(field(rows, "PAG_APVA").ProviderFlags, unsigned(pfInUpdate | pfInWhere));
    QCOMPARE(field(rows, "ACT_HORA").DataType, TFieldType::ftDateTime);
    QCOMPARE(field(rows, "ACT_ESTA").DataType, TFieldType::ftFixedChar);
    QCOMPARE(field(rows, "ACT_USUA").Size, 8);
    const int first = 0;
    QCOMPARE(value(rows, first, "ACT_HORA").toDateTime(), QDateTime(QDate(2024, 1, 15), QTime(8, 30)));
    // The loop picks rows by motive code because the statement has no ORDER BY. A missing group
    // must stay null and not turn into 0, which a client could take for a group code.
    for (std::size_t r = 0; r < rows.Rows.size(); ++r)
        if (value(rows, int(r), "COD_MDEJ") == QStringLiteral("01"))
            QVERIFY2(value(rows, int(r), "COD_GPRO").isNull(), "a null group arrives as a null value");
}

void tst_AppServerServer::parameterErrors()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    // The message names the marker in the provider's own statement for which the caller sent no
    // value.
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsGnEmpre"), {}, {})),
             QStringLiteral("Falta el valor del parámetro PSM_COD_EMPR."));
    // DtsGnEmpre keeps to its own statement, so it turns down even a harmless SELECT. DtsPTemporal
    // below is the opposite: it has no statement and depends on the client's text.
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsGnEmpre"), QStringLiteral("SELECT 1"), {})),
             QStringLiteral("El proveedor DtsGnEmpre no admite consultas del cliente."));
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"), {}, {})),
             QStringLiteral("El proveedor DtsPTemporal no tiene una consulta que ejecutar."));
    const QString driverError = SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT NO_EXISTE FROM NM_MDEJA"), {}));
    // The driver's text has to reach the client with the column's name in it. PostgreSQL reports
    // the name folded to lower case, hence the comparison without regard to case.
    QVERIFY2(driverError.contains(QLatin1String("no_existe"), Qt::CaseInsensitive), qPrintable(driverError));
}

void tst_AppServerServer::duplicateCheck()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    const QString check = QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :COD_EMPR AND COD_MDEJ = :COD_MDEJ ");
    // Sends COD_EMPR as ftInteger, while fieldDefinitions shows the column to be ftSmallint; the
    // wider type must still find the row. Company and motive both vary, so the calls below can
    // tell a hit from a near miss.
    auto rowsFor = [&](int company, const QString& motive) {
        return SERVER_CALL(server->GetRecords(QStringLiteral("DtsPTemporal"), check,
                                              {param("COD_EMPR", TFieldType::ftInteger, company), param("COD_MDEJ", TFieldType::ftString, motive)}))
            .Rows.size();
    };
    using std::size_t;
    // QCOMPARE wants the same type on both sides, so the expected count is written as size_t to
    // match Rows.size().
    QCOMPARE(rowsFor(1, QStringLiteral("02")), size_t(1));
    QCOMPARE(rowsFor(1, QStringLiteral("03")), size_t(0));
    QCOMPARE(rowsFor(2, QStringLiteral("01")), size_t(0));   // the motive exists, but for another company
}

void tst_AppServerServer::companyList()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    const TDataPacket list = SERVER_CALL(server->GetRecords(QStringLiteral("DtsPEmpresa"), {}, {}));
    QCOMPARE(int(list.Fields.size()), 4);
    QVariantList codes;
    for (const TRow& row : list.Rows)
        codes.append(row.at(list.IndexOf(QStringLiteral("COD_EMPR"))));
    // The order is part of the check: the provider's own statement has to deliver the companies by
    // ascending code. Code 7 follows 3, so the codes cannot be taken for row numbers.
    QCOMPARE(codes, QVariantList({1, 2, 3, 7}));
}

void tst_AppServerServer::drillDown_data()
{
    QTest::addColumn<QString>("engine");
    // All program names travel in one string, each in double quotes and separated by commas.
    QTest::addColumn<QString>("programs");
    QTest::addColumn<QString>("answer");
    AddEngineCaseRows("the module's two siblings", [](QTestData& row) {
        row << "\"BNmMdeja\",\"BNmGprot\"" << "libBNmMdeja.so,libBNmGprot.so";
    });
    AddEngineCaseRows("order follows the request", [](QTestData& row) {
        row << "\"BNmGprot\",\"BNmMdeja\"" << "libBNmGprot.so,libBNmMdeja.so";
    });
    // The item for an unknown program is a pair of quotes and not left out, so the answer keeps
    // one item per requested name: the second name still finds its library in second place.
    AddEngineCaseRows("unknown program gives an empty item", [](QTestData& row) {
        row << "\"BNmNoExiste\",\"BNmGprot\"" << "\"\",libBNmGprot.so";
    });
    // An empty request still yields a list with one element, the empty string, because drillDown()
    // compares against a list holding the answer.
    AddEngineCaseRows("no programs", [](QTestData& row) { row << "" << ""; });
}

void tst_AppServerServer::drillDown()
{
    QFETCH(QString, engine);
    QFETCH(QString, programs);
    QFETCH(QString, answer);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    // The credentials are one text of three parts separated by blanks: the connected user, the
    // password and a last part that contains the company code.
    QVariantList args = drillDownArgs(programs, QStringLiteral("PRUEBA %1 1A").arg(db.Password()));
    SERVER_CALL(server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), args));
    QCOMPARE(args.at(4).toList(), QVariantList{answer});
    // The other arguments have to come back as they were sent; the call may only fill index 4.
    QCOMPARE(args.at(2).toString(), QStringLiteral("A"));
    QCOMPARE(args.at(3).toString(), QStringLiteral("PRUEBA"));
}

void tst_AppServerServer::drillDownRefusesOtherCredentials_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("credentials");   // %1: the right password
    // There is no %1 in this text, so it is sent literally with "otra" in the password's place.
    AddEngineCaseRows("wrong password", [](QTestData& row) { row << "PRUEBA otra 1A"; });
    // The password is right, but ADMIN is not the user who opened the connection.
    AddEngineCaseRows("another user", [](QTestData& row) { row << "ADMIN %1 1A"; });
    AddEngineCaseRows("password with a blank left out", [](QTestData& row) { row << "PRUEBA %1"; });
    // The blank after the password is there and nothing follows it, unlike the row above, where
    // the blank is absent too. Both count as incomplete.
    AddEngineCaseRows("no company code", [](QTestData& row) { row << "PRUEBA %1 "; });
    AddEngineCaseRows("empty", [](QTestData& row) { row << ""; });
}

void tst_AppServerServer::drillDownRefusesOtherCredentials()
{
    QFETCH(QString, engine);
    QFETCH(QString, credentials);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    QVariantList args = drillDownArgs(QStringLiteral("\"BNmMdeja\""), credentials.contains(QLatin1String("%1")) ? credentials.arg(db.Password()) : credentials);
    QCOMPARE(SERVER_ERROR(server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), args)),
             QStringLiteral("Las credenciales no corresponden al usuario conectado."));
    // A refused call must not leave a partial answer behind, so the entry is still as empty as
    // drillDownArgs made it.
    QVERIFY(args.at(4).isNull());
}

// TTestDatabase has already prepared the schema and the demo data, so the two database objects
// below are the second and third start on the same data. Each is closed before the next one opens.
void tst_AppServerServer::migrationsAreIdempotent()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    {
        TServerDatabase again(db.Settings());
        // Data and accounts are versioned separately, and SchemaVersion() is expected to equal the
        // lower of the two latest numbers.
        QCOMPARE(again.SchemaVersion(), std::min(LatestDataVersion(), LatestAccountsVersion()));
        // The return value 0 means that nothing was installed, since the demo data is already
        // there.
        QCOMPARE(InstallDemoData(again, {}), 0);
    }
    {
        TServerDatabase third(db.Settings());
        QCOMPARE(third.SchemaVersion(), std::min(LatestDataVersion(), LatestAccountsVersion()));
    }
    // One row shows that repeated starts do not append further version records, and 44 motives
    // show that the demo data was not added twice.
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM BORVAN_SCHEMA_VERSION")), QVariantList{1});
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_MDEJA")), QVariantList{44});
    // The users survive a second start.
    SERVER_CALL(db.Connect());
}

QTEST_GUILESS_MAIN(tst_AppServerServer)
#include "tst_appserver_server.moc"
