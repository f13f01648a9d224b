/*
 * Turns the colours, fonts, brushes and pens of the design files into Qt objects. The wrappers
 * keep plain values and build a new QFont, QBrush or QPen on each request, with brush and pen
 * colours passing through ColorToQColor. The font's setters store their value first and then call
 * OnChange, so a listener reads the new state. Static initialisation also registers the colour
 * names with the design loader.
 */
#include "Graphics.h"

#include "DesignLoader.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <cstdlib>

namespace {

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

// The variable exists only so that its initialiser runs when the module loads; the value 0 is not
// used.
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
    // The whole high byte must match, since clNone (0x1FFFFFFF) shares some of its bits without
    // being a system colour. clWindowText is 0xFF000008, so index 8 selects the Text role of the
    // palette as it is at this call.
    if ((color & Colors::clSystemColor) == Colors::clSystemColor) {
        bool known = false;
        const QPalette::ColorRole role = systemRole(color & 0xFF, &known);
        const QPalette palette = QApplication::palette();
        return palette.color(role);
    }
    // Red sits in the lowest byte: clNavy, 0x800000, gives red 0, green 0, blue 128.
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
    m_size = std::clamp(points, 1, MaxFontExtent);
    changed();
}

void TFont::SetHeight(int pixels)
{
    // Negative: character height in pixels at 96 per inch. Clamped before the sign is
    // dropped: the smallest int has no positive counterpart.
    const int height = std::abs(std::clamp(pixels, -MaxFontExtent, MaxFontExtent));
    // Adding 48, half of 96, rounds to the nearest point: 11 pixels give 840 / 96, so 8 points. A
    // height of 0 would give 0, hence the minimum of 1.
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

// A QFont carries no colour, so whoever draws with it has to take Color() separately.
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

void TFont::Assign(const TFont& other)
{
    // Copying the fields directly, not through the setters, notifies once instead of four times.
    // OnChange itself is not copied.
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
    QPen pen(ColorToQColor(m_color), m_width);
    switch (m_style) {
    case psDash: pen.setStyle(Qt::DashLine); break;
    case psDot: pen.setStyle(Qt::DotLine); break;
    case psDashDot: pen.setStyle(Qt::DashDotLine); break;
    // psSolid ends here, as a new QPen already draws a solid line.
    default: break;
    }
    return pen;
}
