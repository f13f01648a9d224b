#pragma once
// Small helpers shared by the files of this library.
#include <QStringList>
#include <QVariant>

// "A;B; C" -> {"A", "B", "C"}; empty parts are dropped.
QStringList SplitFieldNames(const QString& fields);

// Whether two field values are the same, across the variant types a value may arrive in
// (an integer key against a 64-bit column value, a date against a date and time).
bool SameFieldValue(const QVariant& a, const QVariant& b);
