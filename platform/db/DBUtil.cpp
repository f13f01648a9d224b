/*
 * Splits semicolon-separated name lists and compares field values by meaning rather than by
 * variant type. The comparison settles nulls first, then numbers, dates and equal types, and
 * compares as text what is left.
 */
#include "DBUtil_p.h"

#include <QDateTime>

QStringList SplitFieldNames(const QString& fields)
{
    QStringList names;
    for (const QString& part : fields.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

namespace {

bool isNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isDateLike(const QVariant& value)
{
    const int id = value.metaType().id();
    return id == QMetaType::QDateTime || id == QMetaType::QDate;
}

} // namespace

bool SameFieldValue(const QVariant& a, const QVariant& b)
{
    // Null equals only null, so it never matches 0.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (isNumber(a) && isNumber(b))
        return a.toDouble() == b.toDouble();
    // A plain date becomes midnight of its day, so it equals a date and time only at 00:00.
    if (isDateLike(a) && isDateLike(b))
        return a.toDateTime() == b.toDateTime();
    if (a.metaType() == b.metaType())
        return a == b;
    return a.toString() == b.toString();
}
