#pragma once
// The page model a run produces: pages of positioned items, all in mm from the page's
// top-left corner. Texts are already broken into lines and placed, so whoever paints or
// exports them never measures again. Images are held once and referenced by index.
#include "report_export.h"

#include "ReportLayout.h"

#include <QHash>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <iterator>

class QPainter;

struct TPreparedLine {
    QPointF Baseline;   // mm: left end of the line's baseline
    QString Text;
    // The line's glyphs are its characters' own, one each, side by side at their advances,
    // as measuring found them: painting takes them from the font without shaping the text
    // again. Other lines (ligatures, marks, other scripts) are shaped when painted.
    bool Plain = false;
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

// The pages of a report, each held encoded: names and fonts once for all pages, places in
// tenths of a micrometre, texts in UTF-8, a line's text as a part of its text's where it is
// one. A page is decoded whole when read, so at() gives a copy; change a page with
// replace(). Beside each page a case-folded copy of its lines lets a search skip the pages
// that cannot hold the text without decoding them.
class REPORT_EXPORT TPreparedPages {
public:
    qsizetype size() const { return m_pages.size(); }
    bool isEmpty() const { return m_pages.isEmpty(); }
    TPreparedPage at(qsizetype index) const;
    TPreparedPage operator[](qsizetype index) const { return at(index); }
    TPreparedPage first() const { return at(0); }
    TPreparedPage last() const { return at(size() - 1); }
    void append(const TPreparedPage& page);
    void replace(qsizetype index, const TPreparedPage& page);
    void clear();

    // False when page index holds no line with the text, case ignored; true when it may.
    bool MayContain(qsizetype index, const QString& text) const;

    // Every place on page index where text occurs, case ignored, as QString::indexOf finds
    // them one after the other in each line: the text and the line (from 0), where in the
    // line (in UTF-16 units) and the line's baseline. Reads the page without decoding it.
    struct TLineHit {
        int Text = 0, Line = 0, From = 0;
        QPointF Baseline;
    };
    QList<TLineHit> FindOnPage(qsizetype index, const QString& text) const;
    // The bytes the encoded pages hold, names and fonts included.
    qsizetype EncodedSize() const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TPreparedPage;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = TPreparedPage;
        const_iterator(const TPreparedPages* pages, qsizetype index) : m_pages(pages), m_index(index) {}
        TPreparedPage operator*() const { return m_pages->at(m_index); }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }

    private:
        const TPreparedPages* m_pages;
        qsizetype m_index;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    bool operator==(const TPreparedPages& other) const;

private:
    QByteArray encode(const TPreparedPage& page);
    int nameIndex(const QString& name);
    int fontIndex(const TReportFont& font);

    QList<QByteArray> m_pages;
    QList<QByteArray> m_folded;   // each page's lines, case-folded, in UTF-8, one a line
    QStringList m_names;          // objects' and bands' names
    QHash<QString, int> m_nameIndex;
    QList<TReportFont> m_fonts;
};

struct REPORT_EXPORT TPreparedReport {
    TReportPage Page;
    TPreparedPages Pages;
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
