#pragma once
// Buttons with pictures: push buttons of a standard kind, and flat tool buttons.
#include "vcl_export.h"

#include "StdCtrls.h"

class QToolButton;

// Where a button's glyph sits beside its caption.
struct VCL_EXPORT TButtonLayoutNames {
    Q_GADGET
public:
    enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
    Q_ENUM(TButtonLayout)
};
using TButtonLayout = TButtonLayoutNames::TButtonLayout;

// A push button with a glyph. Kind gives a standard button its caption (when Caption is
// empty), picture, ModalResult, and Default or Cancel role; settings given explicitly win
// over the kind's, whatever their order.
class VCL_EXPORT TBitBtn : public TButton {
    Q_OBJECT
    Q_PROPERTY(TBitBtnKind Kind READ Kind WRITE SetKind)
    Q_PROPERTY(QString Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
    Q_PROPERTY(TButtonLayoutNames::TButtonLayout Layout READ Layout WRITE SetLayout)
    Q_PROPERTY(int Margin READ Margin WRITE SetMargin)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)

public:
    enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };
    Q_ENUM(TBitBtnKind)

    explicit TBitBtn(TComponent* AOwner = nullptr);

    TBitBtnKind Kind() const { return m_kind; }
    void SetKind(TBitBtnKind kind);
    // A resource path or file (":/icons/aceptar.svg"); a path that holds no picture is
    // an error. An SVG is one scalable picture that Qt greys itself when disabled.
    QString Glyph() const { return m_glyph; }
    void SetGlyph(const QString& path);
    // How many images of equal width the glyph holds side by side: normal, disabled,
    // pressed, down.
    int NumGlyphs() const { return m_numGlyphs; }
    void SetNumGlyphs(int count);
    TButtonLayout Layout() const { return m_layout; }
    void SetLayout(TButtonLayout layout);
    // Pixels from the edge to the glyph, -1 for centred; pixels between glyph and caption.
    int Margin() const { return m_margin; }
    void SetMargin(int margin) { m_margin = margin; }
    int Spacing() const { return m_spacing; }
    void SetSpacing(int spacing) { m_spacing = spacing; }

    // The caption a kind shows when Caption is empty.
    static QString KindCaption(TBitBtnKind kind);
    void Click() override;

protected:
    QString ShownCaption() const override;

private:
    void updateIcon();

    TBitBtnKind m_kind = bkCustom;
    QString m_glyph;
    int m_numGlyphs = 1;
    TButtonLayout m_layout = TButtonLayoutNames::blGlyphLeft;
    int m_margin = -1;
    int m_spacing = 4;
};

// A flat tool button that never takes the focus. Buttons of one parent with the same
// non-zero GroupIndex stay down one at a time; with AllowAllUp a click on the button that
// is down lets it up. A glyph with two or more images shows the second when disabled (an
// SVG glyph is greyed by Qt); without a Caption the button shows its glyph alone.
class VCL_EXPORT TSpeedButton : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
    Q_PROPERTY(QString Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(bool Down READ Down WRITE SetDown)
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE SetAllowAllUp)
    Q_PROPERTY(TButtonLayoutNames::TButtonLayout Layout READ Layout WRITE SetLayout)
    Q_PROPERTY(int Margin READ Margin WRITE SetMargin)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)

public:
    explicit TSpeedButton(TComponent* AOwner = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    bool Flat() const { return m_flat; }
    void SetFlat(bool flat);
    QString Glyph() const { return m_glyph; }
    void SetGlyph(const QString& path);
    int NumGlyphs() const { return m_numGlyphs; }
    void SetNumGlyphs(int count);
    int GroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int index);
    bool Down() const { return m_down; }
    void SetDown(bool down);
    bool AllowAllUp() const { return m_allowAllUp; }
    void SetAllowAllUp(bool allow) { m_allowAllUp = allow; }
    TButtonLayout Layout() const { return m_layout; }
    void SetLayout(TButtonLayout layout);
    int Margin() const { return m_margin; }
    void SetMargin(int margin) { m_margin = margin; }
    int Spacing() const { return m_spacing; }
    void SetSpacing(int spacing) { m_spacing = spacing; }
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent) { m_transparent = transparent; }

    QToolButton* ToolButton() const;

private:
    void userClicked();
    void updateLook();

    QString m_caption;
    bool m_flat = false;
    QString m_glyph;
    int m_numGlyphs = 1;
    int m_groupIndex = 0;
    bool m_down = false;
    bool m_allowAllUp = false;
    TButtonLayout m_layout = TButtonLayoutNames::blGlyphLeft;
    int m_margin = -1;
    int m_spacing = 4;
    bool m_transparent = true;
};
