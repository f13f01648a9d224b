// Spreadsheet import: any file an administrator picks is read into headings and rows or
// refused with a message; nothing else may happen. The input is either the file itself
// (CSV text or raw bytes), or, when it starts with "PK?", the parts of a workbook written
// into a real zip package: workbook, its relations, the shared strings and the sheet,
// separated by "\n--\n", so the XML readers are reached without the fuzzer having to
// learn the zip format.
#include "FuzzSupport.h"
#include "SheetReader.h"
#include "SysUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <minizip/zip.h>

namespace {

QTemporaryDir* scratch = nullptr;

void writeZip(const QString& path, const QList<QByteArray>& parts)
{
    static const char* const names[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                        "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"};
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return;
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        if (zipOpenNewFileInZip64(zip, names[i], nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
            break;
        zipWriteInFileInZip(zip, parts[i].constData(), unsigned(parts[i].size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

QList<QByteArray> splitParts(const QByteArray& bytes)
{
    QList<QByteArray> parts;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = bytes.indexOf("\n--\n", from);
        if (at < 0) {
            parts.append(bytes.mid(from));
            return parts;
        }
        parts.append(bytes.mid(from, at - from));
        from = at + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::StartQt(argc, argv);
    scratch = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool workbook = bytes.startsWith("PK?");
    const QString path = scratch->filePath(workbook ? QStringLiteral("libro.xlsx") : QStringLiteral("datos.csv"));
    QFile::remove(path);
    if (workbook) {
        writeZip(path, splitParts(bytes.mid(3)));
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(bytes);
    }
    try {
        const TSheetTable table = ReadSheetFile(path);
        for (const TSheetRow& row : table.Rows)
            FUZZ_CHECK(row.Line > table.HeadingLine, QStringLiteral("line %1 after heading %2")
                                                         .arg(row.Line)
                                                         .arg(table.HeadingLine));
    } catch (const Exception& e) {
        FUZZ_CHECK(!e.Message().isEmpty(), QStringLiteral("a refusal without a reason"));
    }
    return 0;
}
