// The module's exports, called the way the shell calls them: through dlopen and dlsym.
#include "ComStr.h"
#include "Forms.h"
#include "TestDatabases.h"
#include "Ugnnorma.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <dlfcn.h>

namespace {

using LoadW = HWND (*)(std::int32_t, const OLECHAR*, const OLECHAR*, const OLECHAR*, const OLECHAR*,
                       const OLECHAR*, const OLECHAR*, const OLECHAR*, const OLECHAR*);
using LoadB = HWND (*)(std::int32_t, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR);
using Unload = void (*)();
using QueryB = BSTR (*)();
using QueryW = void (*)(const OLECHAR**);
using Resize = void (*)(std::int32_t, std::int32_t);
using ResizeW = void (*)(const OLECHAR*, const OLECHAR*);
using Height = void (*)(std::int32_t);

// Used twice: initTestCase checks that dlsym finds each name, and exportsExactlyTheTwelve compares
// the whole set with the library's symbol table. Adding or removing an export means changing this
// list too.
const QStringList kExports{"BOpLoadDll", "BOpLoadDllW", "BOpUnLoadDll", "getServerGuidNet",
                           "getServerNameNet", "getServerPublicT", "getServerGuidNetW", "getServerNameNetW",
                           "getServerPublicTW", "CambiarTamano", "CambiarTamanoW", "CambiarAltura"};

const OLECHAR* w(const QString& text)
{
    // Kept alive for the whole test run: the module only reads the texts during the call.
    static QList<QString> keep;
    // The text is heap data shared with the list's copy, so a pointer handed out earlier stays
    // valid when the list grows and moves its QString objects. A null QString still gives a
    // pointer to an empty, terminated text, never a null pointer.
    keep.append(text);
    return reinterpret_cast<const OLECHAR*>(keep.last().utf16());
}

// The test and the module work on the same Application object, so a form created inside the
// library can be found here by its component name.
TForm* formNamed(const QString& name)
{
    return Application->Find<TForm>(name);
}

} // namespace

// Qt Test runs the slots in the order they are declared, all against one opened library. The
// module's state therefore carries over from one test to the next, and a test that loads the
// module has to unload it before it ends.
class tst_Exports : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exportsExactlyTheTwelve();
    void serverIdentities();
    void unloadWithoutLoadFreesNothing();
    void loadStoresTheSessionGlobals_data();
    void loadStoresTheSessionGlobals();
    void refusedLoginStopsTheLoad();
    void handleIsTheMaintenanceForm();
    void resizeFromTextEqualsResizeFromIntegers();
    void resizeFromBadTextResizesNothing_data();
    void resizeFromBadTextResizesNothing();
    void unloadFreesInOrder();
    void cleanupTestCase();

private:
    // The pointer is called without a null check. That holds because initTestCase has already
    // looked up each name in kExports, and Qt Test runs no test function once initTestCase fails.
    // F has to match the export's real signature, since the cast checks nothing.
    template <class F> F sym(const char* name)
    {
        return reinterpret_cast<F>(dlsym(m_lib, name));
    }
    // The version text carries two values separated by the first semicolon: "1.0;2026-12-22" is
    // stored as version "1.0" and date "2026-12-22".
    HWND load(const QString& params = QString(), const QString& version = QStringLiteral("1.0;2026-12-22"));
    void unload() { sym<Unload>("BOpUnLoadDll")(); }

    void* m_lib = nullptr;
    std::unique_ptr<TestDatabases::TTestDatabase> m_db;
};

void tst_Exports::initTestCase()
{
    // The load logs in: a real database with a user and a password made at run time.
    m_db = std::make_unique<TestDatabases::TTestDatabase>(QStringLiteral("sqlite"));
    // RTLD_NOW resolves the library's symbols at once, so a missing dependency fails here and not
    // in the middle of a later call. RTLD_LOCAL keeps the module's symbols out of the global
    // scope, which leaves dlsym on this handle as the way to reach them.
    m_lib = dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(m_lib, dlerror());
    for (const QString& name : kExports)
        QVERIFY2(dlsym(m_lib, name.toLatin1().constData()), qPrintable(name));
}

void tst_Exports::exportsExactlyTheTwelve()
{
    // dlsym can only show that an expected name exists. Reading the dynamic symbol table with nm
    // also reveals a name exported by accident.
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(MODULE_PATH)});
    QVERIFY(nm.waitForFinished(30000));
    QCOMPARE(nm.exitCode(), 0);
    QSet<QString> defined;
    const QStringList lines = QString::fromLatin1(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A defined symbol is printed as address, type and name; a line with fewer fields has no
        // name at index 2 to read.
        if (parts.size() < 3)
            continue;
        // Version-script markers are not symbols of the library.
        if (parts.at(1) == QLatin1String("A"))
            continue;
        // A versioned symbol carries its version after the name, so "BOpLoadDll@@V1" is cut at the
        // first "@" to "BOpLoadDll" before it is compared.
        defined.insert(parts.at(2).section(QLatin1Char('@'), 0, 0));
    }
    QCOMPARE(defined, QSet<QString>(kExports.begin(), kExports.end()));
}

void tst_Exports::serverIdentities()
{
    struct Query {
        const char* bstr;
        const char* wide;
        QRegularExpression form;
    };
    // The patterns fix the form of each answer and leave the GUID and token values open; only the
    // server name is matched in full.
    const Query queries[] = {
        {"getServerGuidNet", "getServerGuidNetW",
         QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))},
        {"getServerNameNet", "getServerNameNetW", QRegularExpression(QStringLiteral("^BNmLqmreBD\\.BNmLqmre$"))},
        {"getServerPublicT", "getServerPublicTW", QRegularExpression(QStringLiteral("^[0-9a-f]{16}$"))},
    };
    for (int round = 0; round < 2; ++round) {   // before a load, then while loaded
        for (const Query& q : queries) {
            WideString fromBstr = WideString::adopt(sym<QueryB>(q.bstr)());
            QVERIFY2(q.form.match(fromBstr.toString()).hasMatch(), qPrintable(fromBstr.toString()));
            const OLECHAR* first = nullptr;
            const OLECHAR* second = nullptr;
            sym<QueryW>(q.wide)(&first);
            sym<QueryW>(q.wide)(&second);
            QVERIFY(first);
            // The same address on both calls means the wide variant lends a text that the module
            // keeps, so the caller must not free it. The BSTR variant above hands its result to a
            // WideString instead.
            QCOMPARE(first, second);
            QCOMPARE(FromWideText(first), fromBstr.toString());
        }
        if (round == 0)
            load();
    }
    QCOMPARE(gStServerNameNet, QStringLiteral("BNmLqmreBD.BNmLqmre"));
    QCOMPARE(gStServerName, QStringLiteral("BNmLqmre.BNmLqmreDmr"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$")).match(gStServerGUID).hasMatch());
    const OLECHAR* token = nullptr;
    sym<QueryW>("getServerPublicTW")(&token);
    QCOMPARE(gStPublicKeyToken, FromWideText(token));
    unload();
}

void tst_Exports::unloadWithoutLoadFreesNothing()
{
    // The count is taken before the call because Application may own components that have nothing
    // to do with the module.
    const int before = Application->ComponentCount();
    unload();
    QCOMPARE(Application->ComponentCount(), before);
    // A resize with nothing loaded reaches nothing.
    sym<Resize>("CambiarTamano")(800, 600);
    sym<Height>("CambiarAltura")(400);
}

// Logs in to the test database as company "1" through the wide entry point. A refused login does
// not come back as a zero handle: the exception passes through the exported function to the
// caller.
HWND tst_Exports::load(const QString& params, const QString& version)
{
    const TServerLogin login = m_db->Login();
    return sym<LoadW>("BOpLoadDllW")(0, w(login.Protocol), w(login.Alias), w(login.Server), w(login.User),
                                     w(login.Password), w(QStringLiteral("1")), w(params), w(version));
}

void tst_Exports::loadStoresTheSessionGlobals_data()
{
    QTest::addColumn<bool>("comStrings");
    QTest::addColumn<QString>("params");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<QString>("hpv");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expectedVersion");
    QTest::addColumn<QString>("expectedDate");

    // Text made only of blanks is stored unchanged in the session string, but no token list is
    // built from it, so the previous gSlParams object survives.
    QTest::newRow("blank session string is kept and not split")
        << false << "   " << false << QStringList() << "   " << "1.0;2026-12-22" << "1.0" << "2026-12-22";
    QTest::newRow("control characters only are kept too")
        << false << "\t\r\n" << false << QStringList() << "\t\r\n" << "1.0;x" << "1.0" << "x";
    // Quotes group words into one token and are dropped, giving "and x=1" and "AND Y=2". Of the
    // two, only "AND Y=2" is expected in gStParHpv.
    QTest::newRow("quoted and AND tokens")
        << false << "\"and x=1\" \"AND Y=2\"" << true << QStringList{"and x=1", "AND Y=2"} << "AND Y=2"
        << "3.2.1;22/12/2026" << "3.2.1" << "22/12/2026";
    // Goes through the BSTR entry point. The text is split into "uno" and "dos tres", and with no
    // AND token among them gStParHpv ends up empty rather than holding the whole text.
    QTest::newRow("COM strings variant")
        << true << "uno \"dos tres\"" << true << QStringList{"uno", "dos tres"} << "" << "7;2026-01-05" << "7"
        << "2026-01-05";
    // Only the first semicolon separates: "1;2;3" gives version "1" and date "2;3".
    QTest::newRow("date keeps a second semicolon")
        << false << "" << false << QStringList() << "" << "1;2;3" << "1" << "2;3";
}

void tst_Exports::loadStoresTheSessionGlobals()
{
    QFETCH(bool, comStrings);
    QFETCH(QString, params);
    QFETCH(bool, split);
    QFETCH(QStringList, tokens);
    QFETCH(QString, hpv);
    QFETCH(QString, version);
    QFETCH(QString, expectedVersion);
    QFETCH(QString, expectedDate);

    const TServerLogin login = m_db->Login();
    // A marker list is put in place first, so the checks can tell a replaced list from an
    // untouched one. A split may destroy this object, so its address is only compared afterwards;
    // the contents are read through gSlParams.
    gSlParams = std::make_unique<TStringList>(QStringList{"anterior"});
    TStringList* before = gSlParams.get();
    HWND handle = 0;
    if (comStrings) {
        // The array owns the eight strings and lives until the end of this block, so the raw
        // pointers passed below stay valid for the whole call.
        const WideString args[] = {WideString(login.Protocol), WideString(login.Alias), WideString(login.Server),
                                   WideString(login.User),     WideString(login.Password), WideString(QStringLiteral("1")),
                                   WideString(params),         WideString(version)};
        handle = sym<LoadB>("BOpLoadDll")(0, args[0].get(), args[1].get(), args[2].get(), args[3].get(), args[4].get(),
                                          args[5].get(), args[6].get(), args[7].get());
    } else {
        handle = sym<LoadW>("BOpLoadDllW")(0, w(login.Protocol), w(login.Alias), w(login.Server), w(login.User),
                                           w(login.Password), w(QStringLiteral("1")), w(params), w(version));
    }
    QVERIFY(handle);
    QCOMPARE(gStProtocolo, login.Protocol);
    QCOMPARE(gStAliasCnx, login.Alias);
    QCOMPARE(gStParSrv, login.Server);
    QCOMPARE(gStParUsu, login.User);
    QCOMPARE(gStParPas, login.Password);
    QCOMPARE(gStParEmp, QStringLiteral("1"));
    QCOMPARE(gStParHpv, hpv);
    if (split) {
        QVERIFY(gSlParams.get() != before);
        QCOMPARE(gSlParams->Lines(), tokens);
    } else {
        QCOMPARE(gSlParams.get(), before);
        QCOMPARE(gSlParams->Lines(), QStringList{"anterior"});
    }
    QCOMPARE(gStVersionCliente, expectedVersion);
    QCOMPARE(gStFechaCliente, expectedDate);
    QCOMPARE(gStNombProg.toString(), QStringLiteral("BNmLqmre"));
    QCOMPARE(gStCodiUsua, login.User);
    QCOMPARE(Application->Tag(), 1);
    unload();
}

void tst_Exports::refusedLoginStopsTheLoad()
{
    // A null password is stored as empty text; the server then refuses the login while
    // the form is created: the data module created before it stays until the unload.
    const TServerLogin login = m_db->Login();
    QString message;
    // If the load does not throw, message stays empty and the comparison after the block fails, so
    // a login accepted by mistake is caught as well.
    try {
        // The nulls are passed directly because w() would turn a null QString into a pointer to
        // empty text and the null case would go untested.
        sym<LoadW>("BOpLoadDllW")(0, w(login.Protocol), w(login.Alias), nullptr, w(login.User), nullptr,
                                  w(QStringLiteral("1")), nullptr, w(QStringLiteral("1;x")));
    } catch (const Exception& e) {
        message = e.Message();
    }
    QCOMPARE(message, QStringLiteral("Usuario o contraseña no válidos."));
    QCOMPARE(gStParPas, QString());
    QCOMPARE(gStParSrv, QString());
    QVERIFY(Application->FindComponent(QStringLiteral("DtmNmLqmre")));
    QVERIFY(!Application->FindComponent(QStringLiteral("FrmNmLqmre")));
    QVERIFY(!Application->FindComponent(QStringLiteral("Captura")));
    // A failed load still needs its unload: this call is what frees the data module left behind.
    unload();
    QVERIFY(!Application->FindComponent(QStringLiteral("DtmNmLqmre")));
    // Nothing is left to resize.
    sym<Resize>("CambiarTamano")(800, 600);
}

void tst_Exports::handleIsTheMaintenanceForm()
{
    const HWND handle = load();
    // The handle is a native window id of this same process, so Qt can map it back to its widget,
    // and FromWidget leads from there to the control that owns it.
    QWidget* widget = QWidget::find(WId(handle));
    QVERIFY(widget);
    auto* form = qobject_cast<TForm*>(TControl::FromWidget(widget));
    QVERIFY(form);
    QCOMPARE(form->Name(), QStringLiteral("FrmNmLqmre"));
    // The class name is read through the meta-object, so the test can check the concrete form
    // class without including its header.
    QCOMPARE(form->metaObject()->className(), "TFrmNmLqmre");
    QCOMPARE(form->Caption(),
             QStringLiteral("GESTION ADMON. REC. HUMANOS - Nómina - Parametros Liq. Definitiva por Motivos de Retiro"));
    QVERIFY(form != formNamed(QStringLiteral("Captura")));
    QVERIFY(form != formNamed(QStringLiteral("RptNmLqmre")));
    unload();
}

void tst_Exports::resizeFromTextEqualsResizeFromIntegers()
{
    load();
    TForm* form = formNamed(QStringLiteral("FrmNmLqmre"));
    QVERIFY(form);
    sym<Resize>("CambiarTamano")(800, 600);
    const QRect fromIntegers = form->BoundsRect();
    const QSize widgetFromIntegers = form->Widget()->size();
    // The size given is the area the hosted window fills, its menu bar included.
    QCOMPARE(widgetFromIntegers, QSize(800, 600));
    // The size is moved away first. Otherwise the text variant could do nothing at all and the
    // comparison with the 800 by 600 result would still pass.
    sym<Resize>("CambiarTamano")(640, 480);
    sym<ResizeW>("CambiarTamanoW")(w("800"), w("600"));
    QCOMPARE(form->BoundsRect(), fromIntegers);
    QCOMPARE(form->Widget()->size(), widgetFromIntegers);
    // Only the height changes; the width stays at the 800 set by the call before.
    sym<Height>("CambiarAltura")(350);
    QCOMPARE(form->Widget()->size(), QSize(800, 350));
    unload();
    // The hosted form is gone: a late resize reaches nothing.
    sym<Resize>("CambiarTamano")(100, 100);
    sym<ResizeW>("CambiarTamanoW")(w("100"), w("100"));
    sym<Height>("CambiarAltura")(100);
}

void tst_Exports::resizeFromBadTextResizesNothing_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::newRow("width not a number") << "80x" << "600";
    // The width is valid here, so the unchanged size shows that neither value is applied until
    // both have been converted.
    QTest::newRow("height not a number") << "800" << "6o0";
    QTest::newRow("empty width") << "" << "600";
    // Fractions are refused, not cut: "800.5" does not become 800.
    QTest::newRow("decimal point") << "800.5" << "600";
}

void tst_Exports::resizeFromBadTextResizesNothing()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    load();
    TForm* form = formNamed(QStringLiteral("FrmNmLqmre"));
    // Sets a known size that differs from the numbers in the rows, so a partial resize would show
    // up in the final check.
    sym<Resize>("CambiarTamano")(640, 480);
    bool raised = false;
    try {
        sym<ResizeW>("CambiarTamanoW")(w(width), w(height));
    } catch (const EConvertError& e) {
        raised = true;
        // The message is expected to contain a single quote, as when the rejected text is quoted
        // in it.
        QVERIFY2(e.Message().contains(QLatin1Char('\'')), qPrintable(e.Message()));
    }
    QVERIFY(raised);
    QCOMPARE(form->Widget()->size(), QSize(640, 480));
    unload();
}

void tst_Exports::unloadFreesInOrder()
{
    load();
    // The value list follows the maintenance form's first paint.
    QVERIFY(!Application->FindComponent(QStringLiteral("Captura")));
    // The module creates Captura only after this form has painted, so the window has to be really
    // shown and the event loop run until the component appears. Without that, the lookup of the
    // four names below would fail.
    QWidget* shown = formNamed(QStringLiteral("FrmNmLqmre"))->Widget();
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QTRY_VERIFY(Application->FindComponent(QStringLiteral("Captura")));
    QStringList events;
    const QStringList names{"DtmNmLqmre", "FrmNmLqmre", "RptNmLqmre", "Captura"};
    for (const QString& name : names) {
        TComponent* instance = Application->FindComponent(name);
        QVERIFY2(instance, qPrintable(name));
        // destroyed is emitted from the QObject destructor, so the list records real deletions in
        // their order. As the events are compared straight after unload, a deletion postponed to
        // the event loop would be missing from it.
        connect(instance, &QObject::destroyed, this, [&events, name] { events << name; });
    }
    TForm* form = formNamed(QStringLiteral("FrmNmLqmre"));
    // The original handler is copied before OnClose is replaced, and the wrapper calls it after
    // noting the event, so the form still closes the way it normally does.
    TCloseEvent previous = form->OnClose;
    QVERIFY(previous);   // the base form's close handling
    form->OnClose = [&events, previous](TObject* sender, TCloseAction& action) {
        events << QStringLiteral("close FrmNmLqmre");
        previous(sender, action);
    };
    const int before = Application->ComponentCount();
    unload();
    // The components go in the reverse order of names, the data module last, after the forms. The
    // maintenance form is closed before it is destroyed, so its OnClose handler still runs.
    QCOMPARE(events, (QStringList{"Captura", "RptNmLqmre", "close FrmNmLqmre", "FrmNmLqmre", "DtmNmLqmre"}));
    // Taken with the four events above, the drop of four shows that the unload removes these
    // components and leaves the rest of Application's in place.
    QCOMPARE(Application->ComponentCount(), before - 4);
    events.clear();
    unload();   // nothing is left to free
    QVERIFY(events.isEmpty());
}

void tst_Exports::cleanupTestCase()
{
    // Qt Test calls this even when initTestCase failed, and then the library may never have been
    // opened.
    if (m_lib)
        dlclose(m_lib);
}

QTEST_MAIN(tst_Exports)
#include "tst_exports.moc"
