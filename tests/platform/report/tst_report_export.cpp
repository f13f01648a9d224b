// Every exporter of prepared pages: each format written and read back (the spreadsheet
// through its sheet's XML, RTF and HTML taken apart again, CSV parsed by RFC 4180), the
// registry they are listed in, and the files they cannot write.
#include "ReportExport.h"
#include "Csv.h"
#include "ReportTestPages.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>

using namespace ReportTestPages;

namespace {

const QString kTitle = QStringLiteral("Listado de prueba");

// Rows whose names need quoting in CSV: a comma and quotes, a lone CR, a lone LF.
QString trickyName(int row)
{
    switch (row) {
    case 1: return QStringLiteral("Ana, \"la\" jefa");
    case 2: return QStringLiteral("línea\rsola");
    case 3: return QStringLiteral("salto\nde línea");
    default: return QStringLiteral("Persona %1").arg(row);
    }
}

TPreparedReport listing()
{
    return Listing(2, 3, trickyName);
}

const TReportExporter& exporter(const QString& extension)
{
    for (const TReportExporter* e : ReportExporters())
        if (e->Extension() == extension)
            return *e;
    qFatal("no exporter for %s", qPrintable(extension));
}

QByteArray readAll(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file));
    return f.readAll();
}

// RFC 4180 records; anything that breaks the format for other readers stops the test.
QList<QStringList> parseCsv(const QString& text)
{
    QString problem;
    const QList<QStringList> records = TestCsv::ReadRecords(text, &problem);
    if (!problem.isEmpty())
        qFatal("%s", qPrintable(problem));
    return records;
}

// The texts of an RTF document as a reader shows them, after checking that its groups
// balance; destinations that hold no text (fonts, information, pictures, shapes) are left
// out. controlWords counts the control words met.
QString rtfPlainText(const QByteArray& rtf, QMap<QByteArray, int>* controlWords)
{
    QString out;
    QList<bool> skipping{false};
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
            skipping.append(skipping.last());
            if (rtf.mid(i + 1, 2) == "\\*")
                skipping.last() = true;
        } else if (c == '}') {
            if (--depth < 0)
                qFatal("unbalanced '}' at %lld", qlonglong(i));
            skipping.removeLast();
            if (depth == 0 && rtf.mid(i + 1).trimmed().size() > 0)
                qFatal("text after the document's group");
        } else if (c == '\\') {
            const char n = i + 1 < rtf.size() ? rtf[i + 1] : 0;
            if (n == '\\' || n == '{' || n == '}') {
                if (!skipping.last())
                    out += QLatin1Char(n);
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            while (j < rtf.size() && std::isalpha(uchar(rtf[j])))
                ++j;
            const QByteArray word = rtf.mid(i + 1, j - i - 1);
            qsizetype k = j;
            if (k < rtf.size() && (rtf[k] == '-' || std::isdigit(uchar(rtf[k]))))
                ++k;
            while (k < rtf.size() && std::isdigit(uchar(rtf[k])))
                ++k;
            const int number = rtf.mid(j, k - j).toInt();
            if (k < rtf.size() && rtf[k] == ' ')
                ++k;
            (*controlWords)[word]++;
            if (word == "fonttbl" || word == "info" || word == "pict")
                skipping.last() = true;
            if (!skipping.last()) {
                if (word == "u") {
                    out += QChar(char16_t(qint16(number)));
                    ++k;   // the fallback character
                } else if (word == "par" || word == "line") {
                    out += QLatin1Char('\n');
                } else if (word == "tab") {
                    out += QLatin1Char('\t');
                }
            }
            i = k - 1;
        } else if (c != '\n' && c != '\r' && !skipping.last()) {
            out += QLatin1Char(c);
        }
    }
    if (depth != 0)
        qFatal("%d groups left open", depth);
    return out;
}

// Cells of the first sheet: reference -> (string?, text or number as written).
struct TCell {
    bool isString = false;
    QString value;
};
QMap<QString, TCell> sheetCells(const QString& xlsx, QString* sheetXml)
{
    QStringList strings;
    QXmlStreamReader shared(Run(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/sharedStrings.xml")}));
    while (!shared.atEnd())
        if (shared.readNext() == QXmlStreamReader::StartElement && shared.name() == QLatin1String("si"))
            strings.append(shared.readElementText(QXmlStreamReader::IncludeChildElements));
    if (shared.hasError())
        qFatal("sharedStrings.xml: %s", qPrintable(shared.errorString()));
    *sheetXml = Run(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/worksheets/sheet1.xml")});
    QMap<QString, TCell> cells;
    QXmlStreamReader sheet(*sheetXml);
    QString ref;
    bool isString = false;
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (sheet.isStartElement() && sheet.name() == QLatin1String("c")) {
            ref = sheet.attributes().value(QLatin1String("r")).toString();
            isString = sheet.attributes().value(QLatin1String("t")) == QLatin1String("s");
        } else if (sheet.isStartElement() && sheet.name() == QLatin1String("v")) {
            const QString v = sheet.readElementText();
            cells.insert(ref, {isString, isString ? strings.value(v.toInt()) : v});
        }
    }
    if (sheet.hasError())
        qFatal("sheet1.xml: %s", qPrintable(sheet.errorString()));
    return cells;
}

} // namespace

class TstReportExport : public QObject {
    Q_OBJECT

private slots:
    void registryListsEveryFormat()
    {
        QStringList extensions;
        for (const TReportExporter* e : ReportExporters()) {
            extensions.append(e->Extension());
            QCOMPARE(e->FileFilter(), QStringLiteral("%1 (*.%2)").arg(e->Name(), e->Extension()));
            QCOMPARE(ExporterForFile(QStringLiteral("/tmp/x.") + e->Extension().toUpper()), e);
        }
        QCOMPARE(extensions, (QStringList{"pdf", "xlsx", "rtf", "html", "txt", "csv"}));
        QCOMPARE(ExporterForFile(QStringLiteral("listado.doc")), nullptr);
        QCOMPARE(ExporterForFile(QStringLiteral("listado")), nullptr);
        QCOMPARE(ReportExportFilters().split(QStringLiteral(";;")).size(), 6);
    }

    void xlsxHasOneRowPerLineAndNumbers()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listado.xlsx"));
        exporter(QStringLiteral("xlsx")).Write(listing(), file, kTitle);
        QString xml;
        const QMap<QString, TCell> cells = sheetCells(file, &xml);
        // Columns by left edge: A 5 mm (title, name), B 60 (code), C 100 (amount), D 200
        // (page number). The two title lines are two rows; the page number shares the first.
        QCOMPARE(cells.value(QStringLiteral("A1")).value, QStringLiteral("Compañía & Hijos"));
        QCOMPARE(cells.value(QStringLiteral("A2")).value, QStringLiteral("Listado <de> prueba"));
        // Its value is the page number, but what printed is a text.
        QVERIFY(cells.value(QStringLiteral("D1")).isString);
        QCOMPARE(cells.value(QStringLiteral("D1")).value, QStringLiteral("Página: 1"));
        QCOMPARE(cells.value(QStringLiteral("A3")).value, QStringLiteral("Ana, \"la\" jefa"));
        // A code with leading zeros stays text; an amount is a number.
        QVERIFY(cells.value(QStringLiteral("B3")).isString);
        QCOMPARE(cells.value(QStringLiteral("B3")).value, QStringLiteral("001"));
        QVERIFY(!cells.value(QStringLiteral("C3")).isString);
        QCOMPARE(cells.value(QStringLiteral("C3")).value.toDouble(), 1.5);
        QCOMPARE(cells.value(QStringLiteral("C5")).value.toDouble(), 4.5);
        // The second page starts on row 6, after a page break.
        QCOMPARE(cells.value(QStringLiteral("D6")).value, QStringLiteral("Página: 2"));
        QCOMPARE(cells.value(QStringLiteral("A8")).value, QStringLiteral("Persona 4"));
        QCOMPARE(cells.value(QStringLiteral("C10")).value.toDouble(), 9.0);
        QVERIFY(!cells.contains(QStringLiteral("A11")));
        QVERIFY2(xml.contains(QStringLiteral("<brk id=\"5\"")), qPrintable(xml));
        QVERIFY(Run(QStringLiteral("unzip"), {QStringLiteral("-l"), file}).contains(QStringLiteral("xl/media/image1.png")));
        QVERIFY(Run(QStringLiteral("unzip"), {QStringLiteral("-p"), file, QStringLiteral("docProps/core.xml")}).contains(kTitle));
    }

    void rtfIsWellFormedWithTheTexts()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listado.rtf"));
        exporter(QStringLiteral("rtf")).Write(listing(), file, kTitle);
        const QByteArray rtf = readAll(file);
        QVERIFY(rtf.startsWith("{\\rtf1\\ansi"));
        QMap<QByteArray, int> words;
        const QString text = rtfPlainText(rtf, &words);
        for (const QString& expected : {QStringLiteral("Compañía & Hijos"), QStringLiteral("Listado <de> prueba"),
                                        QStringLiteral("Ana, \"la\" jefa"), QStringLiteral("Página: 1"), QStringLiteral("Persona 6"),
                                        QStringLiteral("salto"), QStringLiteral("de línea")})
            QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" in ") + text));
        // Letter landscape in twips, one page break between the two pages.
        QVERIFY(rtf.contains("\\paperw15840\\paperh12240"));
        QCOMPARE(words.value("landscape"), 1);
        QCOMPARE(words.value("page"), 1);
        // The page header, alike on both pages but for its number, is the document's
        // header, written once with the page number as a field; so are the logo and rule.
        QCOMPARE(words.value("header"), 1);
        QCOMPARE(text.count(QStringLiteral("Compañía & Hijos")), 1);
        QVERIFY(rtf.contains("P\\u225?gina: {\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}"));
        QCOMPARE(words.value("pngblip"), 1);
        QCOMPARE(words.value("shp"), 1);
        // Every line sits in a frame placed on the page: the first name 5 mm from the
        // left edge of the paper.
        QVERIFY(rtf.contains("\\posx283\\posy"));
    }

    void rtfHeaderStaysOnPagesThatDiffer()
    {
        // A header that changes from page to page stays on each page as printed.
        TPreparedReport r = listing();
        TPreparedPage second = r.Pages[1];
        second.Texts.first().Lines.first().Text = QStringLiteral("Otra compañía");
        second.Pictures.clear();
        r.Pages.replace(1, second);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listado.rtf"));
        exporter(QStringLiteral("rtf")).Write(r, file, kTitle);
        QMap<QByteArray, int> words;
        const QString text = rtfPlainText(readAll(file), &words);
        QCOMPARE(text.count(QStringLiteral("Compañía & Hijos")), 1);
        QCOMPARE(text.count(QStringLiteral("Otra compañía")), 1);
        QVERIFY(text.contains(QStringLiteral("Página: 2")));
        QCOMPARE(words.value("pngblip"), 1);
        // The rules are still alike on both pages.
        QCOMPARE(words.value("header"), 1);
        QCOMPARE(words.value("fldinst"), 0);
    }

    void htmlIsWellFormedWithTheTexts()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listado.html"));
        exporter(QStringLiteral("html")).Write(listing(), file, kTitle);
        QXmlStreamReader xml(readAll(file));
        QStringList spans;
        int pages = 0;
        QString title;
        QList<QImage> images;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("span"))
                spans.append(xml.readElementText());
            else if (xml.name() == QLatin1String("title"))
                title = xml.readElementText();
            else if (xml.name() == QLatin1String("div") && xml.attributes().value(QLatin1String("class")) == QLatin1String("page"))
                ++pages;
            else if (xml.name() == QLatin1String("img")) {
                const QString src = xml.attributes().value(QLatin1String("src")).toString();
                QVERIFY(src.startsWith(QStringLiteral("data:image/png;base64,")));
                images.append(QImage::fromData(QByteArray::fromBase64(src.section(QLatin1Char(','), 1).toLatin1()), "PNG"));
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(title, kTitle);
        QCOMPARE(pages, 2);
        QCOMPARE(images.size(), 2);
        QCOMPARE(images.first().size(), QSize(40, 20));
        // Each printed line is one span, in the order laid down.
        QCOMPARE(spans.mid(0, 4), (QStringList{"Compañía & Hijos", "Listado <de> prueba", "Página: 1", "Ana, \"la\" jefa"}));
        QVERIFY(spans.contains(QStringLiteral("Persona 6")));
        QCOMPARE(spans.size(), 2 * (3 + 3 * 3));
    }

    void csvQuotesPerRfc4180()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listado.csv"));
        exporter(QStringLiteral("csv")).Write(listing(), file, kTitle);
        const QByteArray bytes = readAll(file);
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QString text = QString::fromUtf8(bytes.mid(3));
        // The lone CR is quoted like a line break, not left to end a record.
        QVERIFY2(text.contains(QStringLiteral("\"línea\rsola\",002,3\r\n")), qPrintable(text));
        const QList<QStringList> records = parseCsv(text);
        // Per page: the header's record, then one per row.
        QCOMPARE(records.size(), 2 * 4);
        QCOMPARE(records[0], (QStringList{"Compañía & Hijos\nListado <de> prueba", "Página: 1"}));
        for (int row = 1; row <= 6; ++row)
            QCOMPARE(records[row < 4 ? row : row + 1],
                     (QStringList{trickyName(row), QStringLiteral("%1").arg(row, 3, 10, QLatin1Char('0')), QString::number(row * 1.5)}));
    }

    void textAndPdf()
    {
        QTemporaryDir dir;
        const QString txt = dir.filePath(QStringLiteral("listado.txt"));
        // An existing file is replaced without asking.
        QFile old(txt);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
        old.close();
        exporter(QStringLiteral("txt")).Write(listing(), txt, kTitle);
        const QStringList pages = QString::fromUtf8(readAll(txt)).split(QLatin1Char('\f'));
        QCOMPARE(pages.size(), 2);
        QVERIFY(pages[1].startsWith(QStringLiteral("Compañía & Hijos")));
        QVERIFY(pages[1].contains(QStringLiteral("Persona 5")));
        QVERIFY(!pages[0].contains(QLatin1Char('x')));

        const QString pdf = dir.filePath(QStringLiteral("listado.pdf"));
        exporter(QStringLiteral("pdf")).Write(listing(), pdf, kTitle);
        QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("2"));
        QCOMPARE(PdfInfo(pdf, QStringLiteral("Title")), kTitle);
        QVERIFY(Run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).contains(QStringLiteral("Compañía & Hijos")));
    }

    void unwritablePaths_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("reason");
        for (const TReportExporter* e : ReportExporters()) {
            const QByteArray ext = e->Extension().toLatin1();
            QTest::newRow(ext + ": folder missing") << e->Extension() << "missing/listado" << "la carpeta no existe";
            QTest::newRow(ext + ": folder is a file") << e->Extension() << "file/listado" << "no hay permiso para escribir en la carpeta";
            QTest::newRow(ext + ": name is a folder") << e->Extension() << "folder" << "el archivo existe y no se puede reemplazar";
        }
    }
    void unwritablePaths()
    {
        QFETCH(QString, extension);
        QFETCH(QString, place);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString file = dir.filePath(place + QLatin1Char('.') + extension);
        if (place == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(file));
        try {
            exporter(extension).Write(listing(), file, kTitle);
            QFAIL("the export should have failed");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("No se pudo escribir el archivo %1: %2").arg(file, reason));
        }
    }
};

QTEST_MAIN(TstReportExport)
#include "tst_report_export.moc"
