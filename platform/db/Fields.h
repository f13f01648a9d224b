#pragma once
// Fields: the columns of a dataset, read and written through the current row's buffer.
// A write is converted to the field's type (text cut to Size), validated while the
// proposed value is readable through the field, then stored.
#include "DB.h"

#include <QByteArray>
#include <QDateTime>

// Kinds and provider flags under names that design files can use.
struct DB_EXPORT TFieldNames {
    Q_GADGET
public:
    enum TFieldKind { fkData, fkCalculated, fkLookup };
    Q_ENUM(TFieldKind)
    enum TProviderFlag { pfInUpdate = ::pfInUpdate, pfInWhere = ::pfInWhere, pfInKey = ::pfInKey, pfHidden = ::pfHidden };
    Q_DECLARE_FLAGS(TProviderFlags, TProviderFlag)
    Q_FLAG(TProviderFlags)
};
using TFieldKind = TFieldNames::TFieldKind;
using TProviderFlags = TFieldNames::TProviderFlags;
inline constexpr TFieldKind fkData = TFieldNames::fkData;
inline constexpr TFieldKind fkCalculated = TFieldNames::fkCalculated;
inline constexpr TFieldKind fkLookup = TFieldNames::fkLookup;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

class DB_EXPORT TField : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString FieldName READ FieldName WRITE SetFieldName)
    Q_PROPERTY(TFieldNames::TFieldKind FieldKind READ FieldKind WRITE SetFieldKind)
    Q_PROPERTY(QString DisplayLabel READ DisplayLabel WRITE SetDisplayLabel)
    Q_PROPERTY(int DisplayWidth READ DisplayWidth WRITE SetDisplayWidth)
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(bool Required READ Required WRITE SetRequired)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(TFieldNames::TProviderFlags ProviderFlags READ ProviderFlags WRITE SetProviderFlags)
    Q_PROPERTY(TDataSet* LookupDataSet READ LookupDataSet WRITE SetLookupDataSet)
    Q_PROPERTY(QString LookupKeyFields READ LookupKeyFields WRITE SetLookupKeyFields)
    Q_PROPERTY(QString LookupResultField READ LookupResultField WRITE SetLookupResultField)
    Q_PROPERTY(QString KeyFields READ KeyFields WRITE SetKeyFields)

public:
    explicit TField(TComponent* AOwner = nullptr);
    ~TField() override;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet);
    // In a design file a field sits inside its dataset and joins it.
    void SetParentComponent(TComponent* parent) override;
    int Index() const;
    virtual TFieldType DataType() const = 0;

    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString& name) { m_fieldName = name; }
    TFieldKind FieldKind() const { return m_kind; }
    void SetFieldKind(TFieldKind kind) { m_kind = kind; }
    bool Calculated() const { return m_kind != fkData; }
    QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel; }
    void SetDisplayLabel(const QString& label) { m_displayLabel = label; }
    int DisplayWidth() const { return m_displayWidth > 0 ? m_displayWidth : DefaultDisplayWidth(); }
    void SetDisplayWidth(int width) { m_displayWidth = width; }
    int Size() const { return m_size; }
    void SetSize(int size) { m_size = size; }
    bool Required() const { return m_required; }
    void SetRequired(bool required) { m_required = required; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    TProviderFlags ProviderFlags() const { return m_providerFlags; }
    void SetProviderFlags(TProviderFlags flags) { m_providerFlags = flags; }
    void SetProviderFlags(unsigned flags) { m_providerFlags = TProviderFlags::fromInt(int(flags)); }
    TDataSet* LookupDataSet() const { return m_lookupDataSet; }
    void SetLookupDataSet(TDataSet* dataSet) { m_lookupDataSet = dataSet; }
    QString LookupKeyFields() const { return m_lookupKeyFields; }
    void SetLookupKeyFields(const QString& fields) { m_lookupKeyFields = fields; }
    QString LookupResultField() const { return m_lookupResultField; }
    void SetLookupResultField(const QString& field) { m_lookupResultField = field; }
    QString KeyFields() const { return m_keyFields; }
    void SetKeyFields(const QString& fields) { m_keyFields = fields; }

    // Reads: a null value reads as empty text, 0, false or an invalid date.
    QVariant Value() const { return AsVariant(); }
    virtual QVariant AsVariant() const;
    virtual QString AsString() const;
    virtual qint64 AsLargeInt() const;
    int AsInteger() const { return int(AsLargeInt()); }
    virtual double AsFloat() const;
    virtual QDateTime AsDateTime() const;
    virtual bool AsBoolean() const;
    virtual QString DisplayText() const { return AsString(); }
    bool IsNull() const;

    // Writes. A value that does not convert is an EConvertError naming it and the field.
    void SetValue(const QVariant& value);
    void SetAsVariant(const QVariant& value) { SetValue(value); }
    void SetAsString(const QString& value) { SetValue(value); }
    void SetAsInteger(int value) { SetValue(value); }
    void SetAsLargeInt(qint64 value) { SetValue(value); }
    void SetAsFloat(double value) { SetValue(value); }
    void SetAsDateTime(const QDateTime& value) { SetValue(value); }
    void SetAsBoolean(bool value) { SetValue(value); }
    void Clear() { SetValue(QVariant()); }
    void FocusControl();

    // Converts a value to what this field stores (null stays null); no validation.
    virtual QVariant Convert(const QVariant& value) const = 0;

    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;

protected:
    // The stored value in the active buffer, or the proposed one while validating.
    QVariant RawValue() const;
    virtual int DefaultDisplayWidth() const { return 10; }
    [[noreturn]] void ConvertError(const QVariant& value, const char* kind) const;
    [[noreturn]] void AccessError(const char* typeName) const;

private:
    friend class TDataSet;
    QPointer<TDataSet> m_dataSet;
    QPointer<TDataSet> m_lookupDataSet;
    QString m_fieldName, m_displayLabel, m_lookupKeyFields, m_lookupResultField, m_keyFields;
    TFieldKind m_kind = fkData;
    TProviderFlags m_providerFlags = TProviderFlags::fromInt(int(pfInUpdate | pfInWhere));
    int m_displayWidth = 0;
    int m_size = 0;
    bool m_required = false, m_readOnly = false, m_visible = true;
    bool m_validating = false;
    QVariant m_proposed;
};

// Text of at most Size characters (UTF-16 units; 0: no limit). A longer value is cut on
// assignment, before it is validated, and never inside a surrogate pair. Empty text is null.
class DB_EXPORT TStringField : public TField {
    Q_OBJECT
    Q_PROPERTY(bool FixedChar READ FixedChar WRITE SetFixedChar)

public:
    explicit TStringField(TComponent* AOwner = nullptr);
    TFieldType DataType() const override { return m_fixedChar ? TFieldType::ftFixedChar : TFieldType::ftString; }
    bool FixedChar() const { return m_fixedChar; }
    void SetFixedChar(bool fixed) { m_fixedChar = fixed; }
    QString AsString() const override;
    qint64 AsLargeInt() const override;
    double AsFloat() const override;
    QDateTime AsDateTime() const override;
    bool AsBoolean() const override;
    QVariant Convert(const QVariant& value) const override;

protected:
    int DefaultDisplayWidth() const override { return Size() > 0 ? Size() : 20; }

private:
    bool m_fixedChar = false;
};

// Integers within the range of the column's type; empty text is null.
class DB_EXPORT TIntegerField : public TField {
    Q_OBJECT

public:
    explicit TIntegerField(TComponent* AOwner = nullptr);
    TFieldType DataType() const override { return TFieldType::ftInteger; }
    QString AsString() const override;
    qint64 AsLargeInt() const override;
    double AsFloat() const override;
    bool AsBoolean() const override { return AsLargeInt() != 0; }
    QVariant Convert(const QVariant& value) const override;

protected:
    virtual qint64 MinValue() const;
    virtual qint64 MaxValue() const;
};

class DB_EXPORT TSmallintField : public TIntegerField {
    Q_OBJECT

public:
    using TIntegerField::TIntegerField;
    TFieldType DataType() const override { return TFieldType::ftSmallint; }

protected:
    qint64 MinValue() const override { return -32768; }
    qint64 MaxValue() const override { return 32767; }
};

class DB_EXPORT TLargeintField : public TIntegerField {
    Q_OBJECT

public:
    using TIntegerField::TIntegerField;
    TFieldType DataType() const override { return TFieldType::ftLargeint; }

protected:
    qint64 MinValue() const override;
    qint64 MaxValue() const override;
};

// A double; its text uses the process-wide decimal separator.
class DB_EXPORT TFloatField : public TField {
    Q_OBJECT

public:
    explicit TFloatField(TComponent* AOwner = nullptr);
    TFieldType DataType() const override { return TFieldType::ftFloat; }
    QString AsString() const override;
    qint64 AsLargeInt() const override;
    double AsFloat() const override;
    bool AsBoolean() const override { return AsFloat() != 0; }
    QVariant Convert(const QVariant& value) const override;
};

// Date and time; text follows the process-wide short date and long time formats.
class DB_EXPORT TDateTimeField : public TField {
    Q_OBJECT

public:
    explicit TDateTimeField(TComponent* AOwner = nullptr);
    TFieldType DataType() const override { return TFieldType::ftDateTime; }
    QString AsString() const override;
    QDateTime AsDateTime() const override;
    double AsFloat() const override;
    QVariant Convert(const QVariant& value) const override;

protected:
    int DefaultDisplayWidth() const override { return 18; }
};

// The date alone (stored as QDate).
class DB_EXPORT TDateField : public TDateTimeField {
    Q_OBJECT

public:
    using TDateTimeField::TDateTimeField;
    TFieldType DataType() const override { return TFieldType::ftDate; }
    QString AsString() const override;
    QVariant Convert(const QVariant& value) const override;
};

// The time alone (stored as QTime).
class DB_EXPORT TTimeField : public TDateTimeField {
    Q_OBJECT

public:
    using TDateTimeField::TDateTimeField;
    TFieldType DataType() const override { return TFieldType::ftTime; }
    QString AsString() const override;
    QVariant Convert(const QVariant& value) const override;
};

// Bytes; as text, one character per byte.
class DB_EXPORT TBlobField : public TField {
    Q_OBJECT

public:
    explicit TBlobField(TComponent* AOwner = nullptr);
    TFieldType DataType() const override { return TFieldType::ftBlob; }
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray& bytes) { SetValue(bytes); }
    QString AsString() const override;
    QVariant Convert(const QVariant& value) const override;
};

// The field class for a column type; null for a type without one.
DB_EXPORT TField* CreateFieldOfType(TFieldType type, TComponent* owner);
// "ftString", "ftSmallint", ... as design files write them.
DB_EXPORT TFieldType FieldTypeFromName(const QString& name, bool* ok = nullptr);
