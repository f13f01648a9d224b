// borvan-admin and the service's database role: the real command on real databases, the
// service's login on PostgreSQL reading and writing the data but unable to change the
// schema or the credentials, and the start-up check refusing every login that could.
#include "TestDatabases.h"

#include "ServerRegistry.h"
#include "ServiceRole.h"
#include "UserStore.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSqlError>
#include <QTest>

using namespace TestDatabases;

namespace {

struct AdminRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// `password`: BORVAN_ADMIN_PASSWORD, unset when null. The owner's login is the one the
// test database was made with (BORVAN_PG_USER in this process's environment).
// `configFile`: the database and the service's role come from that file alone, as on a
// server; otherwise from the options and BORVAN_PG_SERVICE_USER.
QString serviceRole();

AdminRun runAdmin(const TTestDatabase& db, const QStringList& command, const QString& password = {},
                  const QString& configFile = {})
{
    const TServerLogin login = db.Login();
    QStringList arguments{QStringLiteral("--protocol"), login.Protocol, QStringLiteral("--alias"), login.Alias};
    if (!login.Server.isEmpty())
        arguments << QStringLiteral("--server") << login.Server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("BORVAN_ADMIN_PASSWORD"));
    if (!password.isNull())
        env.insert(QStringLiteral("BORVAN_ADMIN_PASSWORD"), password);
    if (configFile.isEmpty()) {
        env.insert(QStringLiteral("BORVAN_PG_SERVICE_USER"), serviceRole());
    } else {
        arguments = QStringList{QStringLiteral("--config"), configFile};
        env.remove(QStringLiteral("BORVAN_PG_SERVICE_USER"));
        env.remove(QStringLiteral("BORVAN_PG_READER_USER"));
    }
    QProcess admin;
    admin.setProcessEnvironment(env);
    admin.start(QStringLiteral(ADMIN_EXE), arguments + command);
    admin.closeWriteChannel();
    AdminRun result;
    if (!admin.waitForFinished(60000)) {
        admin.kill();
        admin.waitForFinished();
        result.err = QStringLiteral("borvan-admin did not finish in 60 s");
        return result;
    }
    result.exitCode = admin.exitStatus() == QProcess::NormalExit ? admin.exitCode() : -1;
    result.out = QString::fromUtf8(admin.readAllStandardOutput());
    result.err = QString::fromUtf8(admin.readAllStandardError());
    return result;
}

// A service role of this program's own: the tests below give it powers across the cluster
// (CREATEROLE, membership of the owner) that the other tests' services must not meet.
QString serviceRole()
{
    return QStringLiteral("borvan_admin_test_%1").arg(QCoreApplication::applicationPid());
}

TDbSettings settingsAs(const TTestDatabase& db, const QString& user)
{
    TDbSettings settings = db.Settings();
    settings.User = user;
    return settings;
}

// Runs a statement as the given login on a connection of its own, to the test's database
// or to another of the cluster; the driver's error text, or empty when it ran.
QString runAs(const TTestDatabase& db, const QString& user, const QString& sql, const QString& database = {})
{
    TDbSettings settings = db.Settings();
    if (!database.isEmpty())
        settings.Database = database;
    TSqlConnection connection(QStringLiteral("QPSQL"), QStringLiteral("test-as"));
    TServerDatabase::ConfigurePostgres(connection, settings, user, {});
    connection.Open();
    QSqlQuery query(connection.Database());
    return query.exec(sql) ? QString() : query.lastError().databaseText();
}

bool postgresWithService()
{
    return Engines().contains(QStringLiteral("postgresql")) && !qEnvironmentVariableIsEmpty("BORVAN_TEST_PG_SERVICE");
}

} // namespace

class TestAdmin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!postgresWithService())
            return;
        TTestDatabase db(QStringLiteral("postgresql"));
        QCOMPARE(runAs(db, QStringLiteral("postgres"), QStringLiteral("DROP ROLE IF EXISTS %1").arg(serviceRole()),
                       QStringLiteral("postgres")),
                 QString());
        QCOMPARE(runAs(db, QStringLiteral("postgres"), QStringLiteral("CREATE ROLE %1 LOGIN").arg(serviceRole()),
                       QStringLiteral("postgres")),
                 QString());
    }
    void cleanupTestCase()
    {
        if (!postgresWithService())
            return;
        TTestDatabase db(QStringLiteral("postgresql"));
        runAs(db, QStringLiteral("postgres"), QStringLiteral("DROP ROLE IF EXISTS %1").arg(serviceRole()), QStringLiteral("postgres"));
    }

    void users_data() { AddEngineRows(); }

    // add, password, disable: each seen by a real login afterwards.
    void users()
    {
        QFETCH(QString, engine);
        TTestDatabase db(engine);
        const QString first = RandomPassword();
        AdminRun r = runAdmin(db, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("NOMINA"),
                                   QStringLiteral("--type"), QStringLiteral("A")}, first);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        {
            TServerDatabase database(db.Settings());
            const TUserInfo user = SERVER_CALL(TUserStore(database).VerifyLogin(QStringLiteral("NOMINA"), first));
            QCOMPARE(user.Type, QStringLiteral("A"));
        }
        r = runAdmin(db, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("NOMINA")}, RandomPassword());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("ya existe")), qPrintable(r.err));

        const QString second = RandomPassword();
        r = runAdmin(db, {QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("NOMINA")}, second);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        {
            TServerDatabase database(db.Settings());
            TUserStore users(database);
            QCOMPARE(SERVER_ERROR(users.VerifyLogin(QStringLiteral("NOMINA"), first)), TUserStore::RefusedMessage());
            SERVER_CALL(users.VerifyLogin(QStringLiteral("NOMINA"), second));
        }
        // No terminal and no variable: nothing changes.
        r = runAdmin(db, {QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("NOMINA")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("BORVAN_ADMIN_PASSWORD")), qPrintable(r.err));

        r = runAdmin(db, {QStringLiteral("user"), QStringLiteral("disable"), QStringLiteral("NOMINA")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        TServerDatabase database(db.Settings());
        QCOMPARE(SERVER_ERROR(TUserStore(database).VerifyLogin(QStringLiteral("NOMINA"), second)), TUserStore::RefusedMessage());

        r = runAdmin(db, {QStringLiteral("user"), QStringLiteral("disable"), QStringLiteral("NADIE")});
        QCOMPARE(r.exitCode, 1);
        r = runAdmin(db, {QStringLiteral("user"), QStringLiteral("borrar"), QStringLiteral("NOMINA")});
        QCOMPARE(r.exitCode, 2);
    }

    void rights_data() { AddEngineRows(); }

    // Roles and grants: a new user is an editor of no company; grant and revoke change what
    // show says and are kept in the history; a reader's write grant reads only.
    void rights()
    {
        QFETCH(QString, engine);
        TTestDatabase db(engine);
        const auto admin = [&db](QStringList command) {
            command.prepend(QStringLiteral("user"));
            return runAdmin(db, command, RandomPassword());
        };
        AdminRun r = admin({QStringLiteral("add"), QStringLiteral("EDITA")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        r = admin({QStringLiteral("add"), QStringLiteral("LEE"), QStringLiteral("--type"), QStringLiteral("lector")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        r = admin({QStringLiteral("add"), QStringLiteral("RARO"), QStringLiteral("--type"), QStringLiteral("X")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("El tipo de usuario \"X\" no existe")), qPrintable(r.err));
        {
            TServerDatabase database(db.Settings());
            QVERIFY(!TUserStore(database).Exists(QStringLiteral("RARO")));
        }
        r = admin({QStringLiteral("show"), QStringLiteral("EDITA")});
        QCOMPARE(r.out, QStringLiteral("Usuario EDITA: editor.\n  Sin acceso a ninguna empresa.\n"));

        struct Step {
            QStringList command;
            int exitCode;
            QString says;    // in the output (exit 0) or the error
        };
        const QList<Step> steps{
            {{"grant", "EDITA", "--company", "1", "--access", "read"}, 0, "Acceso de EDITA a la empresa 1: lectura."},
            {{"grant", "EDITA", "--company", "1", "--access", "write"}, 0, "Acceso de EDITA a la empresa 1: escritura."},
            {{"grant", "EDITA", "--company", "1", "--access", "write"}, 0, "ya tenía ese acceso"},
            {{"grant", "EDITA", "--company", "9999", "--access", "read"}, 1, "La empresa 9999 no existe"},
            {{"grant", "EDITA", "--company", "1", "--access", "todo"}, 2, "--access necesita read o write"},
            {{"grant", "EDITA", "--company", "uno", "--access", "read"}, 2, "--company necesita"},
            {{"grant", "NADIE", "--company", "1", "--access", "read"}, 1, "El usuario NADIE no existe"},
            {{"grant", "LEE", "--company", "2", "--access", "write"}, 0, "Acceso de LEE a la empresa 2: escritura."},
            {{"show", "LEE"}, 0, "Usuario LEE: lector.\n  Empresa 2: lectura.\n"},
            {{"show", "EDITA"}, 0, "Usuario EDITA: editor.\n  Empresa 1: escritura.\n"},
            {{"revoke", "EDITA", "--company", "1"}, 0, "Acceso de EDITA a la empresa 1 retirado."},
            {{"show", "EDITA"}, 0, "Sin acceso a ninguna empresa."},
        };
        for (const Step& step : steps) {
            r = admin(step.command);
            QVERIFY2(r.exitCode == step.exitCode, qPrintable(step.command.join(' ') + ": " + r.err));
            QVERIFY2((step.exitCode == 0 ? r.out : r.err).contains(step.says), qPrintable(step.command.join(' ') + ": " + r.out + r.err));
        }
        // Every grant and revoke that changed something, as the history keeps a change.
        QCOMPARE(db.Query(QStringLiteral("SELECT LLA_REGI || ' ' || TIP_OPER || ' ' || COALESCE(VAL_ANTE, '-') || ' ' || "
                                         "COALESCE(VAL_NUEV, '-') FROM GN_HISTORIA WHERE NOM_TABL = 'BORVAN_RIGHTS' ORDER BY ID")),
                 QVariantList({"USER_CODE=EDITA;COD_EMPR=1 I - R", "USER_CODE=EDITA;COD_EMPR=1 U R W",
                               "USER_CODE=LEE;COD_EMPR=2 I - W", "USER_CODE=EDITA;COD_EMPR=1 D W -"}));
    }

    void verifyHistory_data() { AddEngineRows(); }

    // verify-history: a sound history exits 0 with each table's rows and last seal; a row
    // edited with the owner's login (on SQLite in the file, its guard dropped) exits 1
    // naming the row's key.
    void verifyHistory()
    {
        QFETCH(QString, engine);
        TTestDatabase db(engine);
        QCOMPARE(runAdmin(db, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("EDITA")}, RandomPassword()).exitCode, 0);
        for (const char* access : {"read", "write"})
            QCOMPARE(runAdmin(db, {"user", "grant", "EDITA", "--company", "1", "--access", access}).exitCode, 0);
        AdminRun r = runAdmin(db, {QStringLiteral("verify-history")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        const QString seal = db.Query(QStringLiteral("SELECT SEL_REGI FROM GN_HISTORIA WHERE NOM_TABL = 'BORVAN_RIGHTS' ORDER BY ID DESC")).value(0).toString();
        QCOMPARE(seal.size(), 64);
        QVERIFY2(r.out.contains(QStringLiteral("Historial de BORVAN_RIGHTS: 2 filas en orden; último sello %1.").arg(seal)), qPrintable(r.out));

        {
            TServerDatabase owner(db.Settings());
            if (engine == QLatin1String("sqlite"))
                owner.Writer().Exec(QStringLiteral("DROP TRIGGER GN_HISTORIA_SIN_CAMBIOS"));
            owner.Writer().Exec(QStringLiteral("UPDATE GN_HISTORIA SET VAL_NUEV = 'W' WHERE NOM_TABL = 'BORVAN_RIGHTS' AND VAL_NUEV = 'R'"));
        }
        r = runAdmin(db, {QStringLiteral("verify-history")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(QStringLiteral("(registro USER_CODE=EDITA;COD_EMPR=1, ")) && r.out.contains(QStringLiteral("no cuadra")),
                 qPrintable(r.out));
    }

    // After migrate, the service's login serves the module (login, reads, writes) without
    // migrating, and the database refuses it every change of schema or credentials.
    void serviceRoleServes()
    {
        if (!postgresWithService())
            QSKIP("needs the PostgreSQL test server (scripts/with-postgres.sh)");
        TTestDatabase db(QStringLiteral("postgresql"));
        QVERIFY(SERVER_ERROR(RequireServiceRole(settingsAs(db, serviceRole()))).contains(QStringLiteral("borvan-admin migrate")));

        const AdminRun r = runAdmin(db, {QStringLiteral("migrate")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        QVERIFY2(r.out.contains(serviceRole()), qPrintable(r.out));
        SERVER_CALL(RequireServiceRole(settingsAs(db, serviceRole())));

        {
            TServerDatabase database(settingsAs(db, serviceRole()));
            QVERIFY(!database.Migrates());
        }
        const QByteArray owner = qgetenv("BORVAN_PG_USER");
        qputenv("BORVAN_PG_USER", serviceRole().toUtf8());
        std::unique_ptr<IAppServer> server;
        try {
            server = db.Connect();
        } catch (const Exception& e) {
            qputenv("BORVAN_PG_USER", owner);
            QFAIL(qPrintable(e.Message()));
        }
        qputenv("BORVAN_PG_USER", owner);
        const TDataPacket rows = SERVER_CALL(server->GetRecords(QStringLiteral("DtsPTemporal"),
                                                                QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE"), {}));
        QVERIFY(!rows.Rows.empty());

        const QString role = serviceRole();
        QCOMPARE(runAs(db, role, QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) "
                                                "SELECT COD_EMPR, 'ZZ', 'x' FROM GN_EMPRE LIMIT 1")), QString());
        QCOMPARE(runAs(db, role, QStringLiteral("UPDATE NM_MDEJA SET NOM_MDEJ = 'y' WHERE COD_MDEJ = 'ZZ'")), QString());
        QCOMPARE(runAs(db, role, QStringLiteral("INSERT INTO GN_NOTAS (NOM_PROG, COD_EMPR, ACT_USUA, ACT_HORA, TXT_NOTA) "
                                                "SELECT 'BNmLqmre', COD_EMPR, 'PRUEBA', now(), 'n' FROM GN_EMPRE LIMIT 1")),
                 QString());
        QCOMPARE(runAs(db, role, QStringLiteral("DELETE FROM NM_MDEJA WHERE COD_MDEJ = 'ZZ'")), QString());
        // The history is added to and read, never changed.
        QCOMPARE(runAs(db, role, QStringLiteral("INSERT INTO GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, ACT_USUA, ACT_HORA, "
                                                "TIP_OPER) VALUES ('NM_LQMRE', 'COD_EMPR=1;COD_MDEJ=ZZ', 'TIP_LIQU', 'PRUEBA', "
                                                "now(), 'U')")),
                 QString());
        QCOMPARE(runAs(db, role, QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA")), QString());
        for (const char* refused : {"CREATE TABLE X_NUEVA (A integer)", "DROP TABLE NM_LQMRE",
                                    "UPDATE GN_HISTORIA SET VAL_NUEV = 'X'", "DELETE FROM GN_HISTORIA",
                                    "TRUNCATE GN_HISTORIA",
                                    "ALTER TABLE NM_LQMRE ADD COLUMN X integer",
                                    "UPDATE borvan_auth.BORVAN_USERS SET ACTIVE = 1",
                                    "UPDATE BORVAN_SCHEMA_VERSION SET VERSION = 1",
                                    "CREATE SCHEMA x_nuevo"})
            QVERIFY2(!runAs(db, role, QLatin1String(refused)).isEmpty(), refused);
        // Running migrate again changes nothing and keeps the role serving.
        QCOMPARE(runAdmin(db, {QStringLiteral("migrate")}).exitCode, 0);
        SERVER_CALL(RequireServiceRole(settingsAs(db, serviceRole())));
    }

    // The server's one command: the database, the reader and the service's role from the
    // service's settings file, the owner from the command's own environment.
    void migrateFromServiceSettings()
    {
        if (!postgresWithService())
            QSKIP("needs the PostgreSQL test server (scripts/with-postgres.sh)");
        TTestDatabase db(QStringLiteral("postgresql"));
        const TServerLogin login = db.Login();
        QTemporaryDir folder;
        QFile config(folder.filePath(QStringLiteral("appserver.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("; como /etc/borvan/appserver.conf\n[service]\nlisten=0.0.0.0:7443\n[database]\n"
                                    "protocol=postgresql\nalias=%1\nserver=%2\nuser=%3\nreader_user=%4\n")
                         .arg(login.Alias, login.Server, serviceRole(), qEnvironmentVariable("BORVAN_TEST_PG_READER"))
                         .toUtf8());
        config.close();
        const AdminRun r = runAdmin(db, {QStringLiteral("migrate")}, {}, config.fileName());
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        SERVER_CALL(RequireServiceRole(settingsAs(db, serviceRole())));
    }

    // A login that could change the schema never serves, whatever else it may do.
    void refusesPowerfulLogins_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("grant");   // run after migrate (%1 the service's role, %2 the database, %3 the owner)
        QTest::addColumn<QString>("undo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("owner of the tables") << QString() << QString() << QString() << "es dueño de tablas";
        QTest::newRow("superuser") << "postgres" << QString() << QString() << "es superusuario";
        QTest::newRow("CREATE on the schema") << "" << "GRANT CREATE ON SCHEMA public TO %1"
                                              << "REVOKE CREATE ON SCHEMA public FROM %1" << "puede crear tablas";
        QTest::newRow("CREATE on the database") << "" << "GRANT CREATE ON DATABASE %2 TO %1"
                                                << "REVOKE CREATE ON DATABASE %2 FROM %1" << "puede crear esquemas";
        QTest::newRow("member of the owner") << "" << "GRANT %3 TO %1" << "REVOKE %3 FROM %1" << "es dueño de tablas";
        QTest::newRow("CREATEROLE") << "" << "ALTER ROLE %1 CREATEROLE" << "ALTER ROLE %1 NOCREATEROLE" << "puede crear roles";
    }

    void refusesPowerfulLogins()
    {
        if (!postgresWithService())
            QSKIP("needs the PostgreSQL test server (scripts/with-postgres.sh)");
        QFETCH(QString, user);
        QFETCH(QString, grant);
        QFETCH(QString, undo);
        QFETCH(QString, expected);
        TTestDatabase db(QStringLiteral("postgresql"));
        QCOMPARE(runAdmin(db, {QStringLiteral("migrate")}).exitCode, 0);
        const QString owner = db.Settings().User;
        if (user.isEmpty())
            user = grant.isEmpty() ? owner : serviceRole();
        const auto statement = [&](QString text) {
            return text.replace(QStringLiteral("%1"), QuoteIdentifier(serviceRole()))
                .replace(QStringLiteral("%2"), db.Login().Alias)
                .replace(QStringLiteral("%3"), QuoteIdentifier(owner));
        };
        // What concerns roles is the cluster's, given by its superuser from another
        // database (a superuser's session on the test database would outlive the test);
        // the owner grants on its own database.
        const bool clusterWide = grant.startsWith(QStringLiteral("GRANT %3")) || grant.startsWith(QStringLiteral("ALTER ROLE"));
        const QString grantor = clusterWide ? QStringLiteral("postgres") : owner;
        const QString grantDatabase = clusterWide ? QStringLiteral("postgres") : QString();
        if (!grant.isEmpty())
            QCOMPARE(runAs(db, grantor, statement(grant), grantDatabase), QString());
        const QString message = SERVER_ERROR(RequireServiceRole(settingsAs(db, user)));
        // A session ends a moment after its connection closes, and the owner cannot end a
        // superuser's: the test database is dropped once it has gone.
        for (int i = 0; i < 200; ++i) {
            const QVariantList left = db.Query(QStringLiteral(
                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND usename = ? "
                                             "AND pid <> pg_backend_pid()"), {user});
            if (left.isEmpty() || left.first().toInt() == 0)
                break;
            QTest::qWait(25);
        }
        if (!undo.isEmpty())
            QCOMPARE(runAs(db, grantor, statement(undo), grantDatabase), QString());
        QVERIFY2(message.contains(expected) && message.contains(user), qPrintable(message));
    }

    // A schema behind this build is not served until borvan-admin migrate brings it up.
    void serviceRefusesStaleSchema()
    {
        if (!postgresWithService())
            QSKIP("needs the PostgreSQL test server (scripts/with-postgres.sh)");
        TTestDatabase db(QStringLiteral("postgresql"));
        QCOMPARE(runAdmin(db, {QStringLiteral("migrate")}).exitCode, 0);
        QCOMPARE(runAs(db, db.Settings().User, QStringLiteral("UPDATE BORVAN_SCHEMA_VERSION SET VERSION = 1 WHERE PART = 'data'")),
                 QString());
        const QString message = SERVER_ERROR(TServerDatabase(settingsAs(db, serviceRole())));
        QVERIFY2(message.contains(QStringLiteral("versión 1")) && message.contains(QStringLiteral("borvan-admin migrate")),
                 qPrintable(message));
        QVERIFY(SERVER_ERROR(RequireServiceRole(settingsAs(db, serviceRole()))).contains(QStringLiteral("borvan-admin migrate")));
    }
};

QTEST_GUILESS_MAIN(TestAdmin)
#include "tst_appserver_admin.moc"
