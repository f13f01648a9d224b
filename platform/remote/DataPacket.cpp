/*
 * Small stateless helpers for the packet types: the name of a field type, the position of a field,
 * and an error message reworded for display. Unmatched input raises nothing: it yields "Unknown",
 * -1 or the message as it was.
 */
#include "DataPacket.h"

QString FieldTypeName(TFieldType type)
{
    switch (type) {
    case TFieldType::ftString: return QStringLiteral("String");
    case TFieldType::ftFixedChar: return QStringLiteral("FixedChar");
    case TFieldType::ftSmallint: return QStringLiteral("Smallint");
    case TFieldType::ftInteger: return QStringLiteral("Integer");
    case TFieldType::ftLargeint: return QStringLiteral("Largeint");
    case TFieldType::ftFloat: return QStringLiteral("Float");
    case TFieldType::ftBoolean: return QStringLiteral("Boolean");
    case TFieldType::ftDate: return QStringLiteral("Date");
    case TFieldType::ftTime: return QStringLiteral("Time");
    case TFieldType::ftDateTime: return QStringLiteral("DateTime");
    case TFieldType::ftBlob: return QStringLiteral("Blob");
    case TFieldType::ftMemo: return QStringLiteral("Memo");
    case TFieldType::ftUnknown: break;
    }
    return QStringLiteral("Unknown");
}

int TDataPacket::IndexOf(const QString& fieldName) const
{
    // If two names differ only in case, the first one wins.
    for (std::size_t i = 0; i < Fields.size(); ++i)
        if (Fields[i].Name.compare(fieldName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QString TUpdateError::MessageWithLabel(const QString& label) const
{
    if (FieldName.isEmpty() || label.isEmpty())
        return Message;
    const QChar quote = QLatin1Char('\'');
    // The quotes are part of the search, so 'COD' is replaced but 'COD_MDEJ' is not. Replacing
    // works on a copy, leaving Message intact.
    return QString(Message).replace(quote + FieldName + quote, quote + label + quote);
}
