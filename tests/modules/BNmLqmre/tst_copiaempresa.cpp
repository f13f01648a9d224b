// Copying parameters from another company on every engine, driven as a person does: the
// menu item, the source picked, the rows ticked with Space and "Copiar" with Enter. The
// difference view, the copy of the ticked rows through the record rules, and refusals
// that leave the target company as it was.
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Menus.h"
#include "ModuleTests.h"
#include "SClientDataSet.h"
#include "TBSDBQbe.h"
#include "TestDatabases.h"
#include "UCopiaEmpresa.h"
#include "UNmLqmre.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace TestDatabases;

namespace {

// Company 1 (the target, the module's company) and company 2 (the source). 01 is the
// same in both, 02 differs, 03 only the source has, 05 and 06 only the target has, and
// the source has 09, a motive company 1 does not have.
const char* const kSourceRows[] = {
    "(2, '01', 'S', 'N', 'N', 'N', 'N', NULL, 'S')",
    "(2, '02', 'S', 'I', 'N', 'N', 'S', 2, 'S')",
    "(2, '03', 'N', 'J', 'N', 'S', 'N', NULL, 'N')",
    "(2, '09', 'S', 'N', 'N', 'N', 'N', NULL, 'S')",
};
const char* const kTargetRows[] = {
    "(1, '01', 'S', 'N', 'N', 'N', 'N', NULL, 'S')",
    "(1, '02', 'N', 'N', 'N', 'N', 'N', NULL, 'S')",
    "(1, '05', 'N', 'D', 'N', 'N', 'N', NULL, 'S')",
    "(1, '06', 'S', 'N', 'N', 'N', 'N', NULL, 'N')",
};

// What the view shows of a row: motive, result, detail, and its tick ("x" ticked, "-"
// not, " " not tickable).
QStringList shownRows(const QTreeWidget* tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        const bool tickable = item->flags() & Qt::ItemIsUserCheckable;
        const QString tick = !tickable ? QStringLiteral(" ") : item->checkState(0) == Qt::Checked ? QStringLiteral("x") : QStringLiteral("-");
        rows << QStringLiteral("[%1] %2 %3: %4").arg(tick, item->text(0), item->text(2), item->text(3));
    }
    return rows;
}

// Moves the view's cursor to the row of a motive with the arrow keys.
void goToMotive(QTreeWidget* tree, const QString& motive)
{
    QTest::keyClick(tree, Qt::Key_Home);
    for (int i = 0; i < tree->topLevelItemCount() && tree->currentItem()->text(0) != motive; ++i)
        QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(tree->currentItem()->text(0), motive);
}

// Runs action once a modal window of type T is up and has the keyboard, looking for it
// from the main event loop, so that the window before it may close first.
template <class T>
void whenModalShown(const std::function<void(T*)>& action)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, action] {
        // Up, and with the keyboard, as a person would meet it.
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible() || QApplication::activeWindow() != modal || !QApplication::focusWidget())
            return;
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start(20);
}

} // namespace

class tst_CopiaEmpresa : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void differencesShown_data() { AddEngineRows(); }
    void differencesShown();
    void copiesTickedRows_data() { AddEngineRows(); }
    void copiesTickedRows();
    void refusalLeavesTargetUnchanged_data();
    void refusalLeavesTargetUnchanged();
    void unsavedEditRefused_data() { AddEngineRows(); }
    void unsavedEditRefused();
    void restoresToAMoment_data() { AddEngineRows(); }
    void restoresToAMoment();

private:
    void loadFixture();
    // Opens the dialog from the menu item and runs action on it while it is shown.
    void openDialog(const std::function<void(TCopiaEmpresaDialog*)>& action);
    // Company 1's rows, one text each, for comparing before and after.
    QStringList targetRows() const;

    std::unique_ptr<TTestDatabase> m_db;
    QStringList m_shown;
};

void tst_CopiaEmpresa::init()
{
    m_shown.clear();
    ModuleTests::CollectShownErrors(m_shown);
    ModuleTests::CloseModalsAfter(20000);
}

void tst_CopiaEmpresa::cleanup()
{
    if (DtmNmLqmre && (DtmNmLqmre->QryNmLqmre->State() == dsInsert || DtmNmLqmre->QryNmLqmre->State() == dsEdit))
        DtmNmLqmre->QryNmLqmre->Cancel();
    DescargarModulo();
    m_db.reset();
    Application->OnException = nullptr;
}

void tst_CopiaEmpresa::loadFixture()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE"));
    m_db->Query(QStringLiteral("DELETE FROM NM_MDEJA WHERE COD_EMPR = 1 AND COD_MDEJ = '09'"));
    const QString insert = QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, OTR_INDE, INH_COVA, "
                                          "OTR_GPRO, COD_GPRO, PAG_APVA, ACT_USUA, ACT_ESTA) VALUES %1");
    for (const char* row : kSourceRows)
        m_db->Query(insert.arg(QString::fromLatin1(row).chopped(1) + QStringLiteral(", 'OTRO', 'A')")));
    for (const char* row : kTargetRows)
        m_db->Query(insert.arg(QString::fromLatin1(row).chopped(1) + QStringLiteral(", 'OTRO', 'A')")));
    ModuleTests::LoadModuleOn(*m_db);
    FrmNmLqmre->Show();
    QCOMPARE(Application->Tag(), 1);
}

void tst_CopiaEmpresa::openDialog(const std::function<void(TCopiaEmpresaDialog*)>& action)
{
    TMenuItem* item = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("CopiarParametros1"));
    QVERIFY(item);
    QCOMPARE(item->Action()->text(), QStringLiteral("C&opiar parámetros de otra empresa..."));
    bool ran = false;
    ModuleTests::WhenShown([&] {
        ran = true;
        auto* dialog = qobject_cast<TCopiaEmpresaDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        action(dialog);
        if (dialog->isVisible())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    item->Action()->trigger();
    QVERIFY(ran);
    QVERIFY(!QApplication::activeModalWidget());
}

QStringList tst_CopiaEmpresa::targetRows() const
{
    QStringList rows;
    for (const QVariant& row : m_db->Query(QStringLiteral(
             "SELECT COD_MDEJ || '|' || COALESCE(LIQ_INDE, '') || COALESCE(TIP_LIQU, '') || COALESCE(OTR_INDE, '') || "
             "COALESCE(INH_COVA, '') || COALESCE(OTR_GPRO, '') || '|' || COALESCE(CAST(COD_GPRO AS varchar(6)), '') || '|' || "
             "COALESCE(PAG_APVA, '') || '|' || COALESCE(ACT_USUA, '') || '|' || COALESCE(ACT_ESTA, '') "
             "FROM NM_LQMRE WHERE COD_EMPR = 1 ORDER BY COD_MDEJ")))
        rows << row.toString();
    return rows;
}

void tst_CopiaEmpresa::differencesShown()
{
    loadFixture();
    QStringList shown;
    QStringList sources;
    QString detail;
    openDialog([&](TCopiaEmpresaDialog* dialog) {
        auto* source = dialog->findChild<QComboBox*>(QStringLiteral("CopiaOrigen"));
        for (int i = 0; i < source->count(); ++i)
            sources << source->itemText(i).section(QLatin1Char(' '), 0, 0);
        QCOMPARE(dialog->Source(), 2);
        auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("CopiaDiferencias"));
        QCOMPARE(QApplication::focusWidget(), tree);
        shown = shownRows(tree);
        // The row under the cursor shows its detail in full, a field a line.
        goToMotive(tree, QStringLiteral("02"));
        detail = dialog->findChild<QLabel*>(QStringLiteral("CopiaDetalle"))->text();
    });
    QCOMPARE(detail, QStringLiteral("02 Despido sin justa causa — Cambia:\nLiquida Indemnización: N → S\nTipo de Liquidación: N → I\n"
                                    "Selecciona Grup. Prot.: N → S\nGrupo Prototipos: (vacío) → 2"));
    // Every company but the target is a possible source.
    QCOMPARE(sources, (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("7")}));
    QCOMPARE(shown, (QStringList{
                        QStringLiteral("[ ] 01 Sin cambios: "),
                        QStringLiteral("[x] 02 Cambia: Liquida Indemnización: N → S; Tipo de Liquidación: N → I; "
                                       "Selecciona Grup. Prot.: N → S; Grupo Prototipos: (vacío) → 2"),
                        QStringLiteral("[x] 03 Se agrega: Liquida Indemnización: N; Tipo de Liquidación: J; "
                                       "Segunda Indemnización: N; Inhabilita Concepto de Vacaciones: S; "
                                       "Selecciona Grup. Prot.: N; Grupo Prototipos: (vacío); Paga Aplazamiento Vacaciones: N"),
                        QStringLiteral("[-] 05 Se elimina: Solo la empresa destino tiene estos parámetros"),
                        QStringLiteral("[-] 06 Se elimina: Solo la empresa destino tiene estos parámetros"),
                        QStringLiteral("[ ] 09 Se omite: La empresa destino no tiene este motivo de retiro."),
                    }));

    // A query by example showing only 05 narrows nothing of the comparison: the copy
    // works on all of the company's rows, and the form shows them all again.
    const QStringList unfiltered = shown;
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    FrmNmLqmre->DBQbe1->Kquery(QStringLiteral(" WHERE COD_MDEJ = '05'"));
    QCOMPARE(qry->RecordCount(), 1);
    openDialog([&](TCopiaEmpresaDialog* dialog) {
        shown = shownRows(dialog->findChild<QTreeWidget*>(QStringLiteral("CopiaDiferencias")));
    });
    QCOMPARE(shown, unfiltered);
    QCOMPARE(qry->RecordCount(), 4);

    // Another source shows its own differences: company 3 has no rows, so the target's
    // rows are all losses.
    openDialog([&](TCopiaEmpresaDialog* dialog) {
        auto* source = dialog->findChild<QComboBox*>(QStringLiteral("CopiaOrigen"));
        QTest::keyClick(source, Qt::Key_Down);
        QCOMPARE(dialog->Source(), 3);
        shown = shownRows(dialog->findChild<QTreeWidget*>(QStringLiteral("CopiaDiferencias")));
        QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("CopiaCopiar"))->isEnabled());
    });
    QCOMPARE(shown.size(), 4);
    for (const QString& row : shown)
        QVERIFY2(row.startsWith(QLatin1String("[-] ")) && row.contains(QLatin1String("Se elimina")), qPrintable(row));
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
}

void tst_CopiaEmpresa::copiesTickedRows()
{
    loadFixture();
    const QStringList before = targetRows();
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    bool closed = false;
    openDialog([&](TCopiaEmpresaDialog* dialog) {
        auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("CopiaDiferencias"));
        // Space ticks the loss of 06 (05 stays) and cannot tick the unchanged 01 or the
        // skipped 09.
        goToMotive(tree, QStringLiteral("06"));
        QTest::keyClick(tree, Qt::Key_Space);
        goToMotive(tree, QStringLiteral("09"));
        QTest::keyClick(tree, Qt::Key_Space);
        goToMotive(tree, QStringLiteral("01"));
        QTest::keyClick(tree, Qt::Key_Space);
        QStringList ticked;
        for (const TCopyRow& row : dialog->Ticked())
            ticked << row.Motive;
        QCOMPARE(ticked, (QStringList{QStringLiteral("02"), QStringLiteral("03"), QStringLiteral("06")}));
        QTest::keyClick(tree, Qt::Key_Return);
        closed = !dialog->isVisible();
    });
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
    QVERIFY(closed);

    // 01 and 05 untouched; 02 takes the source's values and 03 is new, both stamped by the
    // record rules with the session's user; 06 is gone; 09 was not copied.
    QCOMPARE(targetRows(), (QStringList{before.at(0),
                                        QStringLiteral("02|SINNS|2|S|PRUEBA|M"),
                                        QStringLiteral("03|NJNSN||N|PRUEBA|A"),
                                        before.at(2)}));
    QCOMPARE(m_db->Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 2")).value(0).toInt(), 4);

    // The form's rows are the server's, stamps included.
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QCOMPARE(qry->ChangeCount(), 0);
    QCOMPARE(qry->RecordCount(), 4);
    for (const char* motive : {"02", "03"}) {
        QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), QString::fromLatin1(motive)));
        const QDateTime stamp = qry->FieldByName(QStringLiteral("ACT_HORA"))->AsDateTime();
        QVERIFY2(stamp >= start && stamp <= QDateTime::currentDateTime(), qPrintable(stamp.toString(Qt::ISODate)));
    }
}

void tst_CopiaEmpresa::refusalLeavesTargetUnchanged_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("interference");
    QTest::addColumn<QString>("message");
    // Each happens while the differences are shown, before "Copiar".
    const struct {
        const char* Name;
        const char* Interference;
        const char* Message;
    } cases[] = {
        {"duplicate inserted by another session",
         "INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, ACT_USUA) VALUES (1, '03', 'S', 'OTRO')",
         "No se puede insertar un registro duplicado. Verifique el Motivo de Retiro e intente de nuevo."},
        // The server refuses the last row of the delta, after the others ran.
        {"row to delete changed by another session", "UPDATE NM_LQMRE SET INH_COVA = 'S' WHERE COD_EMPR = 1 AND COD_MDEJ = '06'",
         "El registro fue modificado o eliminado por otro usuario."},
        {"group removed after the differences", "DELETE FROM NM_GPROT WHERE COD_EMPR = 1 AND COD_GPRO = 2",
         "La empresa 1 ya no tiene el grupo de prototipos 2 (motivo 02). No se copió nada."},
        {"motive removed after the differences", "DELETE FROM NM_MDEJA WHERE COD_EMPR = 1 AND COD_MDEJ = '03'",
         "La empresa 1 ya no tiene el motivo de retiro 03. No se copió nada."},
    };
    for (const auto& c : cases)
        AddEngineCaseRows(c.Name, [&](QTestData& row) {
            row << QString::fromLatin1(c.Interference) << QString::fromUtf8(c.Message);
        });
}

void tst_CopiaEmpresa::refusalLeavesTargetUnchanged()
{
    QFETCH(QString, interference);
    QFETCH(QString, message);
    loadFixture();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QStringList before;
    QString shownMessage;
    bool stayed = false;
    QStringList shownAfter;
    openDialog([&](TCopiaEmpresaDialog* dialog) {
        auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("CopiaDiferencias"));
        goToMotive(tree, QStringLiteral("06"));
        QTest::keyClick(tree, Qt::Key_Space);
        QCOMPARE(dialog->Ticked().size(), 3);
        m_db->Query(interference);
        before = targetRows();
        QTest::keyClick(tree, Qt::Key_Return);
        stayed = dialog->isVisible();
        shownMessage = dialog->findChild<QLabel*>(QStringLiteral("CopiaMensaje"))->text();
        shownAfter = shownRows(tree);
    });
    QVERIFY(stayed);
    QCOMPARE(m_shown, QStringList{message});
    QCOMPARE(shownMessage, QStringLiteral("No se copió nada: ") + message);
    QCOMPARE(targetRows(), before);
    // The form holds no change of the copy: its rows are the target's as they were.
    QCOMPARE(qry->ChangeCount(), 0);
    QCOMPARE(qry->State(), dsBrowse);
    QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), QStringLiteral("02")));
    QCOMPARE(qry->FieldByName(QStringLiteral("LIQ_INDE"))->AsString(), QStringLiteral("N"));
    QVERIFY(!qry->Locate(QStringLiteral("COD_MDEJ"), QStringLiteral("03")) || interference.startsWith(QLatin1String("INSERT")));
    // The view shows the differences again as they are now.
    QVERIFY(!shownAfter.isEmpty());
}

void tst_CopiaEmpresa::unsavedEditRefused()
{
    loadFixture();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), QStringLiteral("02")));
    qry->Edit();
    qry->FieldByName(QStringLiteral("TIP_LIQU"))->SetAsString(QStringLiteral("J"));
    FrmNmLqmre->Find<TMenuItem>(QStringLiteral("CopiarParametros1"))->Action()->trigger();
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(m_shown, QStringList{QStringLiteral("Hay cambios sin guardar en los parámetros. Guárdelos o cancélelos antes de "
                                                 "copiar de otra empresa.")});
    // The edit is kept as it was.
    QCOMPARE(qry->State(), dsEdit);
    QCOMPARE(qry->FieldByName(QStringLiteral("TIP_LIQU"))->AsString(), QStringLiteral("J"));
}

QTEST_MAIN(tst_CopiaEmpresa)
#include "tst_copiaempresa.moc"

// Three rows changed, one deleted and one added after a moment; "Restaurar parámetros al"
// that moment, by the keyboard, shows each and restores them all: the company's rows are
// the as-of view of that moment again, and the restore is in the history as changes.
void tst_CopiaEmpresa::restoresToAMoment()
{
    loadFixture();
    const QStringList before = targetRows();
    // The moment is a whole second; the changes come in a later one.
    const QDateTime moment = QDateTime::currentDateTime();
    QTest::qWait(1100);
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const auto change = [qry](const char* motive, const char* field, const char* value) {
        QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), QString::fromLatin1(motive)));
        qry->Edit();
        qry->FieldByName(QString::fromLatin1(field))->SetAsString(QString::fromLatin1(value));
        qry->Post();
    };
    change("01", "LIQ_INDE", "N");
    change("02", "TIP_LIQU", "J");
    change("05", "PAG_APVA", "N");
    QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), QStringLiteral("06")));
    qry->Delete();
    qry->Append();
    qry->FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(QStringLiteral("03"));
    qry->FieldByName(QStringLiteral("LIQ_INDE"))->SetAsString(QStringLiteral("S"));
    qry->Post();
    if (qry->ChangeCount() > 0)
        QCOMPARE(qry->ApplyUpdates(0), 0);
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
    QCOMPARE(targetRows().size(), 4);
    QVERIFY(targetRows() != before);
    const int historyBefore =
        m_db->Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA WHERE NOM_TABL = 'NM_LQMRE'")).value(0).toInt();

    TMenuItem* item = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("RestaurarParametros1"));
    QVERIFY(item);
    QCOMPARE(item->Action()->text(), QStringLiteral("Resta&urar parámetros al..."));
    QStringList shown;
    QString title;
    bool restored = false;
    whenModalShown<QDialog>([&](QDialog* ask) {
        QCOMPARE(ask->windowTitle(), QStringLiteral("Restaurar parámetros al"));
        auto* edit = ask->findChild<QDateTimeEdit*>(QStringLiteral("VigentesMomento"));
        QVERIFY(edit);
        QCOMPARE(QApplication::focusWidget(), edit);
        edit->setDateTime(moment);
        whenModalShown<TCopiaEmpresaDialog>([&](TCopiaEmpresaDialog* dialog) {
            title = dialog->windowTitle();
            auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("CopiaDiferencias"));
            QCOMPARE(QApplication::focusWidget(), tree);
            QVERIFY(!dialog->findChild<QComboBox*>(QStringLiteral("CopiaOrigen"))->isVisible());
            shown = shownRows(tree);
            QTest::keyClick(tree, Qt::Key_Return);
            restored = !dialog->isVisible();
            if (!restored)
                dialog->reject();
        });
        QTest::keyClick(edit, Qt::Key_Return);
    });
    item->Action()->trigger();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
    QCOMPARE(title, QStringLiteral("Restaurar parámetros al %1").arg(moment.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
    QCOMPARE(shown, (QStringList{
                        QStringLiteral("[x] 01 Cambia: Liquida Indemnización: N → S"),
                        QStringLiteral("[x] 02 Cambia: Tipo de Liquidación: J → N"),
                        QStringLiteral("[x] 03 Se elimina: No tenía parámetros en ese momento"),
                        QStringLiteral("[x] 05 Cambia: Paga Aplazamiento Vacaciones: N → S"),
                        QStringLiteral("[x] 06 Se agrega: Liquida Indemnización: S; Tipo de Liquidación: N; "
                                       "Segunda Indemnización: N; Inhabilita Concepto de Vacaciones: N; "
                                       "Selecciona Grup. Prot.: N; Grupo Prototipos: (vacío); Paga Aplazamiento Vacaciones: N"),
                    }));
    QVERIFY(restored);
    // The values as they were; the stamps are the restore's, written by the record rules.
    QStringList values, valuesBefore;
    for (const QString& row : targetRows())
        values << row.section(QLatin1Char('|'), 0, 3);
    for (const QString& row : before)
        valuesBefore << row.section(QLatin1Char('|'), 0, 3);
    QCOMPARE(values, valuesBefore);
    // Five changes, each in the history as the session user's.
    QVERIFY(m_db->Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA WHERE NOM_TABL = 'NM_LQMRE'")).value(0).toInt()
            > historyBefore + 4);
    QCOMPARE(m_db->Query(QStringLiteral("SELECT COUNT(DISTINCT LLA_REGI) FROM GN_HISTORIA WHERE NOM_TABL = 'NM_LQMRE' AND "
                                        "ACT_USUA = 'PRUEBA' AND ID > (SELECT MAX(ID) - 40 FROM GN_HISTORIA)")).value(0).toInt(),
             5);
}
