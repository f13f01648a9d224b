// Export of the rows a grid shows, as CSV or as an XLSX workbook.
#include "DBGrids_p.h"
#include "LateLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <optional>
#include <xlsxwriter.h>

namespace {

// libxlsxwriter, opened when a grid export writes its first workbook rather than linked, so
// that a program that writes none maps neither it nor the cryptography library it brings.
struct TXlsxFunctions {
    decltype(&::workbook_new) workbook_new;
    decltype(&::workbook_close) workbook_close;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet;
    decltype(&::workbook_add_format) workbook_add_format;
    decltype(&::format_set_bold) format_set_bold;
    decltype(&::worksheet_set_column) worksheet_set_column;
    decltype(&::worksheet_write_string) worksheet_write_string;
    decltype(&::worksheet_write_number) worksheet_write_number;
    decltype(&::lxw_strerror) lxw_strerror;
};

// The table is filled once, on the first call, and the same reference is returned afterwards. Both
// statics are local to the function, so a program that never writes a workbook never reaches them,
// and an initialization that throws is attempted again by the next call.
const TXlsxFunctions& xlsx()
{
    static TLateLibrary library(BORVAN_XLSXWRITER_SONAME, QStringLiteral("la biblioteca de hojas de cálculo"));
// One name gives both the pointer type and the symbol looked up, so the two cannot drift apart.
#define XLSX_FUNCTION(name) library.Function<decltype(&::name)>(#name)
    // Aggregate initialization goes by position: these entries must keep the order of the struct's
    // fields.
    static const TXlsxFunctions functions{
        XLSX_FUNCTION(workbook_new),
        XLSX_FUNCTION(workbook_close),
        XLSX_FUNCTION(workbook_add_worksheet),
        XLSX_FUNCTION(workbook_add_format),
        XLSX_FUNCTION(format_set_bold),
        XLSX_FUNCTION(worksheet_set_column),
        XLSX_FUNCTION(worksheet_write_string),
        XLSX_FUNCTION(worksheet_write_number),
        XLSX_FUNCTION(lxw_strerror)};
#undef XLSX_FUNCTION
    return functions;
}

// Always throws; being noreturn, it lets callers go on after a failed check without a return of
// their own.
[[noreturn]] void writeError(const QString& fileName, const QString& reason)
{
    throw Exception(QStringLiteral("No se pudo escribir el archivo %1: %2")
                        .arg(QDir::toNativeSeparators(fileName), reason));
}

// The reasons a file cannot be made that can be told before trying.
void checkFolder(const QString& fileName)
{
    // The absolute path gives a bare file name a folder to test too, the current one.
    const QFileInfo folder(QFileInfo(fileName).absolutePath());
    if (!folder.exists())
        writeError(fileName, QStringLiteral("la carpeta no existe"));
    // Write permission on the folder matters even when the file exists, since QSaveFile puts a
    // temporary file beside the target and renames it.
    if (!folder.isDir() || !folder.isWritable())
        writeError(fileName, QStringLiteral("no hay permiso para escribir en la carpeta"));
    const QFileInfo file(fileName);
    if (file.exists() && (file.isDir() || !file.isWritable()))
        writeError(fileName, QStringLiteral("el archivo existe y no se puede reemplazar"));
}

// RFC 4180: a field holding a comma, a quote, CR or LF is quoted, its quotes doubled.
QByteArray csvField(const QString& text)
{
    // Testing the UTF-8 bytes is enough: the four characters sought are ASCII, and no byte of a
    // multi-byte sequence can equal them.
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    // Doubling comes before the outer quotes are added, or those would be doubled as well. The
    // text 5" x 3 becomes "5"" x 3", while plain text is returned unchanged.
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

void writeCsv(const QString& fileName, const QStringList& titles, int rows, const std::function<QList<TSheetCell>(int)>& rowAt)
{
    // Nothing reaches the target name until commit. If rowAt throws midway, the destructor
    // discards the temporary file and a previous export stays intact.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        writeError(fileName, file.errorString());
    // Joins fields already passed through csvField; it does no quoting itself, so raw text must
    // not be handed to it.
    auto line = [&file](const QList<QByteArray>& fields) {
        QByteArray out;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                out += ',';
            out += fields.at(i);
        }
        out += "\r\n";
        file.write(out);
    };
    // The byte-order mark must be the very first bytes, ahead of the titles, for spreadsheet
    // programs to recognize UTF-8.
    file.write("\xEF\xBB\xBF");
    QList<QByteArray> fields;
    for (const QString& title : titles)
        fields.append(csvField(title));
    line(fields);
    for (int row = 0; row < rows; ++row) {
        fields.clear();
        for (const TSheetCell& cell : rowAt(row))
            fields.append(csvField(cell.Text));
        line(fields);
    }
    // Results of the single writes are not looked at because QSaveFile remembers a failed write
    // and makes commit return false.
    if (!file.commit())
        writeError(fileName, file.errorString());
}

// Column widths in the spreadsheet's units (about one character each) from pixels.
double sheetWidth(int pixels, int charWidth)
{
    // The lower bound of 1 avoids a division by zero when the font reports no width. For example,
    // 200 pixels at 8 per character give 25.0.
    return double(pixels) / std::max(1, charWidth);
}

void writeXlsx(const QString& fileName, const QStringList& titles, const QList<double>& widths, int rows,
               const std::function<QList<TSheetCell>(int)>& rowAt)
{
    const TXlsxFunctions& x = xlsx();
    const QByteArray path = QFile::encodeName(fileName);
    lxw_workbook* workbook = x.workbook_new(path.constData());
    if (!workbook)
        writeError(fileName, QStringLiteral("no se pudo crear el libro"));
    // Tells the guard below whether the workbook still needs closing; workbook_close frees it, so
    // it must run exactly once.
    bool closed = false;
    // Covers an exception from rowAt. Closing is the way to free the workbook, but it also writes
    // the file, so the removal has to come after it.
    const auto discard = qScopeGuard([&] {
        if (!closed) {
            x.workbook_close(workbook);
            QFile::remove(fileName);
        }
    });
    lxw_worksheet* sheet = x.workbook_add_worksheet(workbook, "Registros");
    lxw_format* bold = x.workbook_add_format(workbook);
    x.format_set_bold(bold);
    for (int c = 0; c < titles.size(); ++c) {
        // A column with no entry in widths gets 10. The clamp keeps narrow columns readable and
        // wide ones manageable: 2.5 becomes 6 and 120 becomes 80.
        x.worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), std::clamp(widths.value(c, 10.0), 6.0, 80.0), nullptr);
        x.worksheet_write_string(sheet, 0, lxw_col_t(c), titles.at(c).toUtf8().constData(), bold);
    }
    for (int row = 0; row < rows; ++row) {
        const QList<TSheetCell> cells = rowAt(row);
        // Sheet row 0 holds the titles, so data row 0 goes to sheet row 1.
        const lxw_row_t sheetRow = lxw_row_t(row + 1);
        for (int c = 0; c < cells.size(); ++c) {
            const TSheetCell& cell = cells.at(c);
            // The number wins over the text when a cell has both. A cell with neither is left out
            // of the sheet altogether.
            if (cell.Number)
                x.worksheet_write_number(sheet, sheetRow, lxw_col_t(c), *cell.Number, nullptr);
            else if (!cell.Text.isEmpty())
                x.worksheet_write_string(sheet, sheetRow, lxw_col_t(c), cell.Text.toUtf8().constData(), nullptr);
        }
    }
    // Set before the call, not after: the workbook is gone even when closing reports an error, and
    // the guard must not close it again when writeError throws.
    closed = true;
    const lxw_error error = x.workbook_close(workbook);
    if (error != LXW_NO_ERROR) {
        QFile::remove(fileName);
        writeError(fileName, QString::fromUtf8(x.lxw_strerror(error)));
    }
}

} // namespace

void WriteSheetFile(const QString& FileName, TGridExportFormat Format, const QStringList& Titles,
                    const QList<double>& Widths, int Rows, const std::function<QList<TSheetCell>(int Row)>& RowAt)
{
    // Runs before either writer, so a hopeless destination is reported before any row is read.
    checkFolder(FileName);
    if (Format == TGridExportFormat::Csv)
        writeCsv(FileName, Titles, Rows, RowAt);
    else
        writeXlsx(FileName, Titles, Widths, Rows, RowAt);
}

void TDBGrid::ExportShownRows(const QString& FileName, TGridExportFormat Format)
{
    QStringList titles;
    QList<double> widths;
    // Measured in the view's own font, the one the pixel widths were laid out for.
    const int charWidth = d->view->fontMetrics().averageCharWidth();
    for (int c = 0; c < d->shown.size(); ++c) {
        titles.append(d->model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        widths.append(sheetWidth(d->view->columnWidth(c), charWidth));
    }
    TDataSet* ds = d->dataSet();
    // Without a dataset there are no rows, so the lambda below is never called with a null ds and
    // the file holds titles only.
    const int rows = ds ? ds->DisplayRowCount() : 0;
    auto rowAt = [this, ds](int row) {
        QList<TSheetCell> cells;
        // cellText reads the row currently being read, so the cells must be built inside this
        // callback.
        ds->ReadDisplayRow(row, [&] {
            for (int c = 0; c < d->shown.size(); ++c) {
                const TDBGridPrivate::Shown& s = d->shown.at(c);
                TSheetCell cell;
                cell.Text = d->cellText(c);
                // The cast of a null field gives null, so a column whose name the dataset lacks is
                // not numeric and its field is never dereferenced below.
                const bool numeric = qobject_cast<TIntegerField*>(s.field) || qobject_cast<TFloatField*>(s.field);
                // With Values the cell shows a pick-list text in place of the stored value, so a
                // number here would export something the grid doesn't show. A null field stays
                // without a number instead of becoming 0.
                if (numeric && s.column.Values.isEmpty() && !s.field->IsNull())
                    cell.Number = s.field->AsFloat();
                cells.append(cell);
            }
        });
        // Keeps each row as wide as the titles even if the callback did not run; the missing cells
        // come out empty.
        while (cells.size() < d->shown.size())
            cells.append(TSheetCell());
        return cells;
    };
    WriteSheetFile(FileName, Format, titles, widths, rows, rowAt);
}
