/*
 * Converts the colours, fonts, brushes and pens of the design files into Qt's own objects and
 * draws SVG icons. Colours are kept as integers and resolved by ColorToQColor at each conversion,
 * so a system colour follows the palette of that moment and a QBrush or QPen made earlier does
 * not. The font's setters end in changed(), which tells the owner through OnChange. Icons do their
 * work late: the engine holds a path, parses the file at the first drawing and keeps each rendered
 * pixmap.
 */
#include "Graphics.h"

#include "DesignLoader.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <memory>

#include <algorithm>
#include <cstdlib>

namespace {

// Maps the low byte of a system colour to a palette role: clBtnFace carries 15 and gives Button.
// An index not listed gives Window.
QPalette::ColorRole systemRole(int index, bool* known)
{
    *known = true;
    switch (index) {
    case 5: return QPalette::Base;
    case 8: return QPalette::Text;
    case 13: return QPalette::Highlight;
    case 14: return QPalette::HighlightedText;
    case 15: return QPalette::Button;
    case 18: return QPalette::ButtonText;
    case 24: return QPalette::ToolTipBase;
    case 17: return QPalette::PlaceholderText;
    default: *known = false; return QPalette::Window;
    }
}

// The value itself is unused; initialising it makes the colour names known to RegisterIntegerIdent
// at static initialisation.
const int registered = [] {
    const std::pair<const char*, TColor> names[] = {
        {"clBlack", Colors::clBlack}, {"clMaroon", Colors::clMaroon}, {"clGreen", Colors::clGreen},
        {"clNavy", Colors::clNavy}, {"clGray", Colors::clGray}, {"clSilver", Colors::clSilver},
        {"clRed", Colors::clRed}, {"clBlue", Colors::clBlue}, {"clWhite", Colors::clWhite},
        {"clYellow", Colors::clYellow}, {"clNone", Colors::clNone}, {"clDefault", Colors::clDefault},
        {"clWindow", Colors::clWindow}, {"clWindowText", Colors::clWindowText}, {"clBtnFace", Colors::clBtnFace},
        {"clBtnText", Colors::clBtnText}, {"clHighlight", Colors::clHighlight},
        {"clHighlightText", Colors::clHighlightText}, {"clInfoBk", Colors::clInfoBk},
        {"clGrayText", Colors::clGrayText},
    };
    for (const auto& [name, value] : names)
        RegisterIntegerIdent(QString::fromLatin1(name), value);
    return 0;
}();

} // namespace

QColor ColorToQColor(TColor color)
{
    // All eight high bits must be set, which keeps clNone (0x1FFFFFFF) and clDefault (0x20000000)
    // from passing for system colours.
    if ((color & Colors::clSystemColor) == Colors::clSystemColor) {
        bool known = false;
        const QPalette::ColorRole role = systemRole(color & 0xFF, &known);
        const QPalette palette = QApplication::palette();
        return palette.color(role);
    }
    // Red is in the lowest byte: clMaroon, 0x000080, gives red 128, green 0, blue 0.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TFont::TFont(QObject* parent)
    : QObject(parent)
{
}

void TFont::SetName(const QString& name)
{
    m_name = name;
    changed();
}

void TFont::SetSize(int points)
{
    // QFont accepts only point sizes above zero, so 0 or less becomes 1.
    m_size = std::clamp(points, 1, MaxFontExtent);
    changed();
}

void TFont::SetHeight(int pixels)
{
    // Negative: character height in pixels at 96 per inch. Clamped before the sign is
    // dropped: the smallest int has no positive counterpart.
    const int height = std::abs(std::clamp(pixels, -MaxFontExtent, MaxFontExtent));
    // Adding 48, half the divisor, rounds to the nearest point: -10 is 7.5 points and is stored as
    // 8. Only points are kept, and Height() computes the pixels back from them. A height of 0
    // gives size 1.
    m_size = std::max(1, (height * 72 + 48) / 96);
    changed();
}

void TFont::SetColor(TColor color)
{
    m_color = color;
    changed();
}

void TFont::SetStyle(TFontStyles style)
{
    m_style = style;
    changed();
}

QFont TFont::ToQFont() const
{
    QFont font(m_name);
    font.setPointSize(m_size);
    font.setBold(m_style & fsBold);
    font.setItalic(m_style & fsItalic);
    font.setUnderline(m_style & fsUnderline);
    font.setStrikeOut(m_style & fsStrikeOut);
    return font;
}

// Writes the fields directly, so the owner hears of one change instead of four. The OnChange
// handler of the other font is not copied.
void TFont::Assign(const TFont& other)
{
    m_name = other.m_name;
    m_size = other.m_size;
    m_color = other.m_color;
    m_style = other.m_style;
    changed();
}

void TFont::changed()
{
    if (OnChange)
        OnChange();
}

QBrush TBrush::ToQBrush() const
{
    return m_style == bsClear ? QBrush(Qt::NoBrush) : QBrush(ColorToQColor(m_color));
}

QPen TPen::ToQPen() const
{
    if (m_style == psClear)
        return QPen(Qt::NoPen);
    // Qt draws a pen of width 0 as a one-pixel line whatever the painter's scale.
    QPen pen(ColorToQColor(m_color), m_width);
    switch (m_style) {
    case psDash: pen.setStyle(Qt::DashLine); break;
    case psDot: pen.setStyle(Qt::DotLine); break;
    case psDashDot: pen.setStyle(Qt::DashDotLine); break;
    default: break;
    }
    return pen;
}

namespace {

// Renders as Qt's SVG icon engine does: the picture's own size scaled to fit the size
// asked for, keeping its proportions, on a transparent image; another mode than Normal is
// the style's version of the Normal picture. Each size and mode is rendered once.
class TSvgIconEngine final : public QIconEngine {
public:
    explicit TSvgIconEngine(QString path) : m_path(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The rectangle is in logical units, the pixmap in device pixels: a 16x16 icon on a screen
        // with ratio 2 is rendered at 32x32 and drawn into 16x16.
        QSize size = rect.size();
        if (painter->device())
            size *= painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        // The state is left out of the key because the on and off pictures are the same. A normal
        // icon of 32x32 has the key "32x32/0".
        const QString key = QStringLiteral("%1x%2/%3").arg(size.width()).arg(size.height()).arg(int(mode));
        const auto cached = m_pixmaps.constFind(key);
        if (cached != m_pixmaps.constEnd())
            return *cached;
        QPixmap pm;
        if (QSvgRenderer* svg = renderer()) {
            QSize actual = svg->defaultSize();
            // A 48x24 picture asked for at 16x16 becomes 16x8. One without a size of its own stays
            // null, as scaling would give it the full size asked for.
            if (!actual.isNull())
                actual.scale(size, Qt::KeepAspectRatio);
            if (!actual.isEmpty()) {
                QImage image(actual, QImage::Format_ARGB32_Premultiplied);
                // A new QImage holds undefined pixels, so it is cleared before drawing.
                image.fill(0x00000000);
                QPainter p(&image);
                svg->render(&p);
                p.end();
                pm = QPixmap::fromImage(image);
                // Styles exist only under a QApplication; with another application object the
                // Normal picture serves every mode. It also stays when the style returns nothing.
                if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
                    QStyleOption option;
                    option.palette = QGuiApplication::palette();
                    const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pm, &option);
                    if (!generated.isNull())
                        pm = generated;
                }
            }
        }
        // A null pixmap is stored too, so a picture that failed is not tried again for this size
        // and mode.
        m_pixmaps.insert(key, pm);
        return pm;
    }

    // Renders the pixmap to learn its size, which leaves it cached for the drawing that follows.
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap pm = pixmap(size, mode, state);
        return pm.isNull() ? QSize() : pm.size();
    }

    // Looks only for the file, without parsing it; a file that is no valid SVG counts as an icon
    // but draws nothing.
    bool isNull() override { return !QFile::exists(m_path); }
    QString key() const override { return QStringLiteral("svg"); }
    // The copy shares only the path, and builds its own renderer and cache.
    QIconEngine* clone() const override { return new TSvgIconEngine(m_path); }

private:
    // Parses the file on the first call and remembers whether that worked, so a bad file is read
    // once. The engine keeps ownership of the renderer.
    QSvgRenderer* renderer()
    {
        if (!m_renderer) {
            m_renderer = std::make_unique<QSvgRenderer>(m_path);
            m_valid = m_renderer->isValid();
        }
        return m_valid ? m_renderer.get() : nullptr;
    }

    QString m_path;
    std::unique_ptr<QSvgRenderer> m_renderer;
    bool m_valid = false;
    QHash<QString, QPixmap> m_pixmaps;
};

} // namespace

QIcon SvgIcon(const QString& path)
{
    if (!QFile::exists(path))
        return QIcon();
    // The QIcon takes ownership of the engine.
    return QIcon(new TSvgIconEngine(path));
}
