// Every design file of the module and of the standard-forms package loads into its class.
#include "DLLUFORM.h"
#include "DNmLqmre.h"
#include "DesignLoader.h"
#include "RNmLqmre.h"
#include "UNmLqmre.h"

#include <QDirIterator>
#include <QTest>
#include <functional>
#include <map>

namespace {

template <class T> std::function<void()> creator()
{
    return [] {
        T* instance = nullptr;
        Application->CreateForm(instance);
        QVERIFY(instance);
        instance->Free();
    };
}

const std::map<QString, std::function<void()>>& roots()
{
    static const std::map<QString, std::function<void()>> table{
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
    void loads_data();
    void loads();
};

void tst_DesignFiles::everyFileHasItsClass()
{
    for (const char* folder : {":/BNmLqmre/forms", ":/BGnNormaOP/forms"}) {
        QDirIterator it(QString::fromLatin1(folder), {QStringLiteral("*.json")});
        while (it.hasNext()) {
            const QString file = it.next();
            QVERIFY2(roots().count(file), qPrintable(file + QStringLiteral(" has no class in this test")));
        }
    }
}

void tst_DesignFiles::loads_data()
{
    QTest::addColumn<QString>("file");
    for (const auto& [file, create] : roots())
        QTest::newRow(qPrintable(file)) << file;
}

void tst_DesignFiles::loads()
{
    QFETCH(QString, file);
    try {
        roots().at(file)();
    } catch (const Exception& e) {
        QFAIL(qPrintable(e.Message()));
    }
}

QTEST_MAIN(tst_DesignFiles)
#include "tst_designfiles.moc"
