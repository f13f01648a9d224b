// The parameter table as a spreadsheet through the maintenance form, on every engine: the
// export read back by the import; files with good and refused rows, every refusal shown
// with its line and reason before anything is saved, then saved together with Enter or
// not at all with Esc; files the import refuses as a whole; a server refusal at the save
// that leaves the table as it was; and the refusal while the form holds unsaved changes.
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Fields.h"
#include "Menus.h"
#include "SDCOMConnection.h"
#include "ModuleTests.h"
#include "SClientDataSet.h"
#include "SheetReader.h"
#include "StdCtrls.h"
#include "TestDatabases.h"
#include "UImportar.h"
#include "UNmLqmre.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <xlsxwriter.h>

using namespace TestDatabases;

using TSheet = QList<QVariantList>;

namespace {

// The seven labels in the order every TSheet row below follows: cell 0 is the motive, cell 5 the
// group code, cell 6 the last letter. Changing this order shifts the meaning of all those rows
// without a compile error. The export writes a name column as well, which this list leaves out.
const QStringList kHeadings{QStringLiteral("Código Motivo de Retiro"), QStringLiteral("Liquida Indemnización"),
                            QStringLiteral("Tipo de Liquidación"), QStringLiteral("Inhabilita Concepto de Vacaciones"),
                            QStringLiteral("Selecciona Grup. Prot."), QStringLiteral("Grupo Prototipos"),
                            QStringLiteral("Paga Aplazamiento Vacaciones")};

// Turns the labels into variants so they can stand as row 0 of a TSheet, which writeFile then
// writes as text cells like any other row.
QVariantList headings()
{
    QVariantList row;
    for (const QString& heading : kHeadings)
        row.append(heading);
    return row;
}

// The rows of company 1 as the table holds them, one text per row.
QStringList tableRows(const TTestDatabase& db, const QString& where = QStringLiteral("COD_EMPR = 1"))
{
    // COALESCE is needed on each nullable column because a NULL joined with || would make the
    // whole row text NULL. A dash therefore stands for NULL: the fixture's motive 01 reads
    // "01|SJNSS|2|N|ADMIN|A" and motive 02, with two NULLs, reads "02|NI-NN|-|S|ADMIN|M". Tests
    // cut these texts at the bars, so the field order matters to them.
    const QVariantList rows = db.Query(QStringLiteral(
        "SELECT COD_MDEJ || '|' || COALESCE(LIQ_INDE, '-') || COALESCE(TIP_LIQU, '-') || COALESCE(OTR_INDE, '-') || "
        "COALESCE(INH_COVA, '-') || COALESCE(OTR_GPRO, '-') || '|' || COALESCE(CAST(COD_GPRO AS varchar(6)), '-') || '|' || "
        "COALESCE(PAG_APVA, '-') || '|' || COALESCE(ACT_USUA, '-') || '|' || COALESCE(ACT_ESTA, '-') "
        "FROM NM_LQMRE WHERE %1 ORDER BY COD_MDEJ").arg(where));
    QStringList out;
    for (const QVariant& row : rows)
        out.append(row.toString().trimmed());
    return out;
}

} // namespace

// Qt Test calls init and cleanup around every data row, so each engine and case starts with a
// fresh database and a freshly loaded module. A test calls loadFixture itself, reaches the dialog
// through import, and then compares three things: the messages in m_shown, the rows read straight
// from the server with tableRows, and the state of the module's dataset.
class tst_Importar : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void fileCases_data();
    void fileCases();
    // loadFixture fetches a column named engine, so the data function of each test that calls it
    // has to supply one.
    void escSavesNothing_data() { AddEngineRows(); }
    void escSavesNothing();
    void serverRefusalLeavesTable_data() { AddEngineRows(); }
    void serverRefusalLeavesTable();
    void refusedWithUnsavedChanges_data() { AddEngineRows(); }
    void refusedWithUnsavedChanges();
    void checkAsksForAllRowsAtOnce_data();
    void checkAsksForAllRowsAtOnce();
    void statusLineFollowsTheImport_data() { AddEngineRows(); }
    void statusLineFollowsTheImport();

private:
    // Company 1: motives 01 02 03 07 10 11, groups 1 and 2, parameters of 01 and 02;
    // company 2: motive 03 and group 9.
    void loadFixture();
    // Only one of the two contents is used: sheet when format is "xlsx", bytes otherwise. Callers
    // pass an empty value for the other.
    QString writeFile(const QString& format, const TSheet& sheet, const QByteArray& bytes);
    // Triggers the import of the file; action runs on the result dialog when one shows.
    void import(const QString& file, const std::function<void(TImportarDialog*)>& action);
    // Gives an empty list both when the dialog has no refusal table and when that table has no
    // rows.
    QStringList refusalsShown(TImportarDialog* dialog) const;

    // Held by pointer because each data row may need another engine, and because cleanup has to
    // choose the moment it is released.
    std::unique_ptr<TTestDatabase> m_db;
    // Shared by all tests of the run and removed with the test object, which is why writeFile
    // numbers its files.
    QTemporaryDir m_dir;
    // Collects the error messages the module shows, so that a test can require none, or exactly
    // one with a given text.
    QStringList m_shown;
    // Set by import and cleared only in init, so after a second import in the same test it still
    // tells of the first one.
    bool m_dialogShown = false;
};

void tst_Importar::init()
{
    // The test object lives through all data rows, so what an earlier row left in these members
    // has to be cleared before the collector is installed.
    m_shown.clear();
    m_dialogShown = false;
    ModuleTests::CollectShownErrors(m_shown, true);
    // trigger() in import returns only once the dialog is closed, so a modal window that nothing
    // closes would hold the whole run.
    ModuleTests::CloseModalsAfter(60000);
}

void tst_Importar::cleanup()
{
    // Runs after failed tests too, so the module may be missing or its dataset still in the middle
    // of an edit, as refusedWithUnsavedChanges leaves it on purpose. The open edit is cancelled
    // first, then the changes already posted to the dataset but not saved.
    if (DtmNmLqmre && (DtmNmLqmre->QryNmLqmre->State() == dsInsert || DtmNmLqmre->QryNmLqmre->State() == dsEdit))
        DtmNmLqmre->QryNmLqmre->Cancel();
    if (DtmNmLqmre)
        DtmNmLqmre->QryNmLqmre->CancelUpdates();
    DescargarModulo();
    // The module was loaded on this database, so the database is released only after the module is
    // unloaded.
    m_db.reset();
    // The handler belongs to the global Application object and would otherwise outlive the test
    // that needed it.
    Application->OnException = nullptr;
}

// Called from the test and not from init, since the engine comes from the test's own data row. All
// rows are inserted before the module is loaded, so the form opens with them: two parameters of
// company 1.
void tst_Importar::loadFixture()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    // The parameters are deleted before the motives and groups their codes refer to. The deletes
    // cover every company, so the counts in the tests start from a known state.
    for (const char* table : {"NM_LQMRE", "NM_MDEJA", "NM_GPROT"})
        m_db->Query(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    // Each text is a pair of ready SQL literals, code and name, pasted as it is into the VALUES
    // list.
    for (const char* motive : {"'01', 'Renuncia'", "'02', 'Despido'", "'03', 'Jubilación'", "'07', 'Mutuo acuerdo'",
                               "'10', 'Fin de contrato'", "'11', 'Muerte'"})
        m_db->Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (1, %1)").arg(QLatin1String(motive)));
    // Motive 03 exists in both companies under different names, while group 9 exists only in
    // company 2. That lets the file cases show that a look-up keeps to company 1: a row with group
    // 9 has to be refused.
    m_db->Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (2, '03', 'Otra empresa')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (1, 1, 'Operarios')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (1, 2, 'Administrativos')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (2, 9, 'Otra empresa')"));
    // The two rows differ on purpose: 01 has a group and no NULL, 02 has a NULL letter, a NULL
    // group and the state M. The round trip thus covers empty values and a stamp that has to
    // change.
    m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (ACT_USUA, ACT_ESTA, COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, "
                               "OTR_INDE, INH_COVA, OTR_GPRO, COD_GPRO, PAG_APVA) "
                               "VALUES ('ADMIN', 'A', 1, '01', 'S', 'J', 'N', 'S', 'S', 2, 'N')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (ACT_USUA, ACT_ESTA, COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, "
                               "OTR_INDE, INH_COVA, OTR_GPRO, COD_GPRO, PAG_APVA) "
                               "VALUES ('ADMIN', 'M', 1, '02', 'N', 'I', NULL, 'N', 'N', NULL, 'S')"));
    ModuleTests::LoadModuleOn(*m_db);
    FrmNmLqmre->Show();
    // The tests send keys to the focus widget, which is null while no window of the application is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(FrmNmLqmre->Widget()));
}

// Returns the path of a new file in the temporary directory. A file that cannot be written ends
// the run through qFatal, since no check after it would mean anything.
QString tst_Importar::writeFile(const QString& format, const TSheet& sheet, const QByteArray& bytes)
{
    // Static so that the number keeps growing over all data rows. The directory is shared, and a
    // reused name would overwrite an earlier file.
    static int count = 0;
    // Every format other than "xlsx" gets the csv extension, including "raw", even when the bytes
    // are no csv at all.
    const QString path = m_dir.filePath(QStringLiteral("archivo%1.%2").arg(++count).arg(format == QLatin1String("xlsx")
                                                                                               ? QStringLiteral("xlsx")
                                                                                               : QStringLiteral("csv")));
    if (format == QLatin1String("xlsx")) {
        lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
        lxw_worksheet* ws = workbook_add_worksheet(book, nullptr);
        for (int r = 0; r < sheet.size(); ++r)
            for (int c = 0; c < sheet.at(r).size(); ++c) {
                // The type of the variant decides the type of the cell, and the cases depend on
                // it: "03" as text keeps its zero, while the integer 1 becomes a number cell. An
                // invalid QVariant writes nothing and leaves the cell blank. An empty row writes
                // nothing either, but the rows after it keep their line numbers.
                const QVariant& v = sheet.at(r).at(c);
                if (v.typeId() == QMetaType::QString)
                    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), v.toString().toUtf8().constData(), nullptr);
                else if (v.typeId() == QMetaType::Bool)
                    worksheet_write_boolean(ws, lxw_row_t(r), lxw_col_t(c), v.toBool(), nullptr);
                else if (v.isValid())
                    worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), v.toDouble(), nullptr);
            }
        // libxlsxwriter keeps the sheet in memory or temporary storage and produces the file at
        // the close, so the path is of no use before this call. The close also frees the book.
        if (workbook_close(book) != LXW_NO_ERROR)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Opened without the Text flag, so byte order mark, line ends and zero bytes reach the disk
    // unchanged. The QFile closes as the function returns, before the caller can read the file.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

void tst_Importar::import(const QString& file, const std::function<void(TImportarDialog*)>& action)
{
    // Returns after the whole import is over, with the dialog closed. The action runs inside this
    // call, so the caller's locals it captures by reference are still alive and can be read
    // afterwards.
    TMenuItem* item = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("ImportarParametros1"));
    QVERIFY(item);
    // Stands in for the file chooser. The path is captured by value because the hook stays on the
    // form after this function returns.
    FrmNmLqmre->ChooseOpenFile = [file](const QString&) { return file; };
    // Has to be queued before the menu action is triggered: trigger() blocks in the dialog's own
    // event loop, and that loop is what runs this timer. The action is copied because, when no
    // dialog opens, the timer can fire after import has returned.
    QTimer::singleShot(0, qApp, [this, action] {
        auto* dialog = qobject_cast<TImportarDialog*>(QApplication::activeModalWidget());
        // For a file refused as a whole there is no result dialog. m_dialogShown then stays false,
        // which fileCases checks.
        if (!dialog)
            return;
        m_dialogShown = true;
        // A dialog counts as active while its parent window is; the keys need its own.
        QTRY_VERIFY(dialog->isActiveWindow());
        // A failed check inside the action leaves only the action, so the dialog may still be open
        // afterwards. The reject that follows closes it and lets trigger() return.
        action(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    // Runs the complete import synchronously, from the file chooser hook to the save or the
    // cancel.
    item->Action()->trigger();
    QVERIFY(!QApplication::activeModalWidget());
}

QStringList tst_Importar::refusalsShown(TImportarDialog* dialog) const
{
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("ImportarRechazos"));
    QStringList out;
    // The null test stands in the loop condition, so a dialog without the table simply yields no
    // texts. Columns 0, 1 and 2 are the file line, the motive and the reason, giving for example
    // "5 [99]: El motivo…", or "14 []: …" where the motive is blank. The arg call with three texts
    // replaces them in one pass, so a percent sign in a reason is not taken for a place marker.
    for (int r = 0; table && r < table->rowCount(); ++r)
        out.append(QStringLiteral("%1 [%2]: %3")
                       .arg(table->item(r, 0)->text(), table->item(r, 1)->text(), table->item(r, 2)->text()));
    return out;
}

void tst_Importar::roundTrip_data()
{
    QTest::addColumn<QString>("engine");
    // The suffix reaches the export and the import only as the extension of the chosen file name.
    QTest::addColumn<QString>("suffix");
    for (const QString& engine : Engines()) {
        QTest::addRow("%s: xlsx", qPrintable(engine)) << engine << QStringLiteral("xlsx");
        QTest::addRow("%s: csv", qPrintable(engine)) << engine << QStringLiteral("csv");
    }
}

void tst_Importar::roundTrip()
{
    QFETCH(QString, suffix);
    loadFixture();
    // Taken before the export and compared after the delete and import, so it has to be read while
    // the fixture rows are still there.
    const QStringList before = tableRows(*m_db);
    // Both commands follow the base form's exports in Archivo.
    TMenuItem* archivo = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("Archivo1"));
    QStringList order;
    for (int i = 0; i < archivo->Count(); ++i)
        order.append(archivo->Items(i)->Name());
    const qsizetype xlsx = order.indexOf(QStringLiteral("ExportarXLSX1"));
    // Comparing a slice of three names checks both that the commands exist and that nothing stands
    // between them.
    QCOMPARE(order.mid(xlsx, 3), (QStringList{"ExportarXLSX1", "ExportarParametros1", "ImportarParametros1"}));

    const QString file = m_dir.filePath(QStringLiteral("exportado.") + suffix);
    FrmNmLqmre->ChooseSaveFile = [file](const QString&, const QString&) { return file; };
    FrmNmLqmre->Find<TMenuItem>(QStringLiteral("ExportarParametros1"))->Action()->trigger();
    // An export that failed would show a message; checking here keeps that from surfacing later as
    // an unreadable file.
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));

    // Display labels as headings, the names beside the codes, the letters as stored.
    const TSheetTable written = ReadSheetFile(file);
    QCOMPARE(written.Headings.mid(0, 4), (QStringList{"Código Motivo de Retiro", "Nombre Motivo de Retiro",
                                                      "Liquida Indemnización", "Tipo de Liquidación"}));
    QCOMPARE(written.Rows.size(), 2);
    // The code has to come back as the text "01" from both formats. Read as a number it would be 1
    // and no longer match the motive.
    QCOMPARE(written.Rows.at(0).Cells.mid(0, 4),
             (QVariantList{QStringLiteral("01"), QStringLiteral("Renuncia"), QStringLiteral("S"), QStringLiteral("J")}));

    // Empties the table behind the form's back; the refresh then drops the two rows the form still
    // holds. Without that step the final count of 2 would not prove that the rows came from the
    // file.
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    FrmNmLqmre->Refrescar1Click(nullptr);
    // The starting text can never equal an empty list, so the comparison below fails if the action
    // did not run.
    QStringList refused{QStringLiteral("none yet")};
    import(file, [&](TImportarDialog* dialog) {
        refused = refusalsShown(dialog);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QVERIFY(m_dialogShown);
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
    QCOMPARE(refused, QStringList());
    // The same parameters, stamped anew by the rules: this user, a new row.
    QStringList expected;
    // Keeps the first four fields and replaces the stamp: "02|NI-NN|-|S|ADMIN|M" becomes
    // "02|NI-NN|-|S|PRUEBA|A". The dashes have to survive, so a NULL must come back as NULL and
    // not as some default.
    for (QString row : before)
        expected.append(row.section(QLatin1Char('|'), 0, 3) + QStringLiteral("|PRUEBA|A"));
    QCOMPARE(tableRows(*m_db), expected);
    // No change may be left pending in the dataset once the server has the rows.
    QCOMPARE(DtmNmLqmre->QryNmLqmre->ChangeCount(), 0);
    QCOMPARE(DtmNmLqmre->QryNmLqmre->RecordCount(), 2);
}

void tst_Importar::fileCases_data()
{
    QTest::addColumn<QString>("engine");
    // A case gives either refusals and saved, or error. With an error text fileCases stops early
    // and never looks at the other two.
    QTest::addColumn<QString>("format");   // xlsx: made from sheet; raw: bytes as a .csv file
    QTest::addColumn<TSheet>("sheet");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("refusals");   // "line [motive]: start of the reason"
    QTest::addColumn<QStringList>("saved");      // the motives the import adds
    QTest::addColumn<QString>("error");          // the file refused as a whole

    const TSheet mixed{
        headings(),
        {"03", "S", "N", "N", "S", 1, "S"},
        {"07", "X", "N", "N", "N", QVariant(), "S"},
        {"10", "S", "J", "N", "N", QVariant(), "Q"},
        {"99", "S", "N", "N", "N", QVariant(), "S"},
        {"03", "N", "N", "N", "N", QVariant(), "N"},
        {"01", "N", "N", "N", "N", QVariant(), "N"},
        {},
        {"10", "s", "Normal", "No", true, 2, "S"},
        {"11", "S", "N", "N", "S", 9, "S"},
        {1, "S", "N", "N", "N", QVariant(), "S"},
        {"123456", "S", "N", "N", "N", QVariant(), "S"},
        {"12", "S", "N", "N", "N", "abc", "S"},
        {QVariant(), "S", "N"},
    };
    const QStringList mixedRefusals{
        "3 [07]: «Liquida Indemnización»: el valor «X» no está permitido; los valores permitidos son «S» o «N».",
        "4 [10]: Los valores permitidos son S o  N",
        "5 [99]: El motivo de retiro 99 no existe en la empresa 1.",
        "6 [03]: El motivo 03 ya está en la línea 2 del archivo.",
        "7 [01]: No se puede insertar un registro duplicado. Verifique el Motivo de Retiro e intente de nuevo.",
        "9 [10]: El motivo 10 ya está en la línea 4 del archivo.",
        "10 [11]: El grupo de prototipos 9 no existe en la empresa 1.",
        "11 [1]: El motivo de retiro 1 no existe en la empresa 1.",
        "12 [123456]: «Código Motivo de Retiro»: «123456» tiene más de 5 caracteres.",
        "13 [12]: ",
        "14 []: Falta el código del motivo de retiro.",
    };
    // Without the repeated 10 of line 4, line 9 (display texts, a boolean, lower case) goes in.
    TSheet texts = mixed;
    texts[3][0] = QStringLiteral("02");
    QStringList textsRefusals = mixedRefusals;
    textsRefusals[1] = QStringLiteral("4 [02]: Los valores permitidos son S o  N");
    textsRefusals.removeAt(5);

    const QByteArray csv("\xEF\xBB\xBF" "Código Motivo de Retiro;Tipo de Liquidación;Nombre Motivo de Retiro;Empresa;Usuario\r\n"
                         "\"03\";\"I\";\"Jubilación; total\";5;OTRO\r\n"
                         "07;X;\"dos\r\nlíneas\";;\r\n"
                         "10;\"D\";;;\r\n");
    for (const QString& engine : Engines()) {
        // Starts a data row with the engine already streamed in. The caller streams the other six
        // columns in the order they were declared.
        const auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s: %s", qPrintable(engine), name) << engine; };
        row("xlsx: good rows beside each kind of refusal")
            << "xlsx" << mixed << QByteArray() << mixedRefusals << QStringList{"03"} << QString();
        row("xlsx: display texts, booleans and lower case")
            << "xlsx" << texts << QByteArray() << textsRefusals << QStringList{"03", "10"} << QString();
        row("csv: semicolons, quotes, a line break inside, names and stamp ignored")
            << "raw" << TSheet() << csv
            << QStringList{"3 [07]: «Tipo de Liquidación»: el valor «X» no está permitido; los valores permitidos son "
                           "«N», «I», «J» o «D»."}
            << QStringList{"03", "10"} << QString();
        // Lower-case field names must be recognised like the labels, and a file may leave out
        // columns other than the motive.
        row("csv: field names as headings") << "raw" << TSheet() << QByteArray("cod_mdej,TIP_LIQU\n11,J\n")
                                            << QStringList() << QStringList{"11"} << QString();
        // With no accepted row the saved list is empty, and fileCases then expects the dialog to
        // have no save button.
        row("only refused rows: nothing to save")
            << "raw" << TSheet() << QByteArray("COD_MDEJ\n99\n") << QStringList{"2 [99]: El motivo de retiro 99 no existe"}
            << QStringList() << QString();
        row("empty file") << "raw" << TSheet() << QByteArray() << QStringList() << QStringList() << "está vacío";
        // The length is given because the bytes contain zeros; without it QByteArray would stop at
        // the first one.
        row("not a spreadsheet") << "raw" << TSheet() << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << QStringList()
                                 << QStringList() << "no es una hoja de cálculo";
        row("headings without rows") << "raw" << TSheet() << QByteArray("COD_MDEJ\r\n") << QStringList() << QStringList()
                                     << "no tiene filas de parámetros";
        row("unknown headings") << "raw" << TSheet() << QByteArray("Código Motivo de Retiro,Color,Talla\n03,rojo,M\n")
                                << QStringList() << QStringList()
                                << "encabezados que no son campos de los parámetros: «Color» o «Talla»";
        row("no motive column") << "raw" << TSheet() << QByteArray("Tipo de Liquidación\nN\n") << QStringList()
                                << QStringList() << "Falta la columna «Código Motivo de Retiro»";
        // One heading is the field's name and the other its label, so the repeat shows only after
        // both are resolved to a field.
        row("the same field twice") << "raw" << TSheet() << QByteArray("COD_MDEJ,Código Motivo de Retiro\n03,03\n")
                                    << QStringList() << QStringList() << "son el mismo campo";
    }
}

// Drives every case the same way: press Enter in the dialog, then compare the server's rows with
// the expected ones. The dialog's contents are copied inside the action, because the dialog is
// closed by the time import returns.
void tst_Importar::fileCases()
{
    QFETCH(QString, format);
    QFETCH(TSheet, sheet);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, refusals);
    QFETCH(QStringList, saved);
    QFETCH(QString, error);
    loadFixture();
    const QStringList before = tableRows(*m_db);
    const QString file = writeFile(format, sheet, bytes);

    QStringList shown;
    QStringList whileShown;
    bool canSave = false;
    import(file, [&](TImportarDialog* dialog) {
        shown = refusalsShown(dialog);
        // Read from the server while the dialog is still open, which is the only moment that can
        // show an early save.
        whileShown = tableRows(*m_db);
        canSave = dialog->findChild<QPushButton*>(QStringLiteral("ImportarGuardar")) != nullptr;
        // With refusals the keyboard starts on their list; Enter saves from there too.
        auto* list = dialog->findChild<QTableWidget*>(QStringLiteral("ImportarRechazos"));
        // Focus has to be on the list exactly when there are refusals. If this check fails the
        // keys below are not sent and import closes the dialog.
        QCOMPARE(QApplication::focusWidget() == list, !shown.isEmpty());
        if (!shown.isEmpty())
            QTest::keyClick(list, Qt::Key_Down);
        // The key goes to whatever has the focus, as it would for a person. If Enter leaves the
        // dialog open, import rejects it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    // A file refused as a whole gives one message, no dialog and an unchanged table. The message
    // is searched for a fragment, so the words around it may change.
    if (!error.isEmpty()) {
        QVERIFY(!m_dialogShown);
        QCOMPARE(m_shown.size(), 1);
        QVERIFY2(m_shown.at(0).contains(error), qPrintable(m_shown.at(0)));
        QCOMPARE(tableRows(*m_db), before);
        return;
    }
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
    QVERIFY(m_dialogShown);
    QCOMPARE(whileShown, before);   // nothing saved while the person reads the refusals
    // The sizes are compared first because the loop indexes both lists with the same i.
    QCOMPARE(shown.size(), refusals.size());
    for (int i = 0; i < refusals.size(); ++i)
        QVERIFY2(shown.at(i).startsWith(refusals.at(i)), qPrintable(shown.at(i) + QStringLiteral("\nexpected: ") + refusals.at(i)));
    QCOMPARE(canSave, !saved.isEmpty());
    QStringList added;
    // Fixture rows carry the user ADMIN, so the stamp alone picks out what the import added.
    // tableRows sorts by motive, so each case has to list its saved codes in ascending order.
    for (const QString& row : tableRows(*m_db, QStringLiteral("COD_EMPR = 1 AND ACT_USUA = 'PRUEBA' AND ACT_ESTA = 'A'")))
        added.append(row.section(QLatin1Char('|'), 0, 0));
    QCOMPARE(added, saved);
    // Catches rows that slipped in with another stamp: the mixed case must end with 2 + 1 = 3
    // rows.
    QCOMPARE(tableRows(*m_db).size(), before.size() + saved.size());
    QCOMPARE(DtmNmLqmre->QryNmLqmre->ChangeCount(), 0);
}

void tst_Importar::escSavesNothing()
{
    loadFixture();
    const QStringList before = tableRows(*m_db);
    // Compared again at the end: the accepted rows must also leave the form's dataset, not just
    // stay off the server.
    const int shownRows = DtmNmLqmre->QryNmLqmre->RecordCount();
    bool saveFocused = false;
    import(writeFile(QStringLiteral("raw"), {}, QByteArray("COD_MDEJ,TIP_LIQU\n03,N\n10,I\n")), [&](TImportarDialog* dialog) {
        saveFocused = QApplication::focusWidget() == dialog->findChild<QPushButton*>(QStringLiteral("ImportarGuardar"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Checked inside the action because import would close a dialog left open, and Esc would
        // then seem to have worked.
        QVERIFY(!dialog->isVisible());
    });
    QVERIFY(m_dialogShown);
    QVERIFY(saveFocused);   // no refusal to read: the keyboard is on the save button
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
    QCOMPARE(tableRows(*m_db), before);
    QCOMPARE(DtmNmLqmre->QryNmLqmre->ChangeCount(), 0);
    QCOMPARE(DtmNmLqmre->QryNmLqmre->RecordCount(), shownRows);
}

void tst_Importar::serverRefusalLeavesTable()
{
    loadFixture();
    // Another user saves motive 10 while the person reads the result: the save of 03 and
    // 10 is refused as a whole and the table keeps only the other user's row.
    import(writeFile(QStringLiteral("raw"), {}, QByteArray("COD_MDEJ,TIP_LIQU\n03,N\n10,I\n")), [&](TImportarDialog*) {
        // Goes in through the test's own database object after the check has already accepted
        // motive 10, so only the save can meet the conflict. The letter D differs from the file's
        // I, which tells afterwards whose row survived.
        m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (ACT_USUA, ACT_ESTA, COD_EMPR, COD_MDEJ, TIP_LIQU) "
                                   "VALUES ('OTRO', 'A', 1, '10', 'D')"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QVERIFY(m_dialogShown);
    QCOMPARE(m_shown.size(), 1);
    // Motive 03 had no conflict of its own; its absence shows that the save is all or nothing.
    QCOMPARE(tableRows(*m_db, QStringLiteral("COD_EMPR = 1 AND COD_MDEJ IN ('03', '10')")),
             QStringList{QStringLiteral("10|-D---|-|-|OTRO|A")});
    // After the refusal the form must be usable again, with no pending rows and no open edit.
    QCOMPARE(DtmNmLqmre->QryNmLqmre->ChangeCount(), 0);
    QVERIFY(DtmNmLqmre->QryNmLqmre->State() == dsBrowse);
}

void tst_Importar::refusedWithUnsavedChanges()
{
    loadFixture();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    // The edit is left unposted, so the import has to notice the dataset's state and not just a
    // count of posted changes.
    qry->Edit();
    qry->FieldByName(QStringLiteral("TIP_LIQU"))->SetAsString(QStringLiteral("N"));
    bool asked = false;
    // The hook is set here without import because the test needs to know whether a file was asked
    // for at all. The refusal has to come before that question.
    FrmNmLqmre->ChooseOpenFile = [&asked](const QString&) {
        asked = true;
        return QString();
    };
    FrmNmLqmre->Find<TMenuItem>(QStringLiteral("ImportarParametros1"))->Action()->trigger();
    QVERIFY(!asked);
    QCOMPARE(m_shown, QStringList{QStringLiteral(
                          "Hay cambios sin guardar en el formulario. Guárdelos o cancélelos antes de importar.")});
    QCOMPARE(qry->State(), dsEdit);   // the person's change is still there to save
}

void tst_Importar::checkAsksForAllRowsAtOnce_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("rows");
    for (const QString& engine : Engines()) {
        // The codes bound in the look-ups' statements, and more than they bind: the
        // company's codes read as a whole.
        QTest::addRow("%s: 300 rows", qPrintable(engine)) << engine << 300;
        QTest::addRow("%s: 700 rows", qPrintable(engine)) << engine << 700;
    }
}

// The check of a file asks the server a few times whatever its rows (the names and the
// duplicate check of all of them at once), refuses as the row-by-row rules refuse, and
// computes the calculated fields once a row.
void tst_Importar::checkAsksForAllRowsAtOnce()
{
    loadFixture();
    QFETCH(int, rows);
    // The motives run from M0 to M(kNew - 1), and M followed by index i stands on file line i + 2,
    // after the headings.
    const int kNew = rows;
    // The series starts at 0 and adds a row while i is below the bound value, so binding kNew - 1
    // gives exactly kNew motives: with 300, M0 to M299.
    m_db->Query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) SELECT 1, 'M' || CAST(i AS varchar(4)), "
                               "'Motivo ' || CAST(i AS varchar(4)) FROM n"),
                {kNew - 1});
    QByteArray csv("COD_MDEJ,OTR_GPRO,COD_GPRO\n");
    for (int i = 0; i < kNew; ++i)
        csv += QStringLiteral("M%1,S,%2\n").arg(i).arg(i == 7 ? 5 : 1 + i % 2).toUtf8();
    csv += "01,N,\n";   // in the table already
    csv += "04,N,\n";   // no such motive
    csv += "M5,N,\n";   // a repeat of line 7
    const TSheetTable table = ReadSheetFile(writeFile(QStringLiteral("raw"), TSheet(), csv));

    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    // With 300 motives the file has 303 rows, so the limit checked at the end is fewer than 606
    // calculations.
    int calculations = 0;
    // The module's own handler is kept, called from the counting one so the calculated fields
    // still get their values, and put back afterwards.
    const TDataSetNotifyEvent calcFields = qry->OnCalcFields;
    qry->OnCalcFields = [&calculations, calcFields](TDataSet* DataSet) {
        ++calculations;
        calcFields(DataSet);
    };
    // Read after the fixture and the file are ready, so the difference counts only what the check
    // itself asks.
    const int before = FrmNmLqmre->DCOMCnction->RecordRequestCount();
    TImportCheck check;
    try {
        // The check runs inside ApplyAsOne but ends with Abort, whose EAbort is caught outside, so
        // the accepted rows are examined and never saved. The result is declared outside the
        // lambda to outlive it.
        FrmNmLqmre->ApplyAsOne([&] {
            check = CheckImportRows(FrmNmLqmre, table);
            // After the check the dataset stands on the last accepted row. With 300 rows that is
            // M299, whose group is 1 + 299 % 2 = 2, "Administrativos".
            QCOMPARE(DtmNmLqmre->QryNmLqmreDtfNomMdej->AsString(), QStringLiteral("Motivo %1").arg(kNew - 1));
            QCOMPARE(DtmNmLqmre->QryNmLqmreDtfNmbGpro->AsString(), QStringLiteral("Administrativos"));
            Abort();
        });
    } catch (const EAbort&) {
    }
    const int requests = FrmNmLqmre->DCOMCnction->RecordRequestCount() - before;
    qry->OnCalcFields = calcFields;

    // Of the generated rows only M7 is refused; the three rows appended after them all are. With
    // 300 that leaves 299.
    QCOMPARE(check.Accepted, kNew - 1);
    QStringList refused;
    for (const TImportRefusal& r : check.Refused)
        refused.append(QStringLiteral("%1 [%2]: %3").arg(r.Line).arg(r.Motive, r.Reason));
    QCOMPARE(refused, (QStringList{
                          QStringLiteral("9 [M7]: El grupo de prototipos 5 no existe en la empresa 1."),
                          QStringLiteral("%1 [01]: No se puede insertar un registro duplicado. Verifique el Motivo de "
                                         "Retiro e intente de nuevo.")
                              .arg(kNew + 2),
                          QStringLiteral("%1 [04]: El motivo de retiro 04 no existe en la empresa 1.").arg(kNew + 3),
                          QStringLiteral("%1 [M5]: El motivo M5 ya está en la línea 7 del archivo.").arg(kNew + 4),
                      }));
    // Motives, groups, the duplicate check, and the single look-up of a group the file
    // names in a row that does not use it, at most.
    QVERIFY2(requests <= 4, qPrintable(QString::number(requests)));
    // Once a row as it is posted or cancelled, and the rows the grid shows again at the
    // end; a computation after every cell write would be several a row.
    QVERIFY2(calculations < 2 * int(table.Rows.size()), qPrintable(QString::number(calculations)));
}

// While a file's rows are checked the status line under the form is not laid out again at
// every row: it is brought up to date whenever the window gets to paint (the progress
// window lets it at its steps) and shows the saved rows, and how many, once the import is
// over.
void tst_Importar::statusLineFollowsTheImport()
{
    loadFixture();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const QByteArray csv("COD_MDEJ,TIP_LIQU\n03,N\n07,I\n10,J\n11,D\n");
    const TSheetTable table = ReadSheetFile(writeFile(QStringLiteral("raw"), TSheet(), csv));
    // The caption before the check, "1 de 2" for the two fixture rows; it is what every row must
    // still see while it is being checked.
    const QString before = FrmNmLqmre->LblPosicion->Caption();
    // The status line as each row is posted or cancelled, until the check's last step.
    QStringList atRows;
    // Becomes true at the step where done equals total. Calculations after that belong to rows
    // being shown again, when the caption may change.
    bool checked = false;
    const TDataSetNotifyEvent calcFields = qry->OnCalcFields;
    qry->OnCalcFields = [&](TDataSet* DataSet) {
        if (!checked)
            atRows.append(FrmNmLqmre->LblPosicion->Caption());
        calcFields(DataSet);
    };
    QStringList atSteps;
    try {
        FrmNmLqmre->ApplyAsOne([&] {
            CheckImportRows(FrmNmLqmre, table, [&](int done, int total) {
                checked = done == total;
                // Gives the window its chance to paint, which is when the caption is brought up to
                // date; without it the labels read next could be stale.
                QCoreApplication::processEvents();
                atSteps.append(FrmNmLqmre->LblPosicion->Caption() + QLatin1Char('/') + FrmNmLqmre->LblEstado->Caption());
                return true;
            });
            Abort();
        });
    } catch (const EAbort&) {
    }
    qry->OnCalcFields = calcFields;
    // Needed because the next comparison would also hold for two empty lists.
    QVERIFY(!atRows.isEmpty());
    QCOMPARE(atRows, QStringList(atRows.size(), before));
    // Expects exactly two steps for so small a file: the first with the caption still at the
    // fixture's rows, the last with 2 + 4 = 6 records.
    QCOMPARE(atSteps, (QStringList{QStringLiteral("1 de 2/Consultando"), QStringLiteral("6 de 6/Consultando")}));

    // The aborted check saved nothing, so the same four rows can go in now through the real
    // command.
    const QString file = writeFile(QStringLiteral("raw"), {}, csv);
    import(file, [](TImportarDialog*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
    QVERIFY(m_dialogShown);
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
    QCOMPARE(qry->RecordCount(), 6);
    // The position is taken from the dataset, so the test fixes the total of 6 but not which row
    // is current after the import.
    QCOMPARE(FrmNmLqmre->LblPosicion->Caption(), QStringLiteral("%1 de 6").arg(qry->RecNo()));
    QCOMPARE(FrmNmLqmre->LblEstado->Caption(), QStringLiteral("Consultando"));
    QCOMPARE(FrmNmLqmre->LblMensaje->Caption(), QStringLiteral("Importados 4 registros de %1.").arg(QFileInfo(file).fileName()));

    // An import the person cancels leaves no such message behind.
    import(writeFile(QStringLiteral("raw"), {}, QByteArray("COD_MDEJ\n03\n")), [](TImportarDialog* dialog) {
        dialog->reject();
    });
    QCOMPARE(FrmNmLqmre->LblMensaje->Caption(), QString());
}

// Supplies a main that creates the QApplication the widgets need and runs the slots. The moc
// include after it is required because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(tst_Importar)
#include "tst_importar.moc"
