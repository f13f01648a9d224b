#pragma once
// Controls: components that own a widget. Positions and sizes are pixels within the
// parent's client area, as the design files give them. Positions keep within
// ±MaxControlExtent and sizes within 0..MaxControlExtent: far beyond any screen, and small
// enough that no sum of them overflows. A design file beyond that is an error; code that
// asks for more gets the nearest limit.
#include "vcl_export.h"

#include "Classes.h"
#include "Graphics.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

class TWinControl;

constexpr int MaxControlExtent = 100000;   // px; the Range class infos below repeat it

class VCL_EXPORT TControl : public TComponent {
    Q_OBJECT
    Q_CLASSINFO("Range.Left", "-100000..100000")
    Q_CLASSINFO("Range.Top", "-100000..100000")
    Q_CLASSINFO("Range.Width", "0..100000")
    Q_CLASSINFO("Range.Height", "0..100000")
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(int Color READ Color WRITE SetColor)
    Q_PROPERTY(bool ParentColor READ ParentColor WRITE SetParentColor)
    Q_PROPERTY(TAnchors Anchors READ Anchors WRITE SetAnchors)
    Q_PROPERTY(TAlign Align READ Align WRITE SetAlign)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)
    Q_PROPERTY(TFont* Font READ Font)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE SetParentFont)

public:
    enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
    Q_DECLARE_FLAGS(TAnchors, TAnchorKind)
    Q_FLAG(TAnchors)
    enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
    Q_ENUM(TAlign)

    explicit TControl(TComponent* AOwner = nullptr);
    ~TControl() override;

    QWidget* Widget() const { return m_widget; }
    // The control whose widget this is, or null.
    static TControl* FromWidget(const QWidget* widget);

    TWinControl* Parent() const { return m_parent; }
    void SetParent(TWinControl* parent);
    void SetParentComponent(TComponent* parent) override;

    int Left() const { return m_bounds.x(); }
    int Top() const { return m_bounds.y(); }
    int Width() const { return m_bounds.width(); }
    int Height() const { return m_bounds.height(); }
    void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
    void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
    void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
    void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
    virtual void SetBounds(int left, int top, int width, int height);
    QRect BoundsRect() const { return m_bounds; }

    // Whether the control is meant to show; it shows when its parents do too.
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Showing() const;
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);

    TColor Color() const { return m_color; }
    void SetColor(TColor color);
    bool ParentColor() const { return m_parentColor; }
    void SetParentColor(bool value);
    TAnchors Anchors() const { return m_anchors; }
    void SetAnchors(TAnchors anchors);
    TAlign Align() const { return m_align; }
    void SetAlign(TAlign align);
    QString Hint() const { return m_hint; }
    void SetHint(const QString& hint);
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool show);
    TFont* Font() const { return m_font; }
    bool ParentFont() const { return m_parentFont; }
    void SetParentFont(bool value);

    void Loaded() override;

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    // Runs OnClick; an error reaches the caller (a click by the person runs it guarded).
    virtual void Click();

protected:
    // Gives the control its widget; the control owns it.
    void SetWidget(QWidget* widget);
    // Paints the colour on the widget; edits paint their base, others their window.
    virtual void ApplyColor();
    virtual void ApplyFont();
    // The palette role that Color paints.
    virtual QPalette::ColorRole ColorRole() const { return QPalette::Window; }

private:
    friend class TWinControl;
    void applyGeometry();
    void captureAnchors();

    QPointer<QWidget> m_widget;
    TWinControl* m_parent = nullptr;
    QRect m_bounds;
    bool m_visible = true;
    bool m_enabled = true;
    TColor m_color = Colors::clBtnFace;
    bool m_parentColor = false;
    TAnchors m_anchors = TAnchors(akLeft | akTop);
    TAlign m_align = alNone;
    QString m_hint;
    bool m_showHint = false;
    TFont* m_font;
    bool m_parentFont = true;
    // Bounds and parent client size when the anchors were last taken.
    QRect m_anchorBounds;
    QSize m_anchorParent;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TControl::TAnchors)

// A control that holds other controls and can take the focus.
class VCL_EXPORT TWinControl : public TControl {
    Q_OBJECT
    Q_PROPERTY(int TabOrder READ TabOrder WRITE SetTabOrder)
    Q_PROPERTY(bool TabStop READ TabStop WRITE SetTabStop)

public:
    explicit TWinControl(TComponent* AOwner = nullptr);
    ~TWinControl() override;

    // The widget that children are placed in (a scroll box's inner area, for example).
    virtual QWidget* ClientWidget() const { return Widget(); }
    int ControlCount() const { return int(m_controls.size()); }
    TControl* Controls(int index) const { return m_controls.at(std::size_t(index)); }

    int TabOrder() const { return m_tabOrder; }
    void SetTabOrder(int order) { m_tabOrder = order; }
    bool TabStop() const { return m_tabStop; }
    void SetTabStop(bool stop);
    bool CanFocus() const;
    void SetFocus();
    bool Focused() const;

    int ClientWidth() const;
    int ClientHeight() const;

    // Lays out the aligned and anchored children for the current client size.
    void Realign();

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

protected:
    // Children sorted by tab order, for the focus chain.
    std::vector<TWinControl*> TabList() const;

private:
    friend class TControl;
    friend class TForm;
    void insertControl(TControl* control);
    void removeControl(TControl* control);

    std::vector<TControl*> m_controls;
    int m_tabOrder = -1;
    bool m_tabStop = true;
    bool m_aligning = false;
};
