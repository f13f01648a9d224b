// Every design file of the module and of the standard-forms package applies to its class,
// and the references between them (the data module's datasets name the form's connection,
// the form's data source names the data module's dataset) all resolve.
#include "DBClient.h"
#include "DLLUFORM.h"
#include "DNmLqmre.h"
#include "DesignLoader.h"
#include "RNmLqmre.h"
#include "UNmLqmre.h"

#include <QDirIterator>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Pairs each design file with a function that creates its class, then checks the pairing in both
// directions: every file found in the two resource folders must be in the table, and every table
// entry must load onto a new instance. The instances stay alive together until the end, because
// references between files resolve only while their targets exist.
struct Root {
    QString file;
    std::function<TComponent*()> create;
};

template <class T> std::function<TComponent*()> creator()
{
    // Nothing is constructed until the function is called, so building the table creates no forms;
    // Application owns each instance.
    return [] { return new T(Application); };
}

// In the order the module creates them, so that cross-module references find their roots.
const std::vector<Root>& roots()
{
    // allLoadAndResolve picks the data module and the form by position, 1 and 2, so a change of
    // order here must be matched there.
    static const std::vector<Root> table{
        {QStringLiteral(":/BGnNormaOP/forms/FrmFormaMaestro.json"), creator<TfrmFormaMaestro>()},
        {QStringLiteral(":/BNmLqmre/forms/DtmNmLqmre.json"), creator<TDtmNmLqmre>()},
        {QStringLiteral(":/BNmLqmre/forms/FrmNmLqmre.json"), creator<TFrmNmLqmre>()},
        {QStringLiteral(":/BNmLqmre/forms/RptReporteMaestro.json"), creator<TRptReporteMaestro>()},
        {QStringLiteral(":/BNmLqmre/forms/RptNmLqmre.json"), creator<TRptNmLqmre>()},
        {QStringLiteral(":/BNmLqmre/forms/Captura.json"), creator<TCaptura>()},
    };
    return table;
}

} // namespace

class tst_DesignFiles : public QObject {
    Q_OBJECT

private slots:
    void everyFileHasItsClass();
    void allLoadAndResolve();
};

void tst_DesignFiles::everyFileHasItsClass()
{
    for (const char* folder : {":/BNmLqmre/forms", ":/BGnNormaOP/forms"}) {
        QDirIterator it(QString::fromLatin1(folder), {QStringLiteral("*.json")});
        while (it.hasNext()) {
            const QString file = it.next();
            // Compares whole resource paths, so a file of the same name in the other folder does
            // not count.
            const bool known = std::any_of(roots().begin(), roots().end(), [&](const Root& r) { return r.file == file; });
            QVERIFY2(known, qPrintable(file + QStringLiteral(" has no class in this test")));
        }
    }
}

void tst_DesignFiles::allLoadAndResolve()
{
    std::vector<TComponent*> loaded;
    for (const Root& root : roots()) {
        TComponent* instance = root.create();
        loaded.push_back(instance);
        try {
            LoadDesign(instance, root.file);
        } catch (const Exception& e) {
            QFAIL(qPrintable(e.Message()));
        }
    }
    // Checked only after the whole loop: the data module at position 1 names a connection on the
    // form at position 2, which does not exist yet when the data module loads.
    QCOMPARE(PendingReferenceCount(), 0);
    auto* dtm = qobject_cast<TDtmNmLqmre*>(loaded[1]);
    auto* frm = qobject_cast<TFrmNmLqmre*>(loaded[2]);
    QVERIFY(dtm && frm);
    for (const char* name : {"QryNmLqmre", "QryNmMdeja", "QryNitEmpresa", "QryNmGprot", "QryGnEmpre"}) {
        auto* ds = dtm->Find<TClientDataSet>(QString::fromLatin1(name));
        QVERIFY2(ds, name);
        // Compares the pointers, so a connection of the same name on another owner would fail.
        QCOMPARE(static_cast<TComponent*>(ds->RemoteServer()), frm->FindComponent(QStringLiteral("DCOMCnction")));
        // Loading the design must not open a dataset, as this test sets up no database.
        QVERIFY(!ds->Active());
    }
    // Freed in reverse order of creation, so the form goes before the data module it refers to.
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
        (*it)->Free();
}

QTEST_MAIN(tst_DesignFiles)
#include "tst_designfiles.moc"
