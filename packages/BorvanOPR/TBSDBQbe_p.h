#pragma once
// The criteria entry of the query-by-example button.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct TQbeEntryRow {
    QString FieldName;
    QString Label;   // what the person reads in the "Campo" column
    QString Text;    // the value the entry starts with
};

// Shows the criteria entry modally over parent: one row per field, its value cell edited
// by typing; Enter accepts, Esc cancels, Limpiar empties every value. On accept, check
// receives the texts (one per row) and returns the row whose value must be corrected, or
// -1 to close the entry. Returns the texts accepted, or nothing when the person cancels.
// shown points at the window while it is open.
std::optional<QStringList> RunQbeCriteriaEntry(const QList<TQbeEntryRow>& rows, const QString& hint, QWidget* parent,
                                               const std::function<int(const QStringList&)>& check,
                                               QPointer<QDialog>& shown);
