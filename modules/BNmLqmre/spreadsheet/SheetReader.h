#pragma once
// Reading a spreadsheet file for an import: the first sheet of an XLSX workbook, or a CSV
// file (RFC 4180). The first row holds the headings; every later row keeps the line it
// came from, so that a refusal can name it.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct TSheetRow {
    int Line = 0;   // the sheet's row number (XLSX) or the line the record starts on (CSV)
    // One value per column, as the file keeps it: QString for a text, double for a
    // number, bool for a boolean, an invalid QVariant for an empty cell. Short rows are
    // not padded.
    QVariantList Cells;
};

struct TSheetTable {
    QStringList Headings;   // trimmed; an empty text for a column without heading
    int HeadingLine = 0;
    QList<TSheetRow> Rows;   // rows whose every cell is empty are left out
};

// Reads the file, as XLSX when it is a zip package and as CSV text otherwise (UTF-8 with
// or without byte-order mark; ";" separates when the heading line has more semicolons
// than commas, "," otherwise). An empty file, a file that is neither, a damaged workbook
// or CSV text with a quote left open are an Exception with the reason in Spanish.
TSheetTable ReadSheetFile(const QString& FileName);
