// A library opened at its first use: the function it resolves is the library's own, and
// a library or a function that is not there is told in Spanish, naming it and what it is
// for, without leaving the object unusable.
#include "LateLibrary.h"
#include "SysUtils.h"

#include <QtTest>
#include <cstring>

class tst_RtlLateLibrary : public QObject {
    Q_OBJECT
private slots:
    void resolvesTheLibrarysFunction();
    void refusalNamesTheLibrary_data();
    void refusalNamesTheLibrary();
};

void tst_RtlLateLibrary::resolvesTheLibrarysFunction()
{
    TLateLibrary library("libc.so.6", QStringLiteral("la biblioteca de C"));
    const auto length = library.Function<decltype(&std::strlen)>("strlen");
    QVERIFY(length);
    QCOMPARE(length("planilla"), size_t(8));
    QVERIFY(library.Function<decltype(&std::strlen)>("strlen") == length);
}

void tst_RtlLateLibrary::refusalNamesTheLibrary_data()
{
    QTest::addColumn<QByteArray>("soname");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QString>("start");   // the beginning of the message
    QTest::newRow("library missing") << QByteArray("libno-existe.so.1") << QByteArray("strlen")
                                     << QStringLiteral("No se pudo cargar la biblioteca de prueba (libno-existe.so.1): ");
    QTest::newRow("function missing") << QByteArray("libc.so.6") << QByteArray("no_existe_en_libc")
                                      << QStringLiteral("La biblioteca libc.so.6 no ofrece no_existe_en_libc, que necesita "
                                                        "la biblioteca de prueba.");
}

void tst_RtlLateLibrary::refusalNamesTheLibrary()
{
    QFETCH(QByteArray, soname);
    QFETCH(QByteArray, function);
    QFETCH(QString, start);
    TLateLibrary library(soname.constData(), QStringLiteral("la biblioteca de prueba"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        QString message;
        try {
            library.Resolve(function.constData());
        } catch (const Exception& e) {
            message = e.Message();
        }
        QVERIFY2(message.startsWith(start), qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(tst_RtlLateLibrary)
#include "tst_rtl_latelibrary.moc"
