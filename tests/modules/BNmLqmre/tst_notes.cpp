// The maintenance form's notes, as a person uses them on every engine: the notes button
// opens the window of this program and company, a note typed and saved with Ctrl+Enter is
// listed first with who wrote it, and another company has notes of its own.
#include "CNmLqmre.h"
#include "Dialogs.h"
#include "TBNavegador.h"
#include "TBsCmbCodigo.h"
#include "ModuleTests.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace TestDatabases;

namespace {

// Looked up by name at every call, so nothing is kept from a form that has since been unloaded. It
// needs FrmNmLqmre to be loaded.
TBNotas* notesButton()
{
    return FrmNmLqmre->Find<TBNotas>(QStringLiteral("NotasBorvan"));
}

// Null once the window is closed, so part(), listed() and typeNote() work only while it is open,
// that is inside a WhenShown callback.
QWidget* notesWindow()
{
    return notesButton()->NotesWindow();
}

// The result is null when no child has both this name and type W; the callers use it without
// checking.
template <class W> W* part(const char* name)
{
    return notesWindow()->findChild<W*>(QString::fromLatin1(name));
}

// The notes listed, one "user: text" each, top first.
QStringList listed()
{
    auto* list = part<QTableWidget>("NotasLista");
    QStringList notes;
    for (int row = 0; row < list->rowCount(); ++row)
        notes << list->item(row, 1)->text() + QStringLiteral(": ") + list->item(row, 2)->text();
    return notes;
}

void typeNote(const QString& text)
{
    auto* box = part<QPlainTextEdit>("NotasTexto");
    // The box must already have the focus, which also checks that the window opens ready for
    // typing and is so again after a save. A failure here leaves only this helper, not the calling
    // test.
    QCOMPARE(QApplication::focusWidget(), box);
    for (const QChar c : text) {
        // A plain Return adds a line to the note; only with Ctrl does it save.
        if (c == QLatin1Char('\n'))
            QTest::keyClick(box, Qt::Key_Return);
        else if (c.unicode() < 128)
            QTest::keyClick(box, char(c.unicode()));
        else   // a letter of a Spanish keyboard that QTest has no key code for
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace

class tst_Notes : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addAndList_data() { AddEngineRows(); }
    void addAndList();

private:
    std::unique_ptr<TTestDatabase> m_db;
    QStringList m_shown;
};

void tst_Notes::init()
{
    m_shown.clear();
    ModuleTests::CollectShownErrors(m_shown);
    ModuleTests::CloseModalsAfter(20000);
}

void tst_Notes::cleanup()
{
    // The module goes first, while the database it was loaded on still exists. QtTest runs this
    // after a failed check too, so the next engine starts afresh.
    DescargarModulo();
    m_db.reset();
    Application->OnException = nullptr;
}

void tst_Notes::addAndList()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    ModuleTests::LoadModuleOn(*m_db);
    FrmNmLqmre->Show();
    QVERIFY(notesButton());

    QString title, heading;
    QStringList before, afterFirst, afterSecond;
    // Both start as the opposite of what is expected, so the checks fail if the callback never
    // runs.
    bool emptyShown = false, saveEnabledWhenEmpty = true;
    // Set before the click, which returns only when the window has closed. Values are gathered
    // here and compared afterwards, because a failed check inside the lambda would leave just the
    // lambda, with the window still open.
    ModuleTests::WhenShown([&] {
        title = notesWindow()->windowTitle();
        before = listed();
        emptyShown = part<QLabel>("NotasVacio")->isVisibleTo(notesWindow());
        saveEnabledWhenEmpty = part<QPushButton>("NotasGuardar")->isEnabled();
        typeNote(QStringLiteral("Revisar el motivo 05\ncon nómina"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
        afterFirst = listed();
        typeNote(QStringLiteral("Segunda nota"));
        // Key_Enter is the keypad's key, Key_Return the main one; each must save with Ctrl.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::ControlModifier);
        afterSecond = listed();
        QVERIFY(part<QPlainTextEdit>("NotasTexto")->toPlainText().isEmpty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QTest::mouseClick(notesButton()->ToolButton(), Qt::LeftButton);
    QVERIFY(!notesWindow());
    QCOMPARE(m_shown, QStringList());
    QCOMPARE(title, QStringLiteral("Parametros Liq. Definitiva por Motivos de Retiro"));
    QCOMPARE(before, QStringList());
    QVERIFY(emptyShown);
    QVERIFY(!saveEnabledWhenEmpty);
    QCOMPARE(afterFirst, QStringList{"PRUEBA: Revisar el motivo 05\ncon nómina"});
    QCOMPARE(afterSecond, (QStringList{"PRUEBA: Segunda nota", "PRUEBA: Revisar el motivo 05\ncon nómina"}));
    // Counted in the table itself, so the two notes are known to be stored under company 1 and not
    // just listed.
    QCOMPARE(m_db->Query(QStringLiteral("SELECT COUNT(*) FROM GN_NOTAS WHERE NOM_PROG = 'BNmLqmre' AND COD_EMPR = 1 "
                                        "AND ACT_USUA = 'PRUEBA'")),
             QVariantList{2});

    // Another company's window lists its own notes only.
    TBsCmbCodigo* combo = FrmNmLqmre->cmbEmpresa;
    // Chosen by its code, not its position in the list; OnChange is then called explicitly to make
    // the form switch company.
    combo->SetItemIndex(combo->Codigos().IndexOf(QStringLiteral("2")));
    SERVER_CALL(combo->OnChange(combo));
    QStringList otherCompany;
    ModuleTests::WhenShown([&] {
        otherCompany = listed();
        part<QPushButton>("NotasCerrar")->click();
    });
    QTest::mouseClick(notesButton()->ToolButton(), Qt::LeftButton);
    QCOMPARE(otherCompany, QStringList());
    QCOMPARE(m_shown, QStringList());
}

QTEST_MAIN(tst_Notes)
#include "tst_notes.moc"
