#pragma once
// A dataset as a Qt table model for grids: one column per visible field, headed by its
// display label, one row per row of the dataset (a new row in its place while inserting).
// The dataset owns the current row; the model follows it and moves it on the view's
// behalf. Errors never cross Qt: a refused edit or move returns false and goes to the
// error handler.
#include "db_export.h"

#include "DB.h"

#include <QAbstractTableModel>
#include <exception>
#include <functional>
#include <memory>

struct TDataSetModelPrivate;

class DB_EXPORT TDataSetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TDataSetModel(QObject* parent = nullptr);
    ~TDataSetModel() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    // What shows a refused edit or move to the person; EAbort never reaches it.
    void SetErrorHandler(std::function<void(const std::exception& E)> handler);

    TField* FieldOfColumn(int column) const;
    int ColumnOfField(const TField* field) const;
    int CurrentRow() const;   // -1 when the dataset has no current row
    // Makes row the dataset's current row. When leaving the row fails (its post is
    // refused), the error is reported, currentRowChanged gives the row still current and
    // false is returned.
    bool SetCurrentRow(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Moves to the row, puts the dataset into edit there and writes the field; a value the
    // current row's field already holds changes nothing and starts no edit.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void currentRowChanged(int row);

private:
    friend struct TDataSetModelPrivate;
    bool MoveTo(int row);
    void Report(const std::exception& e);

    std::unique_ptr<TDataSetModelPrivate> d;
};
