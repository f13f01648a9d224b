#pragma once
// The QFont of a layout font, shared by measuring and painting so that both use the
// same face and hinting.
#include "ReportLayout.h"

#include <QFont>

inline QFont MakeReportFont(const TReportFont& f, double pointSize)
{
    QFont font(f.Name);
    font.setPointSizeF(pointSize);
    font.setBold(f.Bold);
    font.setItalic(f.Italic);
    // Hinting snaps glyphs to the device's pixels, which would make widths differ between
    // screen and paper.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    font.setStyleStrategy(QFont::ForceOutline);
    return font;
}
