// The word-processor and web exports: RTF and HTML. Both reproduce each page as printed,
// every line of text, picture and rule at its own place on its page, so that what opens
// is the listing as it was prepared. RTF writes what every page repeats (the page header
// and footer, the page number as a field) once, as the document's header.
#include "ReportExport.h"

#include "ReportExport_p.h"

#include <QHash>
#include <QStringList>
#include <cmath>

using namespace ReportExportPrivate;

namespace {

// ---- RTF ----------------------------------------------------------------------------

constexpr double kTwipsPerMm = 1440 / 25.4;

// Rounds to the nearest whole twip, the unit RTF measures in, 1440 to the inch: 210 mm comes to
// 11905.5 twips and gives 11906.
int twips(double mm)
{
    return int(std::lround(mm * kTwipsPerMm));
}

// Escapes a text for RTF: the three special characters, and everything beyond ASCII as
// a Unicode escape (signed 16 bits, one fallback character skipped by readers).
QByteArray rtfText(const QString& text)
{
    // Works on UTF-16 units, so a character beyond the basic plane becomes two escapes, one for
    // each surrogate. Control characters other than tab and line feed match no branch and are
    // dropped.
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u == '\n') {
            out += "\\line ";
        } else if (u >= 0x20 && u < 0x80) {
            out += char(u);
        } else if (u >= 0x80) {
            out += "\\u" + QByteArray::number(int(qint16(u))) + '?';
        }
    }
    return out;
}

// Keeps no state between calls, so a single shared instance is enough.
class TRtfExporter final : public TReportExporter {
public:
    QString Name() const override { return QStringLiteral("Documento RTF"); }
    QString Extension() const override { return QStringLiteral("rtf"); }
    void Write(const TPreparedReport& report, const QString& fileName, const QString& title) const override;
};

// Builds the whole document in memory: font table and page setup, then a header group with what
// the pages share, then what is left of each page. The lambdas append to the buffer handed to
// them, which lets the same code fill the header and the body.
void TRtfExporter::Write(const TPreparedReport& report, const QString& fileName, const QString& title) const
{
    // Done first, so that a hopeless path fails before the pages are walked and the pictures
    // encoded.
    CheckFolder(fileName);
    // Fonts are numbered in the order they first appear. The hash gives a name's number and the
    // list gives the name back, so both must grow together: the number is the list's size before
    // the append.
    QHash<QString, int> fonts;
    QStringList fontNames;
    for (const TPreparedPage& page : report.Pages)
        for (const TPreparedText& t : page.Texts)
            if (!fonts.contains(t.Font.Name)) {
                fonts.insert(t.Font.Name, int(fontNames.size()));
                fontNames.append(t.Font.Name);
            }
    // A report without texts still needs an entry 0, because \deff0 below names it as the default
    // font.
    if (fontNames.isEmpty())
        fontNames.append(QStringLiteral("Arial"));

    const QSizeF paper = report.Page.PrintedSize();
    const QMarginsF& m = report.Page.Margins;
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl";
    for (int i = 0; i < fontNames.size(); ++i)
        out += "{\\f" + QByteArray::number(i) + "\\fnil " + rtfText(fontNames[i]) + ";}";
    out += "}\n{\\info{\\title " + rtfText(title) + "}}\n";
    out += "\\paperw" + QByteArray::number(twips(paper.width())) + "\\paperh" + QByteArray::number(twips(paper.height()))
           + "\\margl" + QByteArray::number(twips(m.left())) + "\\margr" + QByteArray::number(twips(m.right())) + "\\margt"
           + QByteArray::number(twips(m.top())) + "\\margb" + QByteArray::number(twips(m.bottom()));
    if (report.Page.Landscape)
        out += "\\landscape";
    out += "\\viewkind1\n";

    // A paragraph in a frame placed on the page, as exactly as the format allows.
    auto frame = [](QByteArray& out, double left, double top, double width, double height) {
        // \pard\plain drops the formatting of the paragraph before, and \pvpg\phpg make the
        // position count from the page's corner, not from the margins. The negative \absh asks for
        // an exact height. Sizes are kept to at least one twip because zero would mean automatic.
        out += "\\pard\\plain\\pvpg\\phpg\\posx" + QByteArray::number(twips(left)) + "\\posy" + QByteArray::number(twips(top))
               + "\\absw" + QByteArray::number(std::max(1, twips(width))) + "\\absh-"
               + QByteArray::number(std::max(1, twips(height))) + "\\sl0 ";
    };
    // Captured by reference in rules, so that shapes in the header and in the body go on with one
    // numbering and no two share an id.
    int shapeId = 1;
    auto pictures = [&](QByteArray& out, const QList<TPreparedPicture>& list) {
        for (const TPreparedPicture& pic : list) {
            const QImage& image = report.Images.at(pic.Image);
            frame(out, pic.Rect.left(), pic.Rect.top(), pic.Rect.width(), pic.Rect.height());
            // \picw and \pich are the image's pixels, while the goal sizes are the printed size in
            // twips, which is what scales the picture to its rectangle.
            out += "{\\pict\\pngblip\\picw" + QByteArray::number(image.width()) + "\\pich" + QByteArray::number(image.height())
                   + "\\picwgoal" + QByteArray::number(twips(pic.Rect.width())) + "\\pichgoal"
                   + QByteArray::number(twips(pic.Rect.height())) + '\n';
            const QByteArray hex = PngOf(image).toHex();
            // Splits the hex digits into lines of 128, that is 64 bytes of PNG each; readers
            // ignore the line breaks.
            for (qsizetype i = 0; i < hex.size(); i += 128)
                out += hex.mid(i, 128) + '\n';
            out += "}\\par\n";
        }
    };
    auto rules = [&](QByteArray& out, const QList<TPreparedRule>& list) {
        for (const TPreparedRule& r : list) {
            // A horizontal or vertical rule has a box with no height or no width, so the frame
            // that anchors the shape gets at least 0.1 mm each way, or 6 twips. The shape itself
            // is placed by its own page coordinates.
            const QRectF box = QRectF(r.Line.p1(), r.Line.p2()).normalized();
            frame(out, box.left(), box.top(), std::max(box.width(), 0.1), std::max(box.height(), 0.1));
            out += "{\\shp{\\*\\shpinst\\shpleft" + QByteArray::number(twips(r.Line.x1())) + "\\shptop"
                   + QByteArray::number(twips(r.Line.y1())) + "\\shpright" + QByteArray::number(twips(r.Line.x2()))
                   + "\\shpbottom" + QByteArray::number(twips(r.Line.y2()))
                   + "\\shpfhdr0\\shpbxpage\\shpbxignore\\shpbypage\\shpbyignore\\shpwr3\\shpwrk0\\shpfblwtxt0\\shpz0\\shplid"
                   + QByteArray::number(shapeId++) + "{\\sp{\\sn shapeType}{\\sv 20}}{\\sp{\\sn lineWidth}{\\sv "
                   + QByteArray::number(int(std::lround(r.Width * 36000))) + "}}}}\\par\n";
        }
    };
    // pageField: the line ends in the page's number, written as the page field instead.
    auto text = [&](QByteArray& out, const TPreparedText& t, int pageNumber) {
        const double ascent = AscentMm(t.Font), height = ascent + DescentMm(t.Font);
        // \fs counts half points, so 9.5 pt is written as \fs19. The style is repeated for each
        // line because frame resets the character formatting.
        QByteArray style = "\\f" + QByteArray::number(fonts.value(t.Font.Name)) + "\\fs"
                           + QByteArray::number(int(std::lround(t.Font.Size * 2)));
        if (t.Font.Bold)
            style += "\\b";
        if (t.Font.Italic)
            style += "\\i";
        for (const TPreparedLine& l : t.Lines) {
            if (l.Text.isEmpty())
                continue;
            // Wide enough that the word processor never wraps the line again.
            const double width = AdvanceMm(t.Font, l.Text) * 1.05 + (pageNumber > 0 ? 4 : 1);
            // A frame is placed by its top edge, hence the baseline less the ascent. The width
            // allows 5 % and 1 mm over the measured text, or 4 mm when a page field may grow by
            // some digits.
            frame(out, l.Baseline.x(), l.Baseline.y() - ascent, width, height);
            out += style + ' ';
            // With pageNumber 1, the line "Hoja 1" becomes "Hoja " followed by a PAGE field whose
            // stored result is 1. A pageNumber of 0 means plain text and leaves the digits alone.
            const QString number = QString::number(pageNumber);
            if (pageNumber > 0 && l.Text.endsWith(number))
                out += rtfText(l.Text.chopped(number.size())) + "{\\field{\\*\\fldinst PAGE}{\\fldrslt " + number.toLatin1() + "}}";
            else
                out += rtfText(l.Text);
            out += "\\par\n";
        }
    };

    // Page header and footer bands that print alike on every page, but for the page
    // number, are written once as the document's header, the number as the page field;
    // and so are pictures and rules that every page repeats.
    auto isFrameText = [](const TPreparedText& t) {
        return t.BandKind == TBandKind::PageHeader || t.BandKind == TBandKind::PageFooter;
    };
    // Takes a page index from 0, while the printed number starts at 1. The value must equal the
    // number and the only line must end in its digits, because text replaces just the end of a
    // line with the field.
    auto showsPage = [](const TPreparedText& t, int page) {
        return t.Value == QVariant(page + 1) && t.Lines.size() == 1 && t.Lines.first().Text.endsWith(QString::number(page + 1));
    };
    // Gives the header and footer texts of a page with the page number taken out, so that pages
    // can be compared. "Hoja 9" on index 8 and "Hoja 10" on index 9 both become "Hoja ". Value and
    // Text are cleared too, as they would still differ. The result serves the comparison only; the
    // header is written from the untouched first page.
    auto frameTexts = [&](int page) {
        QList<TPreparedText> texts;
        const TPreparedPage decoded = report.Pages[page];
        for (const TPreparedText& t : decoded.Texts)
            if (isFrameText(t)) {
                TPreparedText same = t;
                if (showsPage(t, page)) {
                    same.Value = QVariant();
                    same.Text.clear();
                    same.Lines.first().Text.chop(QString::number(page + 1).size());
                }
                texts.append(same);
            }
        return texts;
    };
    // Each kind is shared by all pages or by none: a single page that differs sends that kind back
    // to the body of every page. With no pages all three flags are false; with one page the loop
    // does not run and they stay true, so its pictures and rules go to the header.
    bool sharedTexts = !report.Pages.isEmpty(), sharedPictures = sharedTexts, sharedRules = sharedTexts;
    const QList<TPreparedText> firstTexts = sharedTexts ? frameTexts(0) : QList<TPreparedText>();
    const TPreparedPage first = sharedTexts ? report.Pages.first() : TPreparedPage();
    for (int p = 1; p < report.Pages.size() && (sharedTexts || sharedPictures || sharedRules); ++p) {
        const TPreparedPage page = report.Pages[p];
        sharedTexts = sharedTexts && frameTexts(p) == firstTexts;
        sharedPictures = sharedPictures && page.Pictures == first.Pictures;
        sharedRules = sharedRules && page.Rules == first.Rules;
    }
    if (sharedTexts || sharedPictures || sharedRules) {
        // Must come before the first body paragraph, so that the header applies from page one. Its
        // texts are those of page index 0, which is why a page number found there is passed on as
        // 1.
        QByteArray header = "{\\header ";
        if (sharedPictures)
            pictures(header, first.Pictures);
        if (sharedRules)
            rules(header, first.Rules);
        if (sharedTexts)
            for (const TPreparedText& t : first.Texts)
                if (isFrameText(t))
                    text(header, t, showsPage(t, 0) ? 1 : 0);
        out += header + "}\n";
    }

    for (qsizetype p = 0; p < report.Pages.size(); ++p) {
        const TPreparedPage& page = report.Pages[p];
        // The paragraph that carries the page break is outside any frame and takes up room, so it
        // is set in 1 pt type. There is none before the first page, which would otherwise be
        // blank.
        if (p > 0)
            out += "\\pard\\plain\\fs2\\page\\par\n";
        // Writes only what the header group does not already print; anything shared and written
        // here again would appear twice.
        if (!sharedPictures)
            pictures(out, page.Pictures);
        if (!sharedRules)
            rules(out, page.Rules);
        for (const TPreparedText& t : page.Texts)
            if (!sharedTexts || !isFrameText(t))
                text(out, t, 0);
    }
    // Closes the group opened with {\rtf1.
    out += "}\n";
    WriteFile(fileName, out);
}

// ---- HTML ---------------------------------------------------------------------------

QString mm(double value)
{
    // QString::number ignores the user's locale, so the decimal separator is a point, as CSS
    // requires: 12.346 gives "12.35mm".
    return QString::number(value, 'f', 2) + QStringLiteral("mm");
}

// Escapes a text for an element's content or a quoted attribute.
QString htmlText(const QString& text)
{
    return text.toHtmlEscaped();
}

// Like the RTF exporter, it keeps nothing between calls.
class THtmlExporter final : public TReportExporter {
public:
    QString Name() const override { return QStringLiteral("Página web HTML"); }
    QString Extension() const override { return QStringLiteral("html"); }
    void Write(const TPreparedReport& report, const QString& fileName, const QString& title) const override;
};

// Each page becomes a positioned block of the paper's size, filled with pictures, then rules, then
// texts, so that later elements lie over earlier ones. Coordinates are taken from the page's top
// left corner. Images are embedded, which leaves a single file.
void THtmlExporter::Write(const TPreparedReport& report, const QString& fileName, const QString& title) const
{
    CheckFolder(fileName);
    const QSizeF paper = report.Page.PrintedSize();
    // Written as XHTML, so that any XML reader can take it apart again.
    QString out = QStringLiteral(
                      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"es\">\n<head>\n"
                      "<meta charset=\"utf-8\"/>\n<title>%1</title>\n<style>\n"
                      "body { background: #808080; margin: 0; }\n"
                      ".page { position: relative; overflow: hidden; background: #fff; margin: 8mm auto; "
                      "width: %2; height: %3; break-after: page; }\n"
                      ".page span { position: absolute; white-space: pre; line-height: 1; color: #000; }\n"
                      ".page img, .page div { position: absolute; }\n"
                      "@media print { body { background: none; } .page { margin: 0; } }\n"
                      "</style>\n</head>\n<body>\n")
                      .arg(htmlText(title), mm(paper.width()), mm(paper.height()));
    // Base64 text by image index, filled on first use: a logo on 50 pages is encoded once, though
    // its data is still written 50 times.
    QList<QString> images(report.Images.size());
    for (qsizetype p = 0; p < report.Pages.size(); ++p) {
        const TPreparedPage& page = report.Pages[p];
        out += QStringLiteral("<div class=\"page\" id=\"p%1\">\n").arg(p + 1);
        for (const TPreparedPicture& pic : page.Pictures) {
            QString& data = images[pic.Image];
            if (data.isEmpty())
                data = QString::fromLatin1(PngOf(report.Images.at(pic.Image)).toBase64());
            // All values go into one arg call, which replaces the markers in a single pass, so a %
            // sequence inside a value is not taken for a marker.
            out += QStringLiteral("<img alt=\"\" style=\"left: %1; top: %2; width: %3; height: %4\" src=\"data:image/png;base64,%5\"/>\n")
                       .arg(mm(pic.Rect.left()), mm(pic.Rect.top()), mm(pic.Rect.width()), mm(pic.Rect.height()), data);
        }
        for (const TPreparedRule& r : page.Rules) {
            // A rule is an empty block with one border as thick as the line. The block is moved
            // back by half the thickness to centre it: a horizontal rule 0.5 mm wide at 50 mm gets
            // top 49.75 mm and covers up to 50.25 mm.
            const QRectF box = QRectF(r.Line.p1(), r.Line.p2()).normalized();
            const bool vertical = box.width() < box.height();
            out += QStringLiteral("<div style=\"left: %1; top: %2; width: %3; height: %4; border-%5: %6 solid #000\"></div>\n")
                       .arg(mm(box.left() - (vertical ? r.Width / 2 : 0)), mm(box.top() - (vertical ? 0 : r.Width / 2)),
                            mm(vertical ? 0 : box.width()), mm(vertical ? box.height() : 0),
                            vertical ? QStringLiteral("left") : QStringLiteral("top"), mm(r.Width));
        }
        for (const TPreparedText& t : page.Texts) {
            // With a line height of one em, the baseline lies the ascent less half the
            // font's excess over the em below the box's top.
            const double ascent = AscentMm(t.Font), em = EmMm(t.Font);
            const double baselineInBox = ascent - (ascent + DescentMm(t.Font) - em) / 2;
            const QString font = QStringLiteral("font: %1%2%3pt '%4'")
                                     .arg(t.Font.Italic ? QStringLiteral("italic ") : QString(),
                                          t.Font.Bold ? QStringLiteral("bold ") : QString(), QString::number(t.Font.Size),
                                          htmlText(t.Font.Name));
            // Each printed line has its own span, which keeps the line breaks of the prepared
            // page; empty lines have nothing to show.
            for (const TPreparedLine& l : t.Lines)
                if (!l.Text.isEmpty())
                    out += QStringLiteral("<span style=\"left: %1; top: %2; %3\">%4</span>\n")
                               .arg(mm(l.Baseline.x()), mm(l.Baseline.y() - baselineInBox), font, htmlText(l.Text));
        }
        out += QStringLiteral("</div>\n");
    }
    out += QStringLiteral("</body>\n</html>\n");
    // The encoding must stay UTF-8, as the meta element declares.
    WriteFile(fileName, out.toUtf8());
}

} // namespace

// The instance is made on the first call and lives until the program ends, so callers may keep the
// reference and must not delete it.
const TReportExporter& ReportExportPrivate::RtfExporter()
{
    static const TRtfExporter exporter;
    return exporter;
}

// Same lifetime as the RTF exporter's instance.
const TReportExporter& ReportExportPrivate::HtmlExporter()
{
    static const THtmlExporter exporter;
    return exporter;
}
