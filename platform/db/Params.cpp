/*
 * Holds the named, typed values that go with a command text. A list is filled from the text's
 * markers, from a JSON array or one parameter at a time; callers then look parameters up to set
 * their values, and ToParamList flattens the result into plain entries. Each parameter sits in its
 * own heap object owned by the list, so a pointer handed out survives later additions but not a
 * refill, Clear or assignment.
 */
#include "Params.h"

#include "DB.h"
#include "SqlScanner.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// An invalid QVariant, like any type not listed, gives ftUnknown, which leaves the parameter open
// to be typed by a later value.
TFieldType typeOfValue(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        return TFieldType::ftInteger;
    case QMetaType::Short:
    case QMetaType::UShort:
        return TFieldType::ftSmallint;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return TFieldType::ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return TFieldType::ftFloat;
    case QMetaType::Bool:
        return TFieldType::ftBoolean;
    case QMetaType::QDate:
        return TFieldType::ftDate;
    case QMetaType::QTime:
        return TFieldType::ftTime;
    case QMetaType::QDateTime:
        return TFieldType::ftDateTime;
    case QMetaType::QByteArray:
        return TFieldType::ftBlob;
    case QMetaType::QString:
        return TFieldType::ftString;
    default:
        return TFieldType::ftUnknown;
    }
}

} // namespace

void TParam::SetValue(const QVariant& value)
{
    m_value = value;
    // The first recognized value fixes the type: on an untyped parameter, 5 gives ftInteger, and a
    // later "x" is stored as a string while the type stays ftInteger.
    if (m_dataType == TFieldType::ftUnknown)
        m_dataType = typeOfValue(value);
}

TParams::TParams(const TParams& other)
{
    *this = other;
}

TParams& TParams::operator=(const TParams& other)
{
    // Without this check, clearing the list would also empty the source of the copy.
    if (this == &other)
        return *this;
    m_items.clear();
    for (const auto& item : other.m_items)
        m_items.push_back(std::make_unique<TParam>(*item));
    return *this;
}

TParam* TParams::FindParam(const QString& name) const
{
    // The first match wins, so of two parameters whose names differ only in case, the later one is
    // reachable only by index.
    for (const auto& item : m_items)
        if (item->Name().compare(name, Qt::CaseInsensitive) == 0)
            return item.get();
    return nullptr;
}

TParam* TParams::ParamByName(const QString& name) const
{
    TParam* param = FindParam(name);
    if (!param)
        throw EDatabaseError(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
    return param;
}

TParam* TParams::CreateParam(TFieldType dataType, const QString& name)
{
    m_items.push_back(std::make_unique<TParam>(name, dataType));
    return m_items.back().get();
}

void TParams::ParseSQL(const QString& text)
{
    m_items.clear();
    for (const QString& name : ParamNamesOf(text))
        CreateParam(TFieldType::ftUnknown, name);
}

void TParams::ReadFromJson(const QJsonValue& value)
{
    // Refused before the clear, so the old parameters survive a value that is not a list; an error
    // in an entry leaves those read before it.
    if (!value.isArray())
        throw EDatabaseError(QStringLiteral("se esperaba una lista de parámetros"));
    m_items.clear();
    for (const QJsonValue& entry : value.toArray()) {
        // An entry that is not an object becomes an empty one and is refused below as nameless.
        const QJsonObject object = entry.toObject();
        const QString name = object.value(QLatin1String("Name")).toString();
        if (name.isEmpty())
            throw EDatabaseError(QStringLiteral("parámetro sin nombre"));
        TFieldType type = TFieldType::ftUnknown;
        if (object.contains(QLatin1String("DataType"))) {
            bool ok = false;
            type = FieldTypeFromName(object.value(QLatin1String("DataType")).toString(), &ok);
            if (!ok)
                throw EDatabaseError(QStringLiteral("tipo de dato desconocido '%1' en el parámetro %2")
                                         .arg(object.value(QLatin1String("DataType")).toString(), name));
        }
        // Unknown keys are refused rather than skipped; ParamType is accepted but its content is
        // not read.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = it.key();
            if (key != QLatin1String("Name") && key != QLatin1String("DataType") && key != QLatin1String("ParamType")
                && key != QLatin1String("Value"))
                throw EDatabaseError(QStringLiteral("propiedad desconocida '%1' en el parámetro %2").arg(key, name));
        }
        TParam* param = CreateParam(type, name);
        // A declared type outlives the value: ftSmallint with "7" keeps ftSmallint and holds the
        // string unconverted.
        if (object.contains(QLatin1String("Value")))
            param->SetValue(object.value(QLatin1String("Value")).toVariant());
    }
}

TParamList TParams::ToParamList() const
{
    TParamList list;
    for (const auto& item : m_items)
        list.push_back({item->Name(), item->DataType(), item->Value()});
    return list;
}

QStringList ParamNamesOf(const QString& text)
{
    // The client does not know the server's engine; PostgreSQL's rules are the wider
    // ones (nested comments, E'' and $$ strings), and where SQLite would read the text
    // otherwise it refuses the text anyway.
    return SqlParamNames(text, TSqlDialect::PostgreSQL);
}
