// The import's reading of spreadsheet files: CSV text per RFC 4180 and the first sheet of
// an XLSX workbook made here with libxlsxwriter, down to the values of each cell and the
// line each row came from; and the files it refuses, with the reason it gives.
#include "SheetReader.h"
#include "SysUtils.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <xlsxwriter.h>

namespace {

// A table as one text per row: "line: cell | cell", each cell as "t'text'", "n<number>",
// "b<0|1>" or "-" for an empty one; the headings first as "h<line>: ...".
QStringList rendered(const TSheetTable& table)
{
    // The type is part of the text, so a code such as 01 that was read as the number 1 gives n1
    // instead of t'01' and fails the comparison.
    const auto cell = [](const QVariant& value) -> QString {
        switch (value.typeId()) {
        case QMetaType::QString: return QStringLiteral("t'%1'").arg(value.toString());
        case QMetaType::Double: return QStringLiteral("n%1").arg(value.toDouble());
        case QMetaType::Bool: return value.toBool() ? QStringLiteral("b1") : QStringLiteral("b0");
        default: return QStringLiteral("-");
        }
    };
    QStringList out{QStringLiteral("h%1: %2").arg(table.HeadingLine).arg(table.Headings.join(QStringLiteral(" | ")))};
    // Each row carries its own line in the file, so rows that the reader skips show up as gaps in
    // the numbers.
    for (const TSheetRow& row : table.Rows) {
        QStringList cells;
        for (const QVariant& value : row.Cells)
            cells.append(cell(value));
        out.append(QStringLiteral("%1: %2").arg(row.Line).arg(cells.join(QStringLiteral(" | "))));
    }
    return out;
}

} // namespace

class tst_SheetReader : public QObject {
    Q_OBJECT

private slots:
    void csv_data();
    void csv();
    void xlsx_data();
    void xlsx();
    void refused_data();
    void refused();

private:
    QString write(const QString& name, const QByteArray& bytes);
    QTemporaryDir m_dir;
};

// Puts the bytes into the temporary folder unchanged and returns the path. A file of the same name
// is replaced, so the data rows can share one name. The file is closed, and its buffer written
// out, when the local QFile goes out of scope, before the caller reads it.
QString tst_SheetReader::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

void tst_SheetReader::csv_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    // The byte-order mark must not end up in the first heading, and the codes stay text with their
    // leading zero.
    QTest::newRow("comma, CRLF, BOM")
        << QByteArray("\xEF\xBB\xBF" "Motivo,Tipo\r\n01,N\r\n02,I\r\n")
        << QStringList{"h1: Motivo | Tipo", "2: t'01' | t'N'", "3: t'02' | t'I'"};
    QTest::newRow("semicolon chosen by the heading line, commas inside values")
        << QByteArray("Motivo;Nombre\n01;Renuncia, voluntaria\n")
        << QStringList{"h1: Motivo | Nombre", "2: t'01' | t'Renuncia, voluntaria'"};
    QTest::newRow("quoted: doubled quotes, separator and line breaks inside, line of the next record")
        << QByteArray("Motivo,Nombre\r\n\"01\",\"Dice \"\"no\"\", luego\r\nse va\"\r\n02,x\r\n")
        << QStringList{"h1: Motivo | Nombre", "2: t'01' | t'Dice \"no\", luego\nse va'", "4: t'02' | t'x'"};
    QTest::newRow("empty fields, short rows, blank lines skipped, no final line end")
        << QByteArray("A,B,C\n1,,3\n\n\n4\n,,\n5,6")
        << QStringList{"h1: A | B | C", "2: t'1' | - | t'3'", "5: t'4'", "7: t'5' | t'6'"};
    // A quote opens a quoted field only at the start of the field; further on it is ordinary text.
    QTest::newRow("lone CR line ends, quote inside an unquoted field kept")
        << QByteArray("A,B\r7 \"x\",y\r")
        << QStringList{"h1: A | B", "2: t'7 \"x\"' | t'y'"};
    QTest::newRow("UTF-8 text, headings trimmed")
        << QByteArray(" Código Motivo de Retiro ;Tipo de Liquidación\n01;Jubilación\n")
        << QStringList{"h1: Código Motivo de Retiro | Tipo de Liquidación", "2: t'01' | t'Jubilación'"};
}

void tst_SheetReader::csv()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QCOMPARE(rendered(ReadSheetFile(write(QStringLiteral("file.csv"), bytes))), expected);
}

void tst_SheetReader::xlsx_data()
{
    QTest::addColumn<bool>("constantMemory");   // libxlsxwriter then writes inline strings
    QTest::newRow("shared strings") << false;
    QTest::newRow("inline strings") << true;
}

void tst_SheetReader::xlsx()
{
    QFETCH(bool, constantMemory);
    const QString path = m_dir.filePath(QStringLiteral("book.xlsx"));
    lxw_workbook_options options = {};
    // With constant memory the library writes a row out once a later one is begun, so the cells
    // below must be added in row order.
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Primera");
    // Rows 1 and 2 empty: the headings are on row 3; column B has no heading.
    worksheet_write_string(sheet, 2, 0, "Motivo", nullptr);
    worksheet_write_string(sheet, 2, 2, "Grupo", nullptr);
    worksheet_write_string(sheet, 2, 27, "Lejos", nullptr);   // AB
    worksheet_write_string(sheet, 3, 0, "01", nullptr);
    worksheet_write_number(sheet, 3, 2, 7, nullptr);
    worksheet_write_boolean(sheet, 3, 27, 1, nullptr);
    worksheet_write_number(sheet, 5, 0, 1.5, nullptr);        // row 5 empty, row 6 sparse
    worksheet_write_boolean(sheet, 5, 2, 0, nullptr);
    worksheet_write_string(sheet, 6, 0, "Jubilación ñ", nullptr);
    worksheet_write_string(sheet, 6, 1, "01", nullptr);       // the same shared text again
    // Nothing of this second sheet may appear in the result.
    lxw_worksheet* second = workbook_add_worksheet(book, "Segunda");
    worksheet_write_string(second, 0, 0, "Otra hoja", nullptr);
    // Closing writes the file and frees the workbook with its sheets, so it has to come before the
    // read, and the pointers are dead afterwards.
    QCOMPARE(workbook_close(book), LXW_NO_ERROR);

    QStringList expected{"h3: Motivo |  | Grupo | " + QStringList(24, QString()).join(QStringLiteral(" | ")) + " | Lejos",
                         "4: t'01' | - | n7 | " + QStringList(24, QStringLiteral("-")).join(QStringLiteral(" | ")) + " | b1",
                         "6: n1.5 | - | b0", "7: t'Jubilación ñ' | t'01'"};
    QCOMPARE(rendered(ReadSheetFile(path)), expected);
}

void tst_SheetReader::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // A part of the expected message; empty means that the file must be read without an error.
    QTest::addColumn<QString>("reason");

    // A real workbook cut short, and one with a byte of its central directory changed.
    const QString path = m_dir.filePath(QStringLiteral("whole.xlsx"));
    lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (int r = 0; r < 50; ++r)
        worksheet_write_string(sheet, lxw_row_t(r), 0, "texto", nullptr);
    workbook_close(book);
    QFile whole(path);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray workbook = whole.readAll();

    QTest::newRow("empty file") << "a.csv" << QByteArray() << "está vacío";
    QTest::newRow("only a byte-order mark and blank lines") << "a.csv" << QByteArray("\xEF\xBB\xBF\r\n \r\n") << "está vacío";
    QTest::newRow("empty workbook name") << "a.xlsx" << QByteArray() << "está vacío";
    // The length is given because the bytes contain zeros, at the first of which a plain C string
    // would end.
    QTest::newRow("an image") << "a.csv" << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)
                              << "no es una hoja de cálculo";
    QTest::newRow("text named as a workbook") << "a.xlsx" << QByteArray("Motivo\n01\n") << "no es un paquete zip";
    // A zip keeps its directory at the end, so the first half still starts like a package but has
    // lost its index.
    QTest::newRow("workbook cut short") << "a.xlsx" << workbook.left(workbook.size() / 2) << "dañado";
    // The signature alone gets past the test for a zip package, so the reason is damage and not a
    // wrong kind of file.
    QTest::newRow("zip without a workbook") << "a.xlsx" << QByteArray("PK\x03\x04") + QByteArray(40, 'x') << "dañado";
    // In UTF-8 the byte F3 must be followed by continuation bytes, and the letter n is not one.
    QTest::newRow("Latin-1 text") << "a.csv" << QByteArray("Motivo\nJubilaci\xF3n\n") << "no está en UTF-8";
    // The open quote swallows the rest of the file, and the message names the line where it began,
    // not the last one.
    QTest::newRow("quote left open") << "a.csv" << QByteArray("A,B\n1,2\n\"3,4\n5,6\n") << "línea 3";
    QTest::newRow("headings alone") << "a.csv" << QByteArray("A,B\r\n") << "";
}

// A read that succeeds is judged inside the try block and returns there. A refusal leaves its
// message for the check at the end, which fails on a wrong reason as well as on a refusal where
// none was expected.
void tst_SheetReader::refused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = write(name, bytes);
    QString message;
    try {
        const TSheetTable table = ReadSheetFile(path);
        QVERIFY2(reason.isEmpty(), "the file was read");
        QVERIFY(table.Rows.isEmpty());   // headings without rows are the importer's to refuse
        return;
    } catch (const Exception& e) {
        message = e.Message();
    }
    QVERIFY2(!reason.isEmpty() && message.contains(reason), qPrintable(message));
}

// The reader needs no window, so the test runs with a core application only.
QTEST_GUILESS_MAIN(tst_SheetReader)
#include "tst_sheetreader.moc"
