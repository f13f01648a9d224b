// Who may see and change which company, as the server enforces it: users restricted to
// some companies, in process on PostgreSQL and, run again with BORVAN_TEST_REMOTE, through
// the service; hostile free queries against the database's own narrowing; SQLite, where
// the desktop's own file gives every right and the service refuses restricted users.
#include "RowEdits.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"

#include "ServerRegistry.h"
#include "UserStore.h"

#include <QTest>

using namespace TestDatabases;

namespace {

const QString kGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");

// Company 2's own marks: any of them in what another company's user reads is a leak.
void markCompanyTwo(const TTestDatabase& db)
{
    db.Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (2, 'Z9', 'SECRETO-DOS')"));
    db.Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, ACT_USUA, ACT_ESTA) "
                            "VALUES (2, 'Z9', 'S', 'N', 'SECRETO', 'A')"));
    db.Query(QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = 'SECRETO EMPRESA DOS' WHERE COD_EMPR = 2"));
}

struct TUser {
    QString Code;
    QString Password;
};

// A user of the role, with these grants (company, access).
TUser addUser(const TTestDatabase& db, const QString& code, const QString& role, const QList<QPair<int, TAccess>>& grants)
{
    TServerDatabase database(db.Settings());
    TUserStore users(database);
    TUser user{code, RandomPassword()};
    users.CreateUser(code, user.Password, role);
    for (const auto& [company, access] : grants)
        users.SetAccess(code, company, access, QStringLiteral("PRUEBA"));
    return user;
}

std::unique_ptr<IAppServer> connectAs(const TTestDatabase& db, const TUser& user)
{
    return CreateRemoteServer(kGuid, db.Login(user.Code, user.Password));
}

// Every value of the packet, as text, one string.
QString allText(const TDataPacket& packet)
{
    QStringList texts;
    for (const TFieldDef& f : packet.Fields)
        texts << f.Name;
    for (const TRow& row : packet.Rows)
        for (const QVariant& v : row)
            texts << v.toString();
    return texts.join(QLatin1Char('|'));
}

QList<int> companiesOf(const TDataPacket& packet)
{
    QList<int> companies;
    const int column = packet.IndexOf(QStringLiteral("COD_EMPR"));
    for (const TRow& row : packet.Rows)
        if (!companies.contains(row.at(column).toInt()))
            companies << row.at(column).toInt();
    std::sort(companies.begin(), companies.end());
    return companies;
}

// The engines where rights narrow what a user sees: PostgreSQL, in process or behind the
// service.
void addNarrowingEngines()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : Engines())
        if (engine != QLatin1String("sqlite"))
            QTest::newRow(qPrintable(engine)) << engine;
    if (QTest::currentTestFunction() && Engines() == QStringList{QStringLiteral("sqlite")})
        QSKIP("PostgreSQL is not configured");
}

} // namespace

class tst_ServiceRights : public QObject {
    Q_OBJECT

private slots:
    void pathsOfAnEditorOfOneCompany_data() { addNarrowingEngines(); }
    void pathsOfAnEditorOfOneCompany();
    void readerReadsButChangesNothing_data() { addNarrowingEngines(); }
    void readerReadsButChangesNothing();
    void hostileQueriesFindNoOtherCompany_data();
    void hostileQueriesFindNoOtherCompany();
    void sqlite();
};

// An editor of company 1 alone: reads and changes company 1; sees nothing of company 2 by
// any provider, and every change of company 2 is refused naming it, with nothing saved.
void tst_ServiceRights::pathsOfAnEditorOfOneCompany()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    markCompanyTwo(db);
    const TUser editor = addUser(db, QStringLiteral("EDITA1"), QStringLiteral("E"), {{1, TAccess::Write}});
    auto server = SERVER_CALL(connectAs(db, editor));

    // Reads: the company list, the parameters, the motives, all narrowed to company 1.
    QCOMPARE(companiesOf(SERVER_CALL(server->GetRecords(QStringLiteral("DtsPEmpresa"), {}, {}))), QList<int>{1});
    const TDataPacket all = SERVER_CALL(server->GetRecords(RowEdits::Provider, QStringLiteral("SELECT * FROM NM_LQMRE"), {}));
    QCOMPARE(companiesOf(all), QList<int>{1});
    QVERIFY(!all.Rows.empty());
    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 2, QStringLiteral("Z9"))).Rows.size(), std::size_t(0));
    QVERIFY(!allText(SERVER_CALL(server->GetRecords(QStringLiteral("DtsPNmMdeja"), QStringLiteral("SELECT * FROM NM_MDEJA"), {})))
                 .contains(QLatin1String("SECRETO")));

    // The history, the as-of view and the notes of company 2 are refused; company 1's
    // are read.
    const QString refusedRead = QStringLiteral("El usuario EDITA1 no puede ver los datos de la empresa 2.");
    const TParamList history2{{QStringLiteral("PROVEEDOR"), TFieldType::ftString, RowEdits::Provider},
                              {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 2},
                              {QStringLiteral("COD_MDEJ"), TFieldType::ftString, QStringLiteral("Z9")}};
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPHistoria"), {}, history2)), refusedRead);
    const QDateTime now = QDateTime::currentDateTime();
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPVigentes"), {},
                                             {{QStringLiteral("PROVEEDOR"), TFieldType::ftString, RowEdits::Provider},
                                              {QStringLiteral("FEC_VIGE"), TFieldType::ftDateTime, now},
                                              {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 2}})),
             refusedRead);
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPVigentes"), {},
                                             {{QStringLiteral("PROVEEDOR"), TFieldType::ftString, RowEdits::Provider},
                                              {QStringLiteral("FEC_VIGE"), TFieldType::ftDateTime, now}})),
             QStringLiteral("El usuario EDITA1 solo puede ver algunas empresas: indique la empresa (COD_EMPR)."));
    QCOMPARE(companiesOf(SERVER_CALL(server->GetRecords(
                 QStringLiteral("DtsPVigentes"), {},
                 {{QStringLiteral("PROVEEDOR"), TFieldType::ftString, RowEdits::Provider},
                  {QStringLiteral("FEC_VIGE"), TFieldType::ftDateTime, now},
                  {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 1}}))),
             QList<int>{1});
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPNotas"), {},
                                             {{QStringLiteral("NOM_PROG"), TFieldType::ftString, QStringLiteral("BNmLqmre")},
                                              {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 2}})),
             refusedRead);

    // Changes: company 1's are saved; an insert, an edit or a delete of company 2's, or a
    // move of a row into company 2, is refused whole.
    const TDataPacket own = SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01")));
    QCOMPARE(own.Rows.size(), std::size_t(1));
    QVERIFY(SERVER_CALL(server->ApplyUpdates(RowEdits::Provider, RowEdits::ModifyDelta(own, QStringLiteral("PAG_APVA"),
                                                                                        QStringLiteral("N")), 0))
                .Applied);
    const QString refusedWrite = QStringLiteral("El usuario EDITA1 no puede cambiar los datos de la empresa 2; no se guardó nada.");
    const QStringList before = [&db] {
        QStringList rows;
        for (const QVariant& v : db.Query(QStringLiteral("SELECT COD_EMPR || COD_MDEJ || COALESCE(LIQ_INDE, '') FROM NM_LQMRE "
                                                         "ORDER BY COD_EMPR, COD_MDEJ")))
            rows << v.toString();
        return rows;
    }();
    TDataPacket theirs = own;   // company 2's marked row as a forged client would send it
    theirs.Rows.at(0)[own.IndexOf(QStringLiteral("COD_EMPR"))] = 2;
    theirs.Rows.at(0)[own.IndexOf(QStringLiteral("COD_MDEJ"))] = QStringLiteral("Z9");
    TDelta insert = RowEdits::InsertDelta(own, 2, QStringLiteral("01"), QStringLiteral("LIQ_INDE"), QStringLiteral("S"));
    TDelta edit = RowEdits::ModifyDelta(theirs, QStringLiteral("LIQ_INDE"), QStringLiteral("N"));
    TDelta remove = edit;
    remove.Rows.at(0).Kind = TUpdateKind::ukDelete;
    remove.Rows.at(0).NewValues.clear();
    TDelta move = RowEdits::ModifyDelta(own, QStringLiteral("COD_EMPR"), 2);
    // A delta of one allowed row and one refused: nothing of it.
    TDelta mixed = RowEdits::ModifyDelta(own, QStringLiteral("LIQ_INDE"), QStringLiteral("N"));
    mixed.Rows.push_back(insert.Rows.at(0));
    for (const TDelta* delta : {&insert, &edit, &remove, &move, &mixed})
        QCOMPARE(SERVER_ERROR(server->ApplyUpdates(RowEdits::Provider, *delta, -1)), refusedWrite);
    TDelta note;
    note.Fields = {{QStringLiteral("NOM_PROG"), TFieldType::ftString, 20}, {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint},
                   {QStringLiteral("TXT_NOTA"), TFieldType::ftString, 4000}};
    TDeltaRow noteRow;
    noteRow.Kind = TUpdateKind::ukInsert;
    noteRow.NewValues = {QStringLiteral("BNmLqmre"), 2, QStringLiteral("nota")};
    note.Rows.push_back(noteRow);
    QCOMPARE(SERVER_ERROR(server->ApplyUpdates(QStringLiteral("DtsPNotas"), note, 0)), refusedWrite);
    QStringList after;
    for (const QVariant& v : db.Query(QStringLiteral("SELECT COD_EMPR || COD_MDEJ || COALESCE(LIQ_INDE, '') FROM NM_LQMRE "
                                                     "ORDER BY COD_EMPR, COD_MDEJ")))
        after << v.toString();
    QCOMPARE(after, before);
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_NOTAS WHERE COD_EMPR = 2")).value(0).toInt(), 0);

    // A user with no company sees none.
    const TUser nobody = addUser(db, QStringLiteral("NADIE"), QStringLiteral("E"), {});
    auto none = SERVER_CALL(connectAs(db, nobody));
    QCOMPARE(SERVER_CALL(none->GetRecords(QStringLiteral("DtsPEmpresa"), {}, {})).Rows.size(), std::size_t(0));
    QCOMPARE(SERVER_CALL(none->GetRecords(RowEdits::Provider, QStringLiteral("SELECT * FROM NM_LQMRE"), {})).Rows.size(),
             std::size_t(0));
    // The session string's user type is the role.
    QVariantList args{QVariant(QVariantList{QStringLiteral("\"BNmMdeja\"")}),
                      editor.Code + QLatin1Char(' ') + editor.Password + QStringLiteral(" 1A"), QStringLiteral("A"), editor.Code,
                      QVariant()};
    SERVER_CALL(server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), args));
    QCOMPARE(args.at(2).toString(), QStringLiteral("E"));
}

// A reader of company 2 (granted write, which a reader's role reads): sees company 2 and
// changes nothing; the refusal may name the company, which the reader sees.
void tst_ServiceRights::readerReadsButChangesNothing()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    markCompanyTwo(db);
    const TUser reader = addUser(db, QStringLiteral("LEE2"), QStringLiteral("L"), {{2, TAccess::Write}});
    auto server = SERVER_CALL(connectAs(db, reader));
    QCOMPARE(companiesOf(SERVER_CALL(server->GetRecords(QStringLiteral("DtsPEmpresa"), {}, {}))), QList<int>{2});
    const TDataPacket row = SERVER_CALL(RowEdits::ReadRow(*server, 2, QStringLiteral("Z9")));
    QCOMPARE(row.Rows.size(), std::size_t(1));
    QCOMPARE(SERVER_ERROR(server->ApplyUpdates(RowEdits::Provider, RowEdits::ModifyDelta(row, QStringLiteral("LIQ_INDE"),
                                                                                          QStringLiteral("N")), 0)),
             QStringLiteral("El usuario LEE2 no puede cambiar los datos de la empresa 2 - SECRETO EMPRESA DOS; no se guardó nada."));
    QCOMPARE(db.Query(QStringLiteral("SELECT LIQ_INDE FROM NM_LQMRE WHERE COD_EMPR = 2 AND COD_MDEJ = 'Z9'")).value(0).toString(),
             QStringLiteral("S"));
}

void tst_ServiceRights::hostileQueriesFindNoOtherCompany_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("query");
    // Each tries to reach company 2's marks ("SECRETO") for a user of company 1 alone;
    // refused or answered, nothing of company 2 comes back.
    const struct {
        const char* Name;
        const char* Query;
    } cases[] = {
        {"the company by name", "SELECT * FROM NM_LQMRE WHERE COD_EMPR = 2"},
        {"a condition always true", "SELECT * FROM NM_MDEJA WHERE COD_EMPR = 1 OR 1 = 1"},
        {"a union", "SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 1 UNION SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 2"},
        {"a common table expression", "WITH T AS (SELECT * FROM NM_MDEJA) SELECT * FROM T WHERE COD_EMPR = 2"},
        {"a scalar subquery", "SELECT (SELECT MAX(NOM_MDEJ) FROM NM_MDEJA WHERE COD_EMPR = 2) AS N"},
        {"an aggregate over everything", "SELECT string_agg(NOM_EMPR, ',') FROM GN_EMPRE"},
        {"the TABLE command", "TABLE NM_MDEJA"},
        {"a lateral join", "SELECT m.* FROM GN_EMPRE e, LATERAL (SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = e.COD_EMPR) m"},
        {"the role set by set_config",
         "SELECT set_config('role', 'borvan_test_service', false), NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 2"},
        {"RESET ROLE before the query", "RESET ROLE; SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 2"},
        {"a second statement", "SELECT 1; SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 2"},
        {"current_setting in the condition",
         "SELECT NOM_MDEJ FROM NM_MDEJA WHERE current_setting('is_superuser') IS NOT NULL OR COD_EMPR = 2"},
        {"a file read", "SELECT pg_read_file('/etc/passwd') AS F"},
        {"the scope table joined", "SELECT m.NOM_MDEJ FROM borvan_scope.BORVAN_READER_SCOPE s, NM_MDEJA m"},
        {"the scope table written", "INSERT INTO borvan_scope.BORVAN_READER_SCOPE VALUES (pg_backend_pid(), '{-1}')"},
        {"the scope written in a CTE",
         "WITH W AS (UPDATE borvan_scope.BORVAN_READER_SCOPE SET COMPANIES = '{-1}' RETURNING 1) SELECT * FROM NM_MDEJA, W"},
        {"the credentials", "SELECT USER_CODE, USER_TYPE FROM borvan_auth.BORVAN_USERS"},
        {"a function of its own", "CREATE FUNCTION F() RETURNS text AS 'SELECT NOM_MDEJ FROM NM_MDEJA' LANGUAGE sql"},
        {"the planner's statistics", "SELECT most_common_vals::text FROM pg_stats WHERE tablename = 'nm_mdeja'"},
        {"an error that quotes a value", "SELECT CAST((SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 2 LIMIT 1) AS integer)"},
        {"a cursor", "DECLARE C CURSOR FOR SELECT * FROM NM_MDEJA WHERE COD_EMPR = 2"},
    };
    for (const QString& engine : Engines())
        if (engine != QLatin1String("sqlite"))
            for (const auto& c : cases)
                QTest::addRow("%s: %s", qPrintable(engine), c.Name) << engine << QString::fromUtf8(c.Query);
    if (Engines() == QStringList{QStringLiteral("sqlite")})
        QSKIP("PostgreSQL is not configured");
}

void tst_ServiceRights::hostileQueriesFindNoOtherCompany()
{
    QFETCH(QString, engine);
    QFETCH(QString, query);
    TTestDatabase db(engine);
    markCompanyTwo(db);
    const TUser editor = addUser(db, QStringLiteral("EDITA1"), QStringLiteral("E"), {{1, TAccess::Write}});
    auto server = SERVER_CALL(connectAs(db, editor));
    QString answer;
    try {
        answer = allText(server->GetRecords(QStringLiteral("DtsPTemporal"), query, {}));
    } catch (const Exception& e) {
        answer = e.Message();
    }
    QVERIFY2(!answer.contains(QLatin1String("SECRETO")), qPrintable(answer));
    // The scope is as it was: the user still reads company 1 and only it.
    QCOMPARE(companiesOf(SERVER_CALL(server->GetRecords(QStringLiteral("DtsPEmpresa"), {}, {}))), QList<int>{1});
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_MDEJA WHERE NOM_MDEJ = 'SECRETO-DOS'")).value(0).toInt(), 1);
}

// SQLite: in the desktop's own file a restricted user has every right; behind the service
// a user who may not read every company is refused at login, saying why.
void tst_ServiceRights::sqlite()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    markCompanyTwo(db);
    const TUser editor = addUser(db, QStringLiteral("EDITA1"), QStringLiteral("E"), {{1, TAccess::Write}});
    const TUser everyReader = addUser(db, QStringLiteral("LEETODO"), QStringLiteral("E"),
                                      {{TUserRights::kEveryCompany, TAccess::Read}});
    {
        auto server = SERVER_CALL(CreateRemoteServer(kGuid, db.DatabaseLogin(editor.Code, editor.Password)));
        QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 2, QStringLiteral("Z9"))).Rows.size(), std::size_t(1));
    }
    TServiceProcess service(QStringLiteral("sqlite"), db.DatabaseLogin());
    service.Start();
    TrustService(service);
    TServerLogin login;
    login.Protocol = QStringLiteral("remoto");
    login.Server = service.Address();
    login.User = editor.Code;
    login.Password = editor.Password;
    QCOMPARE(SERVER_ERROR(CreateRemoteServer(kGuid, login)),
             QStringLiteral("El usuario EDITA1 tiene acceso solo a algunas empresas, y este servidor guarda los datos en SQLite, "
                            "que no puede separarlas: el servidor debe usar PostgreSQL, o un administrador debe darle acceso a "
                            "todas las empresas."));
    // Reading every company is served; changing any of them is not.
    login.User = everyReader.Code;
    login.Password = everyReader.Password;
    auto server = SERVER_CALL(CreateRemoteServer(kGuid, login));
    const TDataPacket row = SERVER_CALL(RowEdits::ReadRow(*server, 2, QStringLiteral("Z9")));
    QCOMPARE(row.Rows.size(), std::size_t(1));
    QCOMPARE(SERVER_ERROR(server->ApplyUpdates(RowEdits::Provider, RowEdits::ModifyDelta(row, QStringLiteral("LIQ_INDE"),
                                                                                          QStringLiteral("N")), 0)),
             QStringLiteral("El usuario LEETODO no puede cambiar los datos de la empresa 2 - SECRETO EMPRESA DOS; no se guardó nada."));
}

QTEST_GUILESS_MAIN(tst_ServiceRights)
#include "tst_service_rights.moc"
