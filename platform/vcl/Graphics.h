#pragma once
// Colours and fonts as the design files give them.
#include "vcl_export.h"

#include <QBrush>
#include <QColor>
#include <QPen>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <algorithm>
#include <functional>

// A colour value: 0x00BBGGRR for a plain colour (silver is 12632256), or a system colour
// (the high byte 0xFF and the system colour's index) that follows the palette.
using TColor = int;

namespace Colors {
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clSystemColor = int(0xFF000000);
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clGrayText = clSystemColor | 17;
} // namespace Colors

VCL_EXPORT QColor ColorToQColor(TColor color);

// The icon of an SVG picture (a resource ":/icons/<name>.svg" or a file), drawn at the
// size asked for and greyed by the style when disabled, as Qt's own SVG icons are. The
// picture is read once, when the icon is first drawn: a form that creates many buttons
// does not read each of their pictures twice, nor load Qt's icon plug-in, before it
// shows. Null when the file does not exist.
VCL_EXPORT QIcon SvgIcon(const QString& path);

// A control's font. Size is in points; Height in pixels at 96 pixels per inch, negative
// for the character height (the two are kept in step). Both keep within 1..MaxFontExtent
// in magnitude; a design file beyond that is an error, code gets the nearest limit.
constexpr int MaxFontExtent = 1000;   // the Range class infos below repeat it

class VCL_EXPORT TFont : public QObject {
    Q_OBJECT
    Q_CLASSINFO("Range.Size", "1..1000")
    Q_CLASSINFO("Range.Height", "-1000..-1 1..1000")
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(int Color READ Color WRITE SetColor)
    Q_PROPERTY(TFontStyles Style READ Style WRITE SetStyle)

public:
    enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
    Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
    Q_FLAG(TFontStyles)

    explicit TFont(QObject* parent = nullptr);

    QString Name() const { return m_name; }
    void SetName(const QString& name);
    int Size() const { return m_size; }
    void SetSize(int points);
    int Height() const { return -m_size * 96 / 72; }
    void SetHeight(int pixels);
    TColor Color() const { return m_color; }
    void SetColor(TColor color);
    TFontStyles Style() const { return m_style; }
    void SetStyle(TFontStyles style);

    QFont ToQFont() const;
    void Assign(const TFont& other);

    std::function<void()> OnChange;

private:
    void changed();

    QString m_name = QStringLiteral("Tahoma");
    int m_size = 8;
    TColor m_color = Colors::clWindowText;
    TFontStyles m_style;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TFont::TFontStyles)

// How shapes are filled.
class VCL_EXPORT TBrush : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Color READ Color WRITE SetColor)
    Q_PROPERTY(TBrushStyle Style READ Style WRITE SetStyle)

public:
    enum TBrushStyle { bsSolid, bsClear };
    Q_ENUM(TBrushStyle)

    explicit TBrush(QObject* parent = nullptr) : QObject(parent) {}

    TColor Color() const { return m_color; }
    void SetColor(TColor color) { m_color = color; changed(); }
    TBrushStyle Style() const { return m_style; }
    void SetStyle(TBrushStyle style) { m_style = style; changed(); }
    // Qt::NoBrush for bsClear.
    QBrush ToQBrush() const;

    std::function<void()> OnChange;

private:
    void changed() { if (OnChange) OnChange(); }

    TColor m_color = Colors::clWhite;
    TBrushStyle m_style = bsSolid;
};

// How lines and outlines are drawn. Width is in pixels, 0 to 1000.
class VCL_EXPORT TPen : public QObject {
    Q_OBJECT
    Q_CLASSINFO("Range.Width", "0..1000")
    Q_PROPERTY(int Color READ Color WRITE SetColor)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(TPenStyle Style READ Style WRITE SetStyle)

public:
    enum TPenStyle { psSolid, psDash, psDot, psDashDot, psClear };
    Q_ENUM(TPenStyle)

    explicit TPen(QObject* parent = nullptr) : QObject(parent) {}

    TColor Color() const { return m_color; }
    void SetColor(TColor color) { m_color = color; changed(); }
    int Width() const { return m_width; }
    void SetWidth(int width) { m_width = std::clamp(width, 0, 1000); changed(); }
    TPenStyle Style() const { return m_style; }
    void SetStyle(TPenStyle style) { m_style = style; changed(); }
    // Qt::NoPen for psClear.
    QPen ToQPen() const;

    std::function<void()> OnChange;

private:
    void changed() { if (OnChange) OnChange(); }

    TColor m_color = Colors::clBlack;
    int m_width = 1;
    TPenStyle m_style = psSolid;
};
