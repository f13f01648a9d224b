// The spreadsheet export: one sheet, one row per printed line, each text in the column of
// its left edge, numbers as numbers, a page break after each page and the pictures where
// they print.
#include "ReportExport.h"

#include "ReportExport_p.h"

#include "LateLibrary.h"

#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <xlsxwriter.h>

using namespace ReportExportPrivate;

namespace {

// libxlsxwriter, opened when a listing export writes its first workbook rather than linked, so
// that a program that writes none maps neither it nor the cryptography library it brings.
struct TXlsxFunctions {
    decltype(&::workbook_new) workbook_new;
    decltype(&::workbook_close) workbook_close;
    decltype(&::workbook_set_properties) workbook_set_properties;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet;
    decltype(&::workbook_add_format) workbook_add_format;
    decltype(&::format_set_bold) format_set_bold;
    decltype(&::worksheet_set_column) worksheet_set_column;
    decltype(&::worksheet_set_paper) worksheet_set_paper;
    decltype(&::worksheet_set_landscape) worksheet_set_landscape;
    decltype(&::worksheet_write_number) worksheet_write_number;
    decltype(&::worksheet_write_string) worksheet_write_string;
    decltype(&::worksheet_insert_image_buffer_opt) worksheet_insert_image_buffer_opt;
    decltype(&::worksheet_set_h_pagebreaks) worksheet_set_h_pagebreaks;
    decltype(&::lxw_strerror) lxw_strerror;
};

const TXlsxFunctions& xlsx()
{
    static TLateLibrary library(BORVAN_XLSXWRITER_SONAME, QStringLiteral("la biblioteca de hojas de cálculo"));
#define XLSX_FUNCTION(name) library.Function<decltype(&::name)>(#name)
    static const TXlsxFunctions functions{
        XLSX_FUNCTION(workbook_new),
        XLSX_FUNCTION(workbook_close),
        XLSX_FUNCTION(workbook_set_properties),
        XLSX_FUNCTION(workbook_add_worksheet),
        XLSX_FUNCTION(workbook_add_format),
        XLSX_FUNCTION(format_set_bold),
        XLSX_FUNCTION(worksheet_set_column),
        XLSX_FUNCTION(worksheet_set_paper),
        XLSX_FUNCTION(worksheet_set_landscape),
        XLSX_FUNCTION(worksheet_write_number),
        XLSX_FUNCTION(worksheet_write_string),
        XLSX_FUNCTION(worksheet_insert_image_buffer_opt),
        XLSX_FUNCTION(worksheet_set_h_pagebreaks),
        XLSX_FUNCTION(lxw_strerror)};
#undef XLSX_FUNCTION
    return functions;
}

// Left edges within half a millimetre share a column.
int edgeKey(double mm)
{
    return int(std::lround(mm * 2));
}

// The value a text printed, when it is a number shown as it is.
std::optional<double> numberOf(const TPreparedText& t)
{
    if (t.Lines.size() != 1)
        return std::nullopt;
    switch (t.Value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        break;
    default:
        return std::nullopt;
    }
    const double value = t.Value.toDouble();
    bool ok = false;
    const double shown = QLocale::c().toDouble(t.Text.trimmed(), &ok);
    if (!ok || std::abs(shown - value) > 1e-9 * std::max(1.0, std::abs(value)))
        return std::nullopt;
    return value;
}

// Spreadsheets measure a column in characters of their default font, about 1.9 mm each.
double columnChars(double mm)
{
    return std::clamp(mm / 1.9, 1.0, 80.0);
}

class TXlsxExporter final : public TReportExporter {
public:
    QString Name() const override { return QStringLiteral("Hoja de cálculo XLSX"); }
    QString Extension() const override { return QStringLiteral("xlsx"); }
    void Write(const TPreparedReport& report, const QString& fileName, const QString& title) const override;
};

void TXlsxExporter::Write(const TPreparedReport& report, const QString& fileName, const QString& title) const
{
    const TXlsxFunctions& x = xlsx();
    CheckFolder(fileName);
    // The columns: every left edge a text starts at, over the whole report.
    std::map<int, double> widths;   // edge key -> widest text starting there, mm
    for (const TPreparedPage& page : report.Pages)
        for (const TPreparedText& t : page.Texts)
            if (!t.Text.isEmpty()) {
                double& w = widths[edgeKey(t.Frame.left())];
                w = std::max(w, t.Frame.width());
            }
    std::map<int, lxw_col_t> columnOf;
    for (const auto& [key, width] : widths)
        columnOf.emplace(key, lxw_col_t(columnOf.size()));

    const QByteArray path = QFile::encodeName(fileName);
    lxw_workbook* workbook = x.workbook_new(path.constData());
    if (!workbook)
        WriteError(fileName, QStringLiteral("no se pudo crear el libro"));
    bool closed = false;
    const auto discard = qScopeGuard([&] {
        if (!closed) {
            x.workbook_close(workbook);
            QFile::remove(fileName);
        }
    });
    QByteArray titleBytes = title.toUtf8();
    lxw_doc_properties properties{};
    properties.title = titleBytes.data();
    x.workbook_set_properties(workbook, &properties);
    lxw_worksheet* sheet = x.workbook_add_worksheet(workbook, "Listado");
    lxw_format* boldFormat = x.workbook_add_format(workbook);
    x.format_set_bold(boldFormat);

    for (auto it = columnOf.begin(); it != columnOf.end(); ++it) {
        const auto next = std::next(it);
        // As wide as its widest text, but never over the next column's start.
        const double widest = widths[it->first];
        const double mm = next != columnOf.end() ? std::min((next->first - it->first) / 2.0, std::max(widest, 10.0)) : widest;
        x.worksheet_set_column(sheet, it->second, it->second, columnChars(mm), nullptr);
    }
    x.worksheet_set_paper(sheet, report.Page.Size.width() > 216 ? 5 : 1);   // legal or letter
    if (report.Page.Landscape)
        x.worksheet_set_landscape(sheet);

    auto columnFor = [&](double left) {
        auto it = columnOf.upper_bound(edgeKey(left));
        return it == columnOf.begin() ? lxw_col_t(0) : std::prev(it)->second;
    };

    std::vector<lxw_row_t> breaks;
    std::vector<QByteArray> pictures;   // kept alive until the workbook is closed
    lxw_row_t row = 0;
    for (const TPreparedPage& page : report.Pages) {
        const lxw_row_t pageFirst = row;
        QList<double> baselines;
        for (const QList<TPiece>& line : PrintedLines(page)) {
            std::map<lxw_col_t, QString> texts;
            for (const TPiece& piece : line) {
                const lxw_col_t col = columnFor(piece.Text->Frame.left());
                const std::optional<double> number = numberOf(*piece.Text);
                if (number && !texts.count(col)) {
                    x.worksheet_write_number(sheet, row, col, *number, nullptr);
                    texts[col];
                    continue;
                }
                QString& text = texts[col];
                text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + piece.Line->Text;
            }
            for (const auto& [col, text] : texts) {
                if (text.isEmpty())
                    continue;
                const QByteArray bytes = text.left(32767).toUtf8();
                const bool bold = std::any_of(line.begin(), line.end(),
                                              [&](const TPiece& p) { return p.Text->Font.Bold && columnFor(p.Text->Frame.left()) == col; });
                x.worksheet_write_string(sheet, row, col, bytes.constData(), bold ? boldFormat : nullptr);
            }
            baselines.append(line.first().Line->Baseline.y());
            ++row;
        }
        if (row == pageFirst)
            ++row;   // a page without text keeps a row of its own, for its pictures
        for (const TPreparedPicture& p : page.Pictures) {
            const QImage& image = report.Images.at(p.Image);
            if (image.isNull())
                continue;
            const auto below = std::lower_bound(baselines.begin(), baselines.end(), p.Rect.top());
            lxw_image_options options{};
            options.x_scale = p.Rect.width() / 25.4 * 96 / image.width();
            options.y_scale = p.Rect.height() / 25.4 * 96 / image.height();
            options.object_position = LXW_OBJECT_DONT_MOVE_DONT_SIZE;
            pictures.push_back(PngOf(image));
            x.worksheet_insert_image_buffer_opt(sheet, pageFirst + lxw_row_t(below - baselines.begin()), columnFor(p.Rect.left()),
                                              reinterpret_cast<const unsigned char*>(pictures.back().constData()),
                                              size_t(pictures.back().size()), &options);
        }
        breaks.push_back(row);
    }
    // The sheet holds at most LXW_BREAKS_MAX breaks; the last page needs none.
    if (!breaks.empty())
        breaks.pop_back();
    if (breaks.size() > LXW_BREAKS_MAX)
        breaks.resize(LXW_BREAKS_MAX);
    breaks.push_back(0);
    if (breaks.size() > 1)
        x.worksheet_set_h_pagebreaks(sheet, breaks.data());

    closed = true;
    const lxw_error error = x.workbook_close(workbook);
    if (error != LXW_NO_ERROR) {
        QFile::remove(fileName);
        WriteError(fileName, QString::fromUtf8(x.lxw_strerror(error)));
    }
}

} // namespace

const TReportExporter& ReportExportPrivate::XlsxExporter()
{
    static const TXlsxExporter exporter;
    return exporter;
}
