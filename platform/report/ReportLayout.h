#pragma once
// A listing layout as data: the page, its bands and the objects in them. Lengths are in
// mm, fonts in pt; object positions are measured from the top-left corner of their band,
// whose left edge is the page's left margin. A layout is read from a JSON file (a
// resource path or a file name) and is not changed by preparing it.
#include "report_export.h"

#include "SysUtils.h"

#include <QList>
#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <QVariant>

// A layout that cannot be read, or a run that meets a name it does not know.
class REPORT_EXPORT EReportError : public Exception {
public:
    using Exception::Exception;
};

enum class TBandKind { PageHeader, ColumnHeader, MasterData, Summary, PageFooter };
enum class TObjectKind { Text, Picture, Line, SysText };
enum class THAlign { Left, Center, Right };
enum class TVAlign { Top, Center, Bottom };
enum class TSysTextKind { PageNumber, Date, Time };

struct TReportFont {
    QString Name = QStringLiteral("Arial");
    double Size = 10;   // pt
    bool Bold = false;
    bool Italic = false;
    bool operator==(const TReportFont&) const = default;
};

struct TReportObject {
    TObjectKind Kind = TObjectKind::Text;
    QString Name;
    double Left = 0, Top = 0, Width = 0, Height = 0;   // mm, from the band's top-left
    // Text: literal text with [expressions]; SysText: the text before the system value.
    QString Text;
    TReportFont Font;
    THAlign HAlign = THAlign::Left;
    TVAlign VAlign = TVAlign::Top;
    bool WordWrap = true;
    // Text is cut at the frame unless the object grows: lines below the height go, and a
    // line wider than the object (one that may not wrap) is shortened; where text was cut
    // the last line shown ends in an ellipsis. Without it, text runs past the frame
    // (left of it when right-aligned).
    bool Clip = true;
    bool CanGrow = false;  // the height grows to show every line
    TSysTextKind SysKind = TSysTextKind::PageNumber;
    // Picture: a blob field "Dataset.FIELD" holding an image.
    QString DataSet, DataField;
    bool KeepAspect = true;
    bool Center = true;
    // Line: from (Left, Top) rightwards by Width when horizontal, downwards by Height
    // when vertical.
    bool Vertical = false;
    double LineWidth = 0.2;   // mm
};

struct TReportBand {
    TBandKind Kind = TBandKind::MasterData;
    QString Name;
    double Height = 0;        // mm
    bool Stretch = false;     // grows with its objects
    QString DataSet;          // MasterData: the alias of the dataset it runs over
    QString OnBeforePrint;    // a handler name; empty for none
    QList<TReportObject> Objects;
};

struct TReportVariable {
    QString Name;
    QString Group;
    QVariant Value;   // what the provider receives before it answers
};

struct TReportPage {
    QSizeF Size{215.9, 279.4};     // mm, portrait
    bool Landscape = false;
    QMarginsF Margins{10, 10, 10, 10};   // mm
    // The page as printed: width and height swapped when landscape.
    QSizeF PrintedSize() const { return Landscape ? Size.transposed() : Size; }
    double ContentWidth() const { return PrintedSize().width() - Margins.left() - Margins.right(); }
    bool operator==(const TReportPage&) const = default;
};

struct REPORT_EXPORT TReportLayout {
    QString Name;
    TReportPage Page;
    QList<TReportVariable> Variables;
    QList<TReportBand> Bands;

    const TReportBand* FindBand(const QString& name) const;
    const TReportVariable* FindVariable(const QString& name) const;

    // Throws EReportError naming what is wrong.
    static TReportLayout FromJson(const QByteArray& json);
    static TReportLayout Load(const QString& path);
};
