#pragma once
// Parameters of a command text, found from its :NAME markers.
#include "db_export.h"

#include "DataPacket.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class QJsonValue;

class DB_EXPORT TParam {
public:
    explicit TParam(QString name, TFieldType dataType = TFieldType::ftUnknown)
        : m_name(std::move(name)), m_dataType(dataType) {}

    QString Name() const { return m_name; }
    TFieldType DataType() const { return m_dataType; }
    void SetDataType(TFieldType type) { m_dataType = type; }

    // The value as given; the typed setters also set DataType.
    QVariant Value() const { return m_value; }
    // Keeps DataType when it is set, else takes it from the value.
    void SetValue(const QVariant& value);
    bool IsNull() const { return m_value.isNull(); }
    void Clear() { m_value = QVariant(); }

    int AsInteger() const { return m_value.toInt(); }
    void SetAsInteger(int value) { Set(TFieldType::ftInteger, value); }
    int AsSmallInt() const { return m_value.toInt(); }
    void SetAsSmallInt(int value) { Set(TFieldType::ftSmallint, value); }
    QString AsString() const { return m_value.toString(); }
    void SetAsString(const QString& value) { Set(TFieldType::ftString, value); }
    double AsFloat() const { return m_value.toDouble(); }
    void SetAsFloat(double value) { Set(TFieldType::ftFloat, value); }
    QDateTime AsDateTime() const { return m_value.toDateTime(); }
    void SetAsDateTime(const QDateTime& value) { Set(TFieldType::ftDateTime, value); }

private:
    void Set(TFieldType type, const QVariant& value)
    {
        m_dataType = type;
        m_value = value;
    }

    QString m_name;
    TFieldType m_dataType;
    QVariant m_value;
};

class DB_EXPORT TParams {
public:
    TParams() = default;
    TParams(const TParams& other);
    TParams& operator=(const TParams& other);

    int Count() const { return int(m_items.size()); }
    TParam* Items(int index) const { return m_items.at(std::size_t(index)).get(); }
    // Names compare without regard to case. ParamByName raises EDatabaseError when absent.
    TParam* FindParam(const QString& name) const;
    TParam* ParamByName(const QString& name) const;
    TParam* CreateParam(TFieldType dataType, const QString& name);
    void Clear() { m_items.clear(); }

    // Replaces the parameters by those of the text's markers, empty and untyped.
    void ParseSQL(const QString& text);
    // A design file's list: [{"Name": "P_COD_EMPR", "DataType": "ftSmallint"}, ...].
    void ReadFromJson(const QJsonValue& value);
    TParamList ToParamList() const;

private:
    std::vector<std::unique_ptr<TParam>> m_items;
};

// The distinct parameter names of a command text, in order of first appearance, found by
// the scanner the server uses (SqlScanner.h) with PostgreSQL's rules: a marker is ':'
// followed by a letter or '_' and then letters, digits or '_'; "::" is none, and text in
// quotes, $$ strings or comments ("--" to the end of the line, nested "/* */") is skipped.
DB_EXPORT QStringList ParamNamesOf(const QString& text);
