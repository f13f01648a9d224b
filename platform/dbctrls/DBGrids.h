#pragma once
// The data grid: a table view over a dataset, one column per entry of Columns (or per
// visible field when Columns is empty). The dataset owns the current row: the view's
// current row follows it, and a move in the view moves the dataset; a move the dataset
// refuses (a post that fails) puts the view's selection back. Cell edits go through the
// dataset; errors reach Application->HandleException and never cross Qt.
#include "dbctrls_export.h"

#include "DB.h"
#include "Forms.h"

#include <QStringList>
#include <functional>
#include <optional>

class QTableView;
class TDataSetModel;
struct TDBGridPrivate;

// A column of the grid, as a design file gives it:
//   {"FieldName": "COD_MDEJ", "Title": "Código", "Width": 90, "PickList": ["Si", "No"],
//    "Values": ["S", "N"], "ReadOnly": false, "Visible": true}
// Title may also be an object {"Caption": "..."}. Without a Title the field's
// DisplayLabel heads the column; Width -1 sizes the column to its title and to the texts
// of the rows in view.
// Values, when given, pairs each text of PickList with the value stored for it: the cell
// shows PickList[i] for a stored Values[i] (any other value as it is stored), and picking
// or typing a text stores its value. Without Values a picked text is stored as it is (cut
// to the field's size).
struct DBCTRLS_EXPORT TColumn {
    QString FieldName;
    QString Title;
    int Width = -1;   // in pixels
    QStringList PickList;
    QStringList Values;
    bool ReadOnly = false;
    bool Visible = true;

    // The text shown for a stored value, and the value stored for a text the person gave.
    QString DisplayTextOf(const QString& stored) const;
    QString StoredValueOf(const QString& text) const;
};

enum class TGridExportFormat { Csv, Xlsx };

// One cell of a spreadsheet file: its text, and its number when it is written as one (XLSX).
struct TSheetCell {
    QString Text;
    std::optional<double> Number;
};

// Writes a spreadsheet file as the grid's export does: titles, then Rows rows from RowAt.
// Widths are the columns' widths in characters (XLSX only). A file that cannot be written
// is an Exception saying why, and no part of it is left behind.
DBCTRLS_EXPORT void WriteSheetFile(const QString& FileName, TGridExportFormat Format, const QStringList& Titles,
                                   const QList<double>& Widths, int Rows,
                                   const std::function<QList<TSheetCell>(int Row)>& RowAt);

class TDBGrid;
using TDBGridClickEvent = std::function<void(TDBGrid* Sender, int Column)>;

class DBCTRLS_EXPORT TDBGrid : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(TDBGridOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    enum TDBGridOption {
        dgEditing = 0x1,
        dgAlwaysShowEditor = 0x2,
        dgTitles = 0x4,
        dgIndicator = 0x8,
        dgColumnResize = 0x10,
        dgColLines = 0x20,
        dgRowLines = 0x40,
        dgTabs = 0x80,
        dgRowSelect = 0x100,
        dgAlwaysShowSelection = 0x200,
        dgConfirmDelete = 0x400,
        dgCancelOnExit = 0x800,
    };
    Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
    Q_FLAG(TDBGridOptions)

    explicit TDBGrid(TComponent* AOwner = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    TDBGridOptions Options() const;
    void SetOptions(TDBGridOptions options);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);

    // The columns as given; empty: one per visible field.
    QList<TColumn> Columns() const;
    void SetColumns(const QList<TColumn>& columns);
    // The columns shown (the visible ones of Columns, or one per visible field), and the
    // field each one shows (null for a name the dataset does not have).
    int ShownColumnCount() const;
    TColumn ShownColumn(int index) const;
    TField* ColumnField(int index) const;
    // The shown column the cursor is in; -1 when none.
    int SelectedIndex() const;
    TField* SelectedField() const;

    // Writes the rows the grid shows, in their current order, to a file: one column per
    // shown column, in order, under its title, each cell as the grid shows it. CSV is
    // UTF-8 with a byte-order mark, comma separated, lines ended by CR LF, and a field
    // holding a comma, a quote or a line break quoted; XLSX keeps numbers as numbers
    // under bold titles. A file that cannot be written is an Exception saying why.
    void ExportShownRows(const QString& FileName, TGridExportFormat Format);

    QTableView* View() const;
    bool ReadProperty(const QString& name, const QJsonValue& value) override;

    TDBGridClickEvent OnCellClick;
    TKeyEvent OnKeyDown;

private:
    friend struct TDBGridPrivate;
    std::unique_ptr<TDBGridPrivate> d;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGrid::TDBGridOptions)
