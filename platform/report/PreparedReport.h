#pragma once
// The page model a run produces: pages of positioned items, all in mm from the page's
// top-left corner. Texts are already broken into lines and placed, so whoever paints or
// exports them never measures again. Images are held once and referenced by index.
#include "report_export.h"

#include "ReportLayout.h"

#include <QImage>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QRectF>

class QPainter;

struct TPreparedLine {
    QPointF Baseline;   // mm: left end of the line's baseline
    QString Text;
    bool operator==(const TPreparedLine&) const = default;
};

struct TPreparedText {
    QString Object;        // the layout object it came from
    QString Band;          // the band's name
    TBandKind BandKind = TBandKind::MasterData;
    int Row = 0;           // the master row's number in the run, from 1; 0 outside data bands
    QVariant Value;        // the raw value of a single expression, or the text itself
    QString Text;          // the whole text, before breaking
    TReportFont Font;
    QRectF Frame;          // mm, after growing
    QList<TPreparedLine> Lines;
    bool operator==(const TPreparedText&) const = default;
};

struct TPreparedPicture {
    QString Object;
    QRectF Rect;   // mm: where the image is drawn, proportions already applied
    int Image = -1;
    bool operator==(const TPreparedPicture&) const = default;
};

struct TPreparedRule {
    QLineF Line;        // mm
    double Width = 0.2; // mm
    bool operator==(const TPreparedRule&) const = default;
};

struct TPreparedPage {
    QList<TPreparedText> Texts;
    QList<TPreparedPicture> Pictures;
    QList<TPreparedRule> Rules;
    bool operator==(const TPreparedPage&) const = default;
};

struct REPORT_EXPORT TPreparedReport {
    TReportPage Page;
    QList<TPreparedPage> Pages;
    QList<QImage> Images;

    bool operator==(const TPreparedReport& other) const;

    // Our own binary format (QDataStream); Load throws EReportError for a file that is
    // not one of ours.
    void Save(const QString& fileName) const;
    static TPreparedReport Load(const QString& fileName);
};

// Measuring and painting share this resolution, so that wrapping is decided once for
// every output: 1200 px per inch.
inline constexpr double kReportDpi = 1200;

// Paints one page with painter's origin at the page's top-left corner; the painter's
// device decides the scale.
REPORT_EXPORT void PaintPreparedPage(QPainter& painter, const TPreparedReport& report, int pageIndex);
