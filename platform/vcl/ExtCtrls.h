#pragma once
// Containers and decorations: panels, scroll boxes, grid panels, bevels, shapes, images.
#include "vcl_export.h"

#include "StdCtrls.h"

#include <QPixmap>
#include <vector>

class QScrollArea;

// A raised or lowered area that holds other controls and may show a caption.
class VCL_EXPORT TPanel : public TWinControl {
    Q_OBJECT
    Q_CLASSINFO("Range.BevelWidth", "1..1000")
    Q_CLASSINFO("Range.BorderWidth", "0..1000")
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(TBevelCut BevelOuter READ BevelOuter WRITE SetBevelOuter)
    Q_PROPERTY(TBevelCut BevelInner READ BevelInner WRITE SetBevelInner)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE SetBevelWidth)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(bool ParentBackground READ ParentBackground WRITE SetParentBackground)

public:
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
    Q_ENUM(TBevelCut)
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)

    explicit TPanel(TComponent* AOwner = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment alignment);
    TBevelCut BevelOuter() const { return m_bevelOuter; }
    void SetBevelOuter(TBevelCut cut);
    TBevelCut BevelInner() const { return m_bevelInner; }
    void SetBevelInner(TBevelCut cut);
    // Pixels of each bevel, 1 to 1000.
    int BevelWidth() const { return m_bevelWidth; }
    void SetBevelWidth(int width);
    // Pixels between the outer and the inner bevel, 0 to 1000.
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int width);
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle style);
    // On: the panel shows its parent's background instead of its Color.
    bool ParentBackground() const { return m_parentBackground; }
    void SetParentBackground(bool value);

    // The area inside the border and bevels, in the panel's own coordinates.
    QRect InnerRect() const;

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

protected:
    void ApplyColor() override;

private:
    void update();

    QString m_caption;
    TAlignment m_alignment = taCenter;
    TBevelCut m_bevelOuter = bvRaised;
    TBevelCut m_bevelInner = bvNone;
    int m_bevelWidth = 1;
    int m_borderWidth = 0;
    TBorderStyle m_borderStyle = bsNone;
    bool m_parentBackground = false;
};

// A scrolling area. Its children lie in an inner widget (ClientWidget) that grows to hold
// them all; scroll bars appear when a child reaches past the visible area.
class VCL_EXPORT TScrollBox : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(bool AutoScroll READ AutoScroll WRITE SetAutoScroll)

public:
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)

    explicit TScrollBox(TComponent* AOwner = nullptr);

    QWidget* ClientWidget() const override { return m_client; }
    QScrollArea* ScrollArea() const;

    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle style);
    // Off: no scroll bars, whatever the children's extent.
    bool AutoScroll() const { return m_autoScroll; }
    void SetAutoScroll(bool value);
    // Scrolls so that the control (a child at any depth) is visible.
    void ScrollInView(TControl* control);
    // Recomputes the inner widget's size from the children's extent.
    void UpdateScrollRange();

protected:
    QPalette::ColorRole ColorRole() const override { return QPalette::Window; }
    void ApplyColor() override;

private:
    QWidget* m_client;
    TBorderStyle m_borderStyle = bsSingle;
    bool m_autoScroll = true;
};

// A panel whose children lie in the cells of a grid. ColumnCollection and RowCollection
// give the cell sizes as lists of {"SizeStyle": "ssPercent"|"ssAbsolute"|"ssAuto",
// "Value": n}; ControlCollection places children: [{"Control": "Name", "Column": 0,
// "Row": 0, "ColumnSpan": 1, "RowSpan": 1}]. Children it does not list fill the free
// cells row by row, in the order they were added. A child fills its cell's width when
// anchored left and right (or aligned alClient), sits at the left edge when anchored
// left only, at the right when anchored right only and in the middle otherwise; the
// same for heights. Without a column collection the panel has one column.
class VCL_EXPORT TGridPanel : public TPanel {
    Q_OBJECT

public:
    enum TSizeStyle { ssAbsolute, ssPercent, ssAuto };
    Q_ENUM(TSizeStyle)
    struct Item {
        TSizeStyle SizeStyle = ssPercent;
        double Value = 50;
    };
    struct Place {
        QString Control;
        int Column = 0;
        int Row = 0;
        int ColumnSpan = 1;
        int RowSpan = 1;
    };

    explicit TGridPanel(TComponent* AOwner = nullptr);

    void SetColumns(std::vector<Item> columns);
    void SetRows(std::vector<Item> rows);
    void SetPlaces(std::vector<Place> places);
    const std::vector<Item>& Columns() const { return m_columns; }
    const std::vector<Item>& Rows() const { return m_rows; }

    // The rectangle of a cell, in the panel's coordinates.
    QRect CellRect(int column, int row, int columnSpan = 1, int rowSpan = 1) const;
    // Puts every child into its cell.
    void ArrangeControls();

    bool ReadProperty(const QString& name, const QJsonValue& value) override;
    void SetBounds(int left, int top, int width, int height) override;
    void Loaded() override;

private:
    std::vector<int> sizes(const std::vector<Item>& items, int total, bool columns) const;

    std::vector<Item> m_columns;
    std::vector<Item> m_rows;
    std::vector<Place> m_places;
    bool m_arranging = false;
};

// A line or a box drawn as a groove or ridge.
class VCL_EXPORT TBevel : public TControl {
    Q_OBJECT
    Q_PROPERTY(TBevelShape Shape READ Shape WRITE SetShape)
    Q_PROPERTY(TBevelStyle Style READ Style WRITE SetStyle)

public:
    enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
    Q_ENUM(TBevelShape)
    enum TBevelStyle { bsLowered, bsRaised };
    Q_ENUM(TBevelStyle)

    explicit TBevel(TComponent* AOwner = nullptr);

    TBevelShape Shape() const { return m_shape; }
    void SetShape(TBevelShape shape);
    TBevelStyle Style() const { return m_style; }
    void SetStyle(TBevelStyle style);

private:
    TBevelShape m_shape = bsBox;
    TBevelStyle m_style = bsLowered;
};

// A rectangle, rounded rectangle or ellipse drawn with Pen and filled with Brush.
class VCL_EXPORT TShape : public TControl {
    Q_OBJECT
    Q_PROPERTY(TShapeType Shape READ Shape WRITE SetShape)
    Q_PROPERTY(TBrush* Brush READ Brush)
    Q_PROPERTY(TPen* Pen READ Pen)

public:
    enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };
    Q_ENUM(TShapeType)

    explicit TShape(TComponent* AOwner = nullptr);

    TShapeType Shape() const { return m_shape; }
    void SetShape(TShapeType shape);
    TBrush* Brush() const { return m_brush; }
    TPen* Pen() const { return m_pen; }

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

private:
    TShapeType m_shape = stRectangle;
    TBrush* m_brush;
    TPen* m_pen;
};

// A picture. Picture is a resource path (":/...") or a file; Stretch scales it to the
// control (keeping its proportions with Proportional), Proportional alone shrinks a picture
// larger than the control, Center centres it; otherwise it sits at the top left.
class VCL_EXPORT TImage : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
    Q_PROPERTY(bool Proportional READ Proportional WRITE SetProportional)
    Q_PROPERTY(bool Center READ Center WRITE SetCenter)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)

public:
    explicit TImage(TComponent* AOwner = nullptr);

    QString Picture() const { return m_picture; }
    // A path that holds no picture is an error.
    void SetPicture(const QString& path);
    QPixmap Pixmap() const { return m_pixmap; }
    void SetPixmap(const QPixmap& pixmap);
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool stretch);
    bool Proportional() const { return m_proportional; }
    void SetProportional(bool proportional);
    bool Center() const { return m_center; }
    void SetCenter(bool center);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);
    // On: the control takes the picture's size.
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);

    // Where the picture is drawn, in the control's coordinates.
    QRect PictureRect() const;

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

private:
    void changed();

    QString m_picture;
    QPixmap m_pixmap;
    bool m_stretch = false;
    bool m_proportional = false;
    bool m_center = false;
    bool m_transparent = false;
    bool m_autoSize = false;
};
