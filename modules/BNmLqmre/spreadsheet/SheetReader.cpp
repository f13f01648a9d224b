/*
 * Reads the first sheet of an XLSX workbook, or a CSV file, into one table of headings and data
 * rows. ReadSheetFile picks the path from the file's first bytes: the workbook path opens the zip
 * package, follows the relationships to the sheet and its shared strings and reads the cells,
 * while the CSV path decodes UTF-8 and splits the records by hand. Both deliver rows that carry
 * their line number and hold an empty cell as an invalid QVariant, and tableOf turns these into
 * the result. Input that is refused ends in an Exception with a Spanish message, so no partial
 * table is returned.
 */
#include "SheetReader.h"

#include "SysUtils.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <minizip/unzip.h>

namespace {

// The sheet's relationship id is matched by this namespace and not by a prefix, because XML lets a
// workbook bind any prefix to it.
const QString kRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
// A part larger than this once inflated is refused: a workbook of parameters is far
// smaller, and a crafted one must not exhaust memory.
constexpr quint64 kMaxPartSize = quint64(256) * 1024 * 1024;
constexpr int kMaxColumns = 16384;   // XFD, the last column a workbook can have

[[noreturn]] void notASheet(const QString& fileName)
{
    throw Exception(QStringLiteral("El archivo %1 no es una hoja de cálculo: se esperaba un libro de Excel (XLSX) o "
                                   "un archivo CSV.")
                        .arg(QDir::toNativeSeparators(fileName)));
}

[[noreturn]] void damaged(const QString& fileName, const QString& reason)
{
    // Both texts go in through a single arg call, so a "%2" inside the file name is not taken for
    // a placeholder.
    throw Exception(QStringLiteral("El libro %1 está dañado o no es un libro de Excel (XLSX): %2.")
                        .arg(QDir::toNativeSeparators(fileName), reason));
}

[[noreturn]] void empty(const QString& fileName)
{
    throw Exception(QStringLiteral("El archivo %1 está vacío.").arg(QDir::toNativeSeparators(fileName)));
}

// Used for headings, which may be numbers or booleans in a workbook. A whole number below 1e15 is
// written without decimals or exponent, so 12.0 gives "12"; other numbers keep 15 significant
// digits, which hides binary rounding: 0.1 + 0.2 gives "0.3".
QString cellText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        if (number == double(qint64(number)) && qAbs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 15);
    }
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("VERDADERO") : QStringLiteral("FALSO");
    return value.toString();
}

// Relies on both readers storing an empty cell as an invalid QVariant; a valid but empty string
// would count as content here. A row with no cells is empty too.
bool allEmpty(const QVariantList& cells)
{
    for (const QVariant& cell : cells)
        if (cell.isValid())
            return false;
    return true;
}

// Splits the rows read into headings and data rows.
TSheetTable tableOf(const QString& fileName, QList<TSheetRow> rows)
{
    // Empty rows above the headings are skipped, so the headings may start on any line;
    // HeadingLine keeps the real one.
    qsizetype first = 0;
    while (first < rows.size() && allEmpty(rows.at(first).Cells))
        ++first;
    if (first == rows.size())
        empty(fileName);
    TSheetTable table;
    table.HeadingLine = rows.at(first).Line;
    // An empty heading stays in the list as an empty text, so that a heading and the cells below
    // it share the same index.
    for (const QVariant& heading : rows.at(first).Cells)
        table.Headings.append(cellText(heading).trimmed());
    // Empty rows are dropped, but the remaining ones keep their own Line, so the numbers may have
    // gaps. A row can hold fewer cells than there are headings. Headings without data rows are a
    // valid table with no rows.
    for (qsizetype i = first + 1; i < rows.size(); ++i)
        if (!allEmpty(rows.at(i).Cells))
            table.Rows.append(std::move(rows[i]));
    return table;
}

// ---- XLSX ------------------------------------------------------------------------------

// The zip package of a workbook, read with minizip: the library the spreadsheet export
// already loads. (QuaZip cannot live in the same process: it exports its own copy of the
// minizip functions under the same names, and the export's calls end up in it.)
class TPackage {
public:
    // Owns the zip handle, which is why copying is disabled below: two copies would close it
    // twice. When opening fails the constructor throws, so the destructor does not run, and there
    // is no handle to close.
    explicit TPackage(const QString& fileName)
        : m_fileName(fileName)
    {
        const QByteArray path = QFile::encodeName(fileName);
        m_zip = unzOpen64(path.constData());
        if (!m_zip)
            damaged(fileName, QStringLiteral("el paquete zip no se puede abrir"));
    }
    ~TPackage() { unzClose(m_zip); }
    TPackage(const TPackage&) = delete;
    TPackage& operator=(const TPackage&) = delete;

    // Besides answering, a match makes the part the current one of the zip handle, which is what
    // Read goes on to open. The 2 asks minizip for a comparison that ignores case.
    bool Has(const QString& path) { return unzLocateFile(m_zip, path.toUtf8().constData(), 2) == UNZ_OK; }

    // The part inflated whole; one that is missing, too large or fails its checksum is
    // damage.
    QByteArray Read(const QString& path)
    {
        if (!Has(path))
            damaged(m_fileName, QStringLiteral("falta la parte %1").arg(path));
        unz_file_info64 info = {};
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            damaged(m_fileName, QStringLiteral("no se puede leer la parte %1").arg(path));
        // The size declared in the package is checked before it is used to reserve memory.
        if (info.uncompressed_size > kMaxPartSize)
            damaged(m_fileName, QStringLiteral("la parte %1 es demasiado grande").arg(path));
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            damaged(m_fileName, QStringLiteral("no se puede leer la parte %1").arg(path));
        QByteArray bytes;
        bytes.reserve(qsizetype(info.uncompressed_size));
        char buffer[65536];
        int got = 0;
        // The declared size need not match the data, so the limit is tested again on what has
        // really been inflated; the loop stops at most one buffer past it.
        while ((got = unzReadCurrentFile(m_zip, buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, got);
            if (quint64(bytes.size()) > kMaxPartSize)
                break;
        }
        // minizip reports a wrong checksum only on closing a part that was read to its end, so the
        // result of the close has to be examined together with that of the reads.
        const int closed = unzCloseCurrentFile(m_zip);
        if (got < 0 || closed != UNZ_OK || quint64(bytes.size()) > kMaxPartSize)
            damaged(m_fileName, QStringLiteral("la parte %1 no se descomprime bien").arg(path));
        return bytes;
    }

private:
    QString m_fileName;
    unzFile m_zip = nullptr;
};

// One XML part of the package, read from its inflated bytes.
class TPart {
public:
    TPart(TPackage& package, const QString& fileName, const QString& path)
        : m_fileName(fileName)
        , m_path(path)
        , m_bytes(package.Read(path))
        , xml(m_bytes)
    {
    }

    // Call once the part has been read: an XML error is damage.
    void Finish()
    {
        if (xml.hasError())
            damaged(m_fileName, QStringLiteral("la parte %1 no es XML válido (%2)").arg(m_path, xml.errorString()));
    }

private:
    QString m_fileName;
    QString m_path;
    QByteArray m_bytes;

public:
    // Declared after m_bytes because members are initialised in the order of declaration, and this
    // reader is built from those bytes.
    QXmlStreamReader xml;
};

bool startOf(const QXmlStreamReader& xml, QLatin1String name)
{
    return xml.isStartElement() && xml.name() == name;
}

// The text of a string item (<si> or <is>): its <t> texts in order, rich-text runs
// included, phonetic guides (<rPh>) left out. The reader stands on the item's start.
QString itemText(QXmlStreamReader& xml)
{
    QString text;
    // Each branch consumes its child element entirely, which readNextStartElement needs to move on
    // to the next sibling and to stop at the item's own end. A run (<r>) holds its <t> one level
    // down, hence the recursion; its formatting is skipped like the phonetic guides.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("t"))
            text += xml.readElementText();
        else if (xml.name() == QLatin1String("r"))
            text += itemText(xml);
        else
            xml.skipCurrentElement();
    }
    return text;
}

// The first sheet's part and the shared strings' part, from the workbook and its
// relationships.
void locateParts(TPackage& zip, const QString& fileName, QString& sheetPath, QString& stringsPath)
{
    QString sheetId;
    {
        TPart workbook(zip, fileName, QStringLiteral("xl/workbook.xml"));
        // Stops at the first <sheet> that has a relationship id, so the order in the workbook
        // decides which sheet is read. The loop also ends on an XML error, because atEnd is true
        // then.
        while (!workbook.xml.atEnd() && sheetId.isEmpty()) {
            workbook.xml.readNext();
            if (startOf(workbook.xml, QLatin1String("sheet"))) {
                for (const QXmlStreamAttribute& attribute : workbook.xml.attributes())
                    if (attribute.name() == QLatin1String("id") && attribute.namespaceUri() == kRelationships)
                        sheetId = attribute.value().toString();
            }
        }
        // Finish comes first so that broken XML is reported as such and not as a workbook without
        // sheets. When an id was found the reader stopped midway on purpose, and the rest of the
        // part is not examined.
        if (sheetId.isEmpty())
            workbook.Finish();
        if (sheetId.isEmpty())
            damaged(fileName, QStringLiteral("el libro no tiene hojas"));
    }
    TPart rels(zip, fileName, QStringLiteral("xl/_rels/workbook.xml.rels"));
    while (!rels.xml.atEnd()) {
        rels.xml.readNext();
        if (!startOf(rels.xml, QLatin1String("Relationship")))
            continue;
        const QXmlStreamAttributes attributes = rels.xml.attributes();
        QString target = attributes.value(QLatin1String("Target")).toString();
        // Targets are relative to the xl folder unless they begin with a slash, while zip paths
        // have no leading slash: "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both
        // become "xl/worksheets/sheet1.xml". cleanPath also resolves "..".
        target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QDir::cleanPath(QStringLiteral("xl/") + target);
        if (attributes.value(QLatin1String("Id")) == sheetId)
            sheetPath = target;
        else if (attributes.value(QLatin1String("Type")).endsWith(QLatin1String("/sharedStrings")))
            stringsPath = target;
    }
    rels.Finish();
    if (sheetPath.isEmpty())
        damaged(fileName, QStringLiteral("no se encuentra la primera hoja"));
}

QStringList readSharedStrings(TPackage& zip, const QString& fileName, const QString& path)
{
    // Cells name a string by its position, so each <si> adds an entry even when its text is empty;
    // leaving one out would shift all the later ones. A workbook without this part gives an empty
    // list, and a cell that then names an index is refused in readSheet.
    QStringList strings;
    if (path.isEmpty())
        return strings;
    TPart part(zip, fileName, path);
    while (!part.xml.atEnd()) {
        part.xml.readNext();
        if (startOf(part.xml, QLatin1String("si")))
            strings.append(itemText(part.xml));
    }
    part.Finish();
    return strings;
}

// "BC12" -> 54 (zero-based column); -1 when the reference has no column letters.
int columnOf(QStringView reference)
{
    // The letters are read as digits in base 26 running from A = 1 to Z = 26, and 1 is taken off
    // at the end: for "BC12", B gives 2, C gives 2 * 26 + 3 = 55, and the result is 54. The row
    // digits end the loop.
    int column = 0;
    qsizetype i = 0;
    for (; i < reference.size(); ++i) {
        const char16_t c = reference.at(i).toUpper().unicode();
        if (c < u'A' || c > u'Z')
            break;
        column = column * 26 + (c - u'A' + 1);
        // Stops before a long run of letters can overflow the int; the value returned is one past
        // the last valid index (XFD gives 16383), so the caller refuses the cell.
        if (column > kMaxColumns)
            return kMaxColumns;
    }
    return i == 0 ? -1 : column - 1;
}

QList<TSheetRow> readSheet(TPackage& zip, const QString& fileName, const QString& path, const QStringList& strings)
{
    QList<TSheetRow> rows;
    TPart part(zip, fileName, path);
    QXmlStreamReader& xml = part.xml;
    int lastLine = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!startOf(xml, QLatin1String("row")))
            continue;
        TSheetRow row;
        bool numbered = false;
        // The row number is optional in the file; a row without one follows the row before it. As
        // lastLine starts at 0, a row numbered 0 or below is refused as well.
        row.Line = xml.attributes().value(QLatin1String("r")).toInt(&numbered);
        if (!numbered)
            row.Line = lastLine + 1;
        // A sheet's rows come in ascending order from 1; a refusal names its row by this
        // number, so a repeated or backward one makes the sheet damaged.
        if (row.Line <= lastLine)
            damaged(fileName, QStringLiteral("la fila %1 está repetida o fuera de orden").arg(row.Line));
        lastLine = row.Line;
        int column = -1;
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("c")) {
                xml.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes attributes = xml.attributes();
            // The cell reference is optional too: without one the cell takes the column after the
            // previous cell, and the first cell of a row takes column 0.
            const int referenced = columnOf(attributes.value(QLatin1String("r")));
            column = referenced >= 0 ? referenced : column + 1;
            if (column >= kMaxColumns)
                damaged(fileName, QStringLiteral("la celda de la fila %1 está fuera de la hoja").arg(row.Line));
            const QStringView type = attributes.value(QLatin1String("t"));
            QString raw;
            QString inlineText;
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("v"))
                    raw = xml.readElementText();
                else if (xml.name() == QLatin1String("is"))
                    inlineText = itemText(xml);
                else
                    xml.skipCurrentElement();
            }
            QVariant value;
            // The type attribute decides how <v> is read: an index into the shared strings, a
            // boolean, text as it stands, or, for the remaining types and for none, a number.
            // Results of type "str", errors and ISO dates stay text; a date stored as a number
            // arrives as that number.
            if (type == QLatin1String("s") && !raw.isEmpty()) {
                bool ok = false;
                const int index = raw.toInt(&ok);
                if (!ok || index < 0 || index >= strings.size())
                    damaged(fileName, QStringLiteral("la fila %1 nombra un texto compartido que no existe").arg(row.Line));
                value = strings.at(index);
            } else if (type == QLatin1String("s")) {
                // a shared-string cell without its index: empty
            } else if (type == QLatin1String("inlineStr")) {
                value = inlineText;
            } else if (type == QLatin1String("b")) {
                if (!raw.isEmpty())
                    value = raw.trimmed() == QLatin1String("1");
            } else if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("d")) {
                value = raw;
            } else if (!raw.isEmpty()) {
                bool ok = false;
                const double number = raw.trimmed().toDouble(&ok);
                if (!ok)
                    damaged(fileName, QStringLiteral("la fila %1 tiene un número que no se puede leer").arg(row.Line));
                value = number;
            }
            // An empty text is made an invalid value, so that a cell holding "" and a cell that is
            // absent look the same to allEmpty.
            if (value.typeId() == QMetaType::QString && value.toString().isEmpty())
                value = QVariant();
            // Cells absent from the file are filled in as invalid ones to keep each value at its
            // column index: a row with only A and D gets two fillers between them. Trailing empty
            // cells add nothing. A column that appears again takes the later value.
            if (value.isValid()) {
                while (row.Cells.size() < column)
                    row.Cells.append(QVariant());
                if (row.Cells.size() == column)
                    row.Cells.append(value);
                else
                    row.Cells[column] = value;
            }
        }
        rows.append(std::move(row));
    }
    // A part that is cut short ends the loops above like a complete one; only this check keeps its
    // rows from being returned as the whole sheet.
    part.Finish();
    return rows;
}

// The shared strings are loaded before the sheet because the cells are resolved against them while
// they are read. A failure at any step closes the package through its destructor.
TSheetTable readXlsx(const QString& fileName)
{
    TPackage zip(fileName);
    QString sheetPath;
    QString stringsPath;
    locateParts(zip, fileName, sheetPath, stringsPath);
    const QStringList strings = readSharedStrings(zip, fileName, stringsPath);
    return tableOf(fileName, readSheet(zip, fileName, sheetPath, strings));
}

// ---- CSV -------------------------------------------------------------------------------

// The separator of the heading line: the one of ";", "," and tab found most often outside
// quotes, "," when none is.
QChar separatorOf(const QString& text)
{
    // A doubled quote inside a quoted heading flips the flag twice and so leaves it unchanged.
    // Separators and line ends within quotes belong to the heading's text and are passed over.
    int semicolons = 0, commas = 0, tabs = 0;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            break;
        else if (!quoted && c == QLatin1Char(';'))
            ++semicolons;
        else if (!quoted && c == QLatin1Char(','))
            ++commas;
        else if (!quoted && c == QLatin1Char('\t'))
            ++tabs;
    }
    // Tab and semicolon must win outright, so a tie with the comma goes to the comma. With
    // "A;B,C;D" there are two semicolons against one comma, and ";" is chosen.
    if (tabs > semicolons && tabs > commas)
        return QLatin1Char('\t');
    return semicolons > commas ? QLatin1Char(';') : QLatin1Char(',');
}

TSheetTable readCsv(const QString& fileName, QByteArray bytes)
{
    // The byte order mark goes first, so that a file holding nothing else counts as empty and the
    // first heading does not begin with it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (bytes.trimmed().isEmpty())
        empty(fileName);
    // Text has no NUL nor other control characters than tab and line ends.
    for (const char c : std::as_const(bytes))
        if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            notASheet(fileName);
    // The bytes are decoded when the result is converted to the QString, so hasError can be asked
    // only after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        throw Exception(QStringLiteral("El archivo CSV %1 no está en UTF-8: guárdelo como «CSV UTF-8» e intente de nuevo.")
                            .arg(QDir::toNativeSeparators(fileName)));

    const QChar separator = separatorOf(text);
    QList<TSheetRow> rows;
    TSheetRow row;
    QString field;
    bool quoted = false;        // inside a quoted field
    bool wasQuoted = false;     // the current field began with a quote
    int line = 1;
    row.Line = 1;
    const auto endField = [&] {
        // An empty field and a quoted empty one ("") both become an invalid value, as in the
        // workbook path. Other fields stay text: no number is recognised in a CSV file.
        row.Cells.append(field.isEmpty() ? QVariant() : QVariant(field));
        field.clear();
        wasQuoted = false;
    };
    const auto endRecord = [&] {
        rows.append(std::move(row));
        row = TSheetRow();
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        const bool lineEnd = c == QLatin1Char('\n') || c == QLatin1Char('\r');
        const bool crlf = c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n');
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes in a row within a quoted field stand for one, and the second is
                // stepped over; a single one closes the field. Text between the closing quote and
                // the separator is still added, so "ab"c gives abc.
                if (i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (lineEnd) {
                // A line break inside quotes is part of the field, stored as a single line feed
                // whatever the file uses. It still counts as a line, which keeps the numbers of
                // the later records true to the file.
                field += QLatin1Char('\n');
                ++line;
                if (crlf)
                    ++i;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
        } else if (c == separator) {
            endField();
        } else if (lineEnd) {
            endField();
            endRecord();
            if (crlf)
                ++i;
            row.Line = ++line;
        } else {
            field += c;   // a quote inside an unquoted field is taken as it is
        }
    }
    // An unclosed quote has swallowed the rest of the file into one field, so the message gives
    // the line where that record began, the closest place to look.
    if (quoted)
        throw Exception(QStringLiteral("El archivo CSV %1 tiene unas comillas sin cerrar en el registro que empieza en "
                                       "la línea %2.")
                            .arg(QDir::toNativeSeparators(fileName))
                            .arg(row.Line));
    // Completes a last record that has no line end. After a final line end all three conditions
    // are false and no extra row appears; with "a;" at the end the row already holds a cell, so
    // its empty second field is added too.
    if (!field.isEmpty() || wasQuoted || !row.Cells.isEmpty()) {
        endField();
        endRecord();
    }
    return tableOf(fileName, std::move(rows));
}

} // namespace

TSheetTable ReadSheetFile(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo abrir el archivo %1: %2")
                            .arg(QDir::toNativeSeparators(FileName), file.errorString()));
    // The content decides, not the extension: a workbook saved under another name is still read as
    // one. peek leaves the position at the start, so the readAll at the end gets these bytes as
    // well.
    const QByteArray signature = file.peek(4);
    if (signature == QByteArrayLiteral("PK\x03\x04")) {
        // The package is opened again by its path in TPackage, so this handle is no longer needed.
        file.close();
        return readXlsx(FileName);
    }
    // A workbook named as one but not a zip package is damaged, not CSV text.
    if (FileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
        if (file.size() == 0)
            empty(FileName);
        damaged(FileName, QStringLiteral("no es un paquete zip"));
    }
    // Tested before readAll, which brings the whole file into memory; the limit for a workbook
    // part serves here too.
    if (file.size() > qint64(kMaxPartSize))
        throw Exception(QStringLiteral("El archivo %1 es demasiado grande para importarlo.")
                            .arg(QDir::toNativeSeparators(FileName)));
    return readCsv(FileName, file.readAll());
}
