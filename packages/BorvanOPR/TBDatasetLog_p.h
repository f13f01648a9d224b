#pragma once
// The dataset log's listings: a plain table of texts on the report engine, one line per row
// of a dataset, previewed as the suite's listings are.
#include <QStringList>
#include <functional>

class QWidget;
class TDataSet;

struct TLogListing {
    QString Title;
    QString Subtitle;
    QStringList Headings;
    QList<double> Widths;   // mm, one per heading; empty: the page's width shared alike
    bool Landscape = false;
    TDataSet* DataSet = nullptr;   // run from its first row to its last
    // The texts of the dataset's current row, one per heading.
    std::function<QStringList()> Cells;
};

// Prepares the listing and shows it in the report engine's preview until the person
// closes it; nothing when the dataset has no row.
void PreviewLogListing(const TLogListing& listing, QWidget* parent);
