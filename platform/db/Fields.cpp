/*
 * Converts values between the form each column stores and the text, numbers, dates and booleans
 * that callers use. A write enters through SetValue, which runs the class's Convert, shows the
 * result to OnValidate and hands it to the dataset. Reads start at RawValue, which asks the
 * dataset for the field's value, and each class then shapes it. The parsing and formatting helpers
 * share FormatSettings, so text produced under one decimal separator or date order must be read
 * back under the same one. A value that fails conversion throws before anything is stored.
 */
#include "Fields.h"
#include "DB_p.h"

#include "ClassRegistry.h"
#include "Events.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace {

// These are the same classes that CreateFieldOfType can create; keep the two lists in step when
// adding one.
const TRegistration registration([] {
    RegisterClass<TStringField>();
    RegisterClass<TSmallintField>();
    RegisterClass<TIntegerField>();
    RegisterClass<TLargeintField>();
    RegisterClass<TFloatField>();
    RegisterClass<TDateTimeField>();
    RegisterClass<TDateField>();
    RegisterClass<TTimeField>();
    RegisterClass<TBlobField>();
    TEvents<TField>().add("OnValidate", &TField::OnValidate).add("OnChange", &TField::OnChange);
});

// Day 0 of the classic date serial numbers, which floats carry for dates.
const QDate serialEpoch(1899, 12, 30);

bool parseInteger(const QString& text, qint64* value)
{
    return TryStrToInt64(Trim(text), value);
}

// Decimal text with the process-wide decimal separator (and no other).
bool parseFloat(const QString& text, double* value)
{
    QString t = Trim(text);
    const QChar separator = FormatSettings().DecimalSeparator;
    // With a comma as separator, "1,5" becomes "1.5" for the C locale parser, while "1.5" is
    // refused. Without that refusal, "1.234" typed with a thousands point would quietly be read as
    // little more than one.
    if (separator != QLatin1Char('.')) {
        if (t.contains(QLatin1Char('.')))
            return false;
        t.replace(separator, QLatin1Char('.'));
    }
    bool ok = false;
    *value = QLocale::c().toDouble(t, &ok);
    return ok;
}

QString floatText(double value)
{
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3", not
    // "0.30000000000000004". Digits beyond that are lost in the text.
    QString text = QString::number(value, 'g', 15);
    return text.replace(QLatin1Char('.'), FormatSettings().DecimalSeparator);
}

// Date text in the order of the short date format's d, m and y (separators are any
// non-digits), optionally followed by a time h:n[:s]; ISO text is also taken, as the
// server may send it.
bool parseDateTime(const QString& text, QDateTime* value)
{
    const QString t = Trim(text);
    // ISO text is tried before the short date format, so "2024-03-05" is 5 March whatever order
    // that format has.
    if (QDateTime iso = QDateTime::fromString(t, Qt::ISODateWithMs); iso.isValid()) {
        *value = iso;
        return true;
    }
    if (QDate iso = QDate::fromString(t, Qt::ISODate); iso.isValid()) {
        *value = QDateTime(iso, QTime(0, 0));
        return true;
    }
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    const QString datePart = blank < 0 ? t : t.left(blank);
    const QString timePart = blank < 0 ? QString() : Trim(t.mid(blank + 1));

    const QStringList parts = datePart.split(QRegularExpression(QStringLiteral("[^0-9]+")), Qt::SkipEmptyParts);
    // The count is tested first, so front and back are never called on an empty datePart. The
    // digit tests refuse stray characters at either end, such as "5/3/2024.".
    if (parts.size() != 3 || datePart.front().isDigit() == false || datePart.back().isDigit() == false)
        return false;
    const QString format = FormatSettings().ShortDateFormat.toLower();
    std::vector<std::pair<qsizetype, QChar>> order;
    // Ranks the three letters by their first position in the format. For "dd/mm/yyyy" these are 0,
    // 3 and 6, so the numbers are taken as day, month, year; for "mm/dd/yyyy" the month comes
    // first. A letter missing from the format gets 99 and sorts last.
    for (QChar letter : {QLatin1Char('d'), QLatin1Char('m'), QLatin1Char('y')}) {
        const qsizetype at = format.indexOf(letter);
        order.emplace_back(at < 0 ? 99 : at, letter);
    }
    std::sort(order.begin(), order.end());
    int day = 0, month = 0, year = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // Years of one or two digits pivot at 50: "49" becomes 2049 and "50" becomes 1950. The
        // length of the text decides, not its value, so "0049" stays year 49.
        const int n = parts[qsizetype(i)].toInt();
        if (order[i].second == QLatin1Char('d'))
            day = n;
        else if (order[i].second == QLatin1Char('m'))
            month = n;
        else
            year = parts[qsizetype(i)].size() <= 2 ? (n < 50 ? 2000 + n : 1900 + n) : n;
    }
    // QDate checks the calendar, so 31/02/2024 is refused here.
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    QTime time(0, 0);
    if (!timePart.isEmpty()) {
        const QStringList hms = timePart.split(QLatin1Char(':'));
        if (hms.size() < 2 || hms.size() > 3)
            return false;
        // okS starts true because seconds may be absent. The flags matter because toInt yields 0
        // on failure: "12:x" would otherwise pass as 12:00.
        bool okH = false, okM = false, okS = true;
        const int h = hms[0].toInt(&okH);
        const int m = hms[1].toInt(&okM);
        const int s = hms.size() == 3 ? hms[2].toInt(&okS) : 0;
        time = QTime(h, m, s);
        if (!okH || !okM || !okS || !time.isValid())
            return false;
    }
    *value = QDateTime(date, time);
    return true;
}

bool parseTime(const QString& text, QTime* value)
{
    // Needs hours and minutes, with optional seconds. The output is written even when the result
    // is false, so callers must test the result before using it.
    const QStringList hms = Trim(text).split(QLatin1Char(':'));
    if (hms.size() < 2 || hms.size() > 3)
        return false;
    bool okH = false, okM = false, okS = true;
    const int h = hms[0].toInt(&okH);
    const int m = hms[1].toInt(&okM);
    const int s = hms.size() == 3 ? hms[2].toInt(&okS) : 0;
    *value = QTime(h, m, s);
    return okH && okM && okS && value->isValid();
}

QDateTime toDateTime(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        return value.toDateTime();
    case QMetaType::QDate:
        return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        // A bare time is placed on serial day 0, so as a serial number it is only the day
        // fraction: 06:00 is 0.25.
        return QDateTime(serialEpoch, value.toTime());
    default:
        // Null and every other type give an invalid date-time. Reads take that as no value, while
        // TDateTimeField::Convert turns it into an error.
        return QDateTime();
    }
}

QString dateTimeText(const QDateTime& value)
{
    if (!value.isValid())
        return QString();
    QString text = FormatDateTime(FormatSettings().ShortDateFormat, value);
    // Midnight is left out of the text. parseDateTime restores it, since a date without a time is
    // read as 00:00.
    if (value.time() != QTime(0, 0))
        text += QLatin1Char(' ') + FormatDateTime(FormatSettings().LongTimeFormat, value);
    return text;
}

bool isText(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QString;
}

} // namespace

// ---- TField ------------------------------------------------------------------------

TField::TField(TComponent* AOwner)
    : TComponent(AOwner)
{
}

TField::~TField()
{
    // m_dataSet is a QPointer, so a dataset destroyed earlier reads as null here and is not
    // called.
    if (m_dataSet)
        m_dataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == m_dataSet)
        return;
    // Joins the new dataset before leaving the old one. If AddField throws, the field still
    // belongs to the old dataset and m_dataSet is unchanged.
    if (dataSet)
        dataSet->AddField(this);
    if (m_dataSet)
        m_dataSet->RemoveField(this);
    m_dataSet = dataSet;
}

void TField::SetParentComponent(TComponent* parent)
{
    if (auto* dataSet = qobject_cast<TDataSet*>(parent))
        SetDataSet(dataSet);
    else
        TComponent::SetParentComponent(parent);
}

int TField::Index() const
{
    // The result is -1 without a dataset, and also if the dataset's list does not hold this field.
    return m_dataSet ? int(m_dataSet->d->fields.indexOf(const_cast<TField*>(this))) : -1;
}

QVariant TField::RawValue() const
{
    if (m_validating)
        return m_proposed;
    return m_dataSet ? m_dataSet->FieldValue(this) : QVariant();
}

QVariant TField::AsVariant() const
{
    return RawValue();
}

QString TField::AsString() const
{
    return RawValue().toString();
}

qint64 TField::AsLargeInt() const
{
    // The typed reads in the base class refuse access, so a subclass supports only the ones it
    // overrides. TBlobField, for example, throws for AsLargeInt, and the date fields throw for
    // AsBoolean. AccessError does not return, hence no return statement.
    AccessError("Integer");
}

double TField::AsFloat() const
{
    AccessError("Float");
}

QDateTime TField::AsDateTime() const
{
    AccessError("DateTime");
}

bool TField::AsBoolean() const
{
    AccessError("Boolean");
}

bool TField::IsNull() const
{
    return RawValue().isNull();
}

void TField::SetValue(const QVariant& value)
{
    if (!m_dataSet)
        throw EDatabaseError(QStringLiteral("El campo '%1' no pertenece a ningún conjunto de datos").arg(m_fieldName));
    // The order is write check, conversion, validation, store. An exception from one step skips
    // the rest, so a refused value never reaches StoreFieldValue.
    m_dataSet->CheckFieldWrite(this);
    const QVariant stored = Convert(value);
    if (OnValidate) {
        // During the handler, RawValue returns m_proposed, so every accessor of this field shows
        // the converted value rather than the one in the row. Both exits must reset the pair, or
        // reads would go on returning a proposal that was never stored.
        m_proposed = stored;
        m_validating = true;
        try {
            OnValidate(this);
        } catch (...) {
            m_validating = false;
            m_proposed = QVariant();
            throw;
        }
        m_validating = false;
        m_proposed = QVariant();
    }
    m_dataSet->StoreFieldValue(this, stored);
}

void TField::FocusControl()
{
    // Sent as a data event, because the field knows nothing of controls; TDataLink::DataEvent
    // answers it with its own FocusControl.
    if (m_dataSet)
        m_dataSet->DataEvent(deFocusControl, this);
}

void TField::ConvertError(const QVariant& value, const char* kind) const
{
    // All three texts go into one arg call, so a "%2" inside the user's value is printed as it is
    // and not taken for a placeholder.
    throw EConvertError(QStringLiteral("'%1' no es un valor %2 válido para el campo %3")
                            .arg(value.toString(), QString::fromUtf8(kind), m_fieldName));
}

void TField::AccessError(const char* typeName) const
{
    throw EDatabaseError(QStringLiteral("No se puede acceder al campo '%1' como tipo %2")
                             .arg(m_fieldName, QString::fromLatin1(typeName)));
}

// ---- TStringField ------------------------------------------------------------------

TStringField::TStringField(TComponent* AOwner)
    : TField(AOwner)
{
    // A string field cuts text at 20 units until SetSize is called; 0 lifts the limit.
    SetSize(20);
}

QString TStringField::AsString() const
{
    return RawValue().toString();
}

qint64 TStringField::AsLargeInt() const
{
    const QString text = AsString();
    // Blank text reads as 0, as null does, while other text that is not an integer throws. AsFloat
    // and AsDateTime follow the same rule.
    if (Trim(text).isEmpty())
        return 0;
    qint64 value = 0;
    if (!parseInteger(text, &value))
        ConvertError(text, "entero");
    return value;
}

double TStringField::AsFloat() const
{
    const QString text = AsString();
    if (Trim(text).isEmpty())
        return 0;
    double value = 0;
    if (!parseFloat(text, &value))
        ConvertError(text, "numérico");
    return value;
}

QDateTime TStringField::AsDateTime() const
{
    const QString text = AsString();
    if (Trim(text).isEmpty())
        return QDateTime();
    QDateTime value;
    if (!parseDateTime(text, &value))
        ConvertError(text, "de fecha y hora");
    return value;
}

bool TStringField::AsBoolean() const
{
    const QString text = AsString();
    // Only the first character counts, and it is not trimmed: "Yes" and "t" are true, while "1"
    // and " yes" are false.
    return !text.isEmpty() && QStringLiteral("TtYy").contains(text.front());
}

QVariant TStringField::Convert(const QVariant& value) const
{
    if (value.isNull())
        return QVariant();
    QString text;
    // Doubles and date-times use the process-wide formats instead of QVariant's own text, so
    // AsFloat and AsDateTime can parse what was stored. With a comma separator, 1.5 is stored as
    // "1,5".
    if (value.metaType().id() == QMetaType::Double)
        text = floatText(value.toDouble());
    else if (value.metaType().id() == QMetaType::QDateTime)
        text = dateTimeText(value.toDateTime());
    else
        text = value.toString();
    if (Size() > 0 && text.size() > Size()) {
        // If the last kept unit is the first half of a surrogate pair, the whole pair goes. With
        // Size 3, "ab" followed by an emoji has four units; unit 2 is a high surrogate, so keep
        // drops to 2 and "ab" remains.
        qsizetype keep = Size();
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        text.truncate(keep);
    }
    // Tested after the cut, since that can leave nothing: an emoji in a field of Size 1 ends up
    // null.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// ---- integers ----------------------------------------------------------------------

TIntegerField::TIntegerField(TComponent* AOwner)
    : TField(AOwner)
{
}

// The bounds are qint64 so that Convert can compare before narrowing. Subclasses override them and
// inherit Convert unchanged.
qint64 TIntegerField::MinValue() const
{
    return std::numeric_limits<int>::min();
}

qint64 TIntegerField::MaxValue() const
{
    return std::numeric_limits<int>::max();
}

qint64 TLargeintField::MinValue() const
{
    return std::numeric_limits<qint64>::min();
}

qint64 TLargeintField::MaxValue() const
{
    return std::numeric_limits<qint64>::max();
}

QString TIntegerField::AsString() const
{
    const QVariant value = RawValue();
    // Null is handled apart because toLongLong would turn it into "0".
    return value.isNull() ? QString() : QString::number(value.toLongLong());
}

qint64 TIntegerField::AsLargeInt() const
{
    return RawValue().toLongLong();
}

double TIntegerField::AsFloat() const
{
    return double(RawValue().toLongLong());
}

QVariant TIntegerField::Convert(const QVariant& value) const
{
    if (value.isNull())
        return QVariant();
    qint64 n = 0;
    if (isText(value)) {
        if (Trim(value.toString()).isEmpty())
            return QVariant();
        if (!parseInteger(value.toString(), &n))
            ConvertError(value, "entero");
    } else if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float) {
        const double d = value.toDouble();
        // The limit lies just below the largest qint64, about 9.22e18, so qRound64 cannot
        // overflow. NaN and infinity are refused by isfinite.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
            ConvertError(floatText(d), "entero");
        // Fractions are rounded, not cut: 2.7 is stored as 3.
        n = qRound64(d);
    } else {
        bool ok = false;
        // Takes the remaining types that QVariant can turn into an integer; a boolean true becomes
        // 1.
        n = value.toLongLong(&ok);
        if (!ok)
            ConvertError(value, "entero");
    }
    // Must come before the narrowing below. Writing 40000 to a TSmallintField throws here, because
    // its maximum is 32767.
    if (n < MinValue() || n > MaxValue())
        throw EDatabaseError(QStringLiteral("%1 no es un valor válido para el campo %2. El rango permitido es de %3 a %4")
                                 .arg(n).arg(FieldName()).arg(MinValue()).arg(MaxValue()));
    // Only large integers are stored as 64 bits. For the other types, the range check has already
    // ensured that n fits an int.
    if (DataType() == TFieldType::ftLargeint)
        return QVariant(n);
    return QVariant(int(n));
}

// ---- TFloatField -------------------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner)
    : TField(AOwner)
{
}

QString TFloatField::AsString() const
{
    const QVariant value = RawValue();
    return value.isNull() ? QString() : floatText(value.toDouble());
}

qint64 TFloatField::AsLargeInt() const
{
    // Rounds to the nearest integer, as TIntegerField::Convert does with a double, so 2.7 reads as
    // 3.
    return qRound64(AsFloat());
}

double TFloatField::AsFloat() const
{
    return RawValue().toDouble();
}

QVariant TFloatField::Convert(const QVariant& value) const
{
    if (value.isNull())
        return QVariant();
    if (isText(value)) {
        if (Trim(value.toString()).isEmpty())
            return QVariant();
        double d = 0;
        if (!parseFloat(value.toString(), &d))
            ConvertError(value, "numérico");
        return d;
    }
    bool ok = false;
    // The flag separates a real 0 from a value with no numeric form, such as a date, which throws.
    const double d = value.toDouble(&ok);
    if (!ok)
        ConvertError(value, "numérico");
    return d;
}

// ---- dates and times ---------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* AOwner)
    : TField(AOwner)
{
}

QString TDateTimeField::AsString() const
{
    return dateTimeText(AsDateTime());
}

QDateTime TDateTimeField::AsDateTime() const
{
    // Also serves the subclasses: toDateTime widens the QDate kept by TDateField and the QTime
    // kept by TTimeField, so AsFloat works for them without an override.
    return toDateTime(RawValue());
}

double TDateTimeField::AsFloat() const
{
    const QDateTime value = AsDateTime();
    // An invalid date has no serial number, so null reads as 0.
    if (!value.isValid())
        return 0;
    return DateTimeToSerial(value);
}

QVariant TDateTimeField::Convert(const QVariant& value) const
{
    if (value.isNull())
        return QVariant();
    if (isText(value)) {
        if (Trim(value.toString()).isEmpty())
            return QVariant();
        QDateTime parsed;
        if (!parseDateTime(value.toString(), &parsed))
            ConvertError(value, "de fecha y hora");
        return parsed;
    }
    // Only a double is taken as a serial number. An integer falls through to toDateTime, which
    // gives an invalid value, and so throws.
    if (value.metaType().id() == QMetaType::Double) {
        QDateTime converted;
        if (!TrySerialToDateTime(value.toDouble(), &converted))
            ConvertError(floatText(value.toDouble()), "de fecha y hora");
        return converted;
    }
    const QDateTime converted = toDateTime(value);
    if (!converted.isValid())
        ConvertError(value, "de fecha y hora");
    return converted;
}

QString TDateField::AsString() const
{
    const QDateTime value = AsDateTime();
    return value.isValid() ? FormatDateTime(FormatSettings().ShortDateFormat, value) : QString();
}

QVariant TDateField::Convert(const QVariant& value) const
{
    // An invalid QDate is stored as null and does not throw.
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate().isValid() ? value : QVariant();
    // The base class does the parsing and throws on bad input; the time of day is then dropped, so
    // "05/03/2024 10:30" keeps only its date. Null is passed on as null, not as an invalid QDate.
    const QVariant full = TDateTimeField::Convert(value);
    return full.isNull() ? QVariant() : QVariant(full.toDateTime().date());
}

QString TTimeField::AsString() const
{
    const QDateTime value = AsDateTime();
    return value.isValid() ? FormatDateTime(FormatSettings().LongTimeFormat, value) : QString();
}

QVariant TTimeField::Convert(const QVariant& value) const
{
    if (value.metaType().id() == QMetaType::QTime)
        return value.toTime().isValid() ? value : QVariant();
    // Text without a slash must be a bare time such as "10:30". Text with one goes to the base
    // class as a date with a time, and only the time is kept. Blank text also goes there and comes
    // back null.
    if (isText(value) && !Trim(value.toString()).isEmpty() && !value.toString().contains(QLatin1Char('/'))) {
        QTime time;
        if (!parseTime(value.toString(), &time))
            ConvertError(value, "de hora");
        return time;
    }
    const QVariant full = TDateTimeField::Convert(value);
    return full.isNull() ? QVariant() : QVariant(full.toDateTime().time());
}

// ---- TBlobField --------------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner)
    : TField(AOwner)
{
}

QByteArray TBlobField::AsBytes() const
{
    return RawValue().toByteArray();
}

QString TBlobField::AsString() const
{
    // Latin-1 maps each byte to the character with the same code, so bytes survive the trip to
    // text and back through Convert. Text holding characters above U+00FF does not.
    return QString::fromLatin1(AsBytes());
}

QVariant TBlobField::Convert(const QVariant& value) const
{
    if (value.isNull())
        return QVariant();
    const QByteArray bytes = isText(value) ? value.toString().toLatin1() : value.toByteArray();
    // Empty content is stored as null, as in TStringField, so the two cannot be told apart later.
    return bytes.isEmpty() ? QVariant() : QVariant(bytes);
}

// ---- by type -----------------------------------------------------------------------

TField* CreateFieldOfType(TFieldType type, TComponent* owner)
{
    switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
        // A memo column gets a plain string field, so its DataType reads ftString. Size stays at
        // the constructor's 20 until the caller sets it.
        return new TStringField(owner);
    case TFieldType::ftFixedChar: {
        auto* field = new TStringField(owner);
        // This flag is what makes DataType report ftFixedChar instead of ftString.
        field->SetFixedChar(true);
        return field;
    }
    case TFieldType::ftSmallint: return new TSmallintField(owner);
    case TFieldType::ftInteger: return new TIntegerField(owner);
    case TFieldType::ftLargeint: return new TLargeintField(owner);
    case TFieldType::ftFloat: return new TFloatField(owner);
    case TFieldType::ftDate: return new TDateField(owner);
    case TFieldType::ftTime: return new TTimeField(owner);
    case TFieldType::ftDateTime: return new TDateTimeField(owner);
    case TFieldType::ftBlob: return new TBlobField(owner);
    case TFieldType::ftBoolean:
    case TFieldType::ftUnknown:
        // These two have no field class, so callers must be ready for a null result.
        break;
    }
    return nullptr;
}

TFieldType FieldTypeFromName(const QString& name, bool* ok)
{
    // Relies on the enumerators being consecutive from ftUnknown to ftMemo; a type added after
    // ftMemo is not found until this bound moves.
    for (int i = int(TFieldType::ftUnknown); i <= int(TFieldType::ftMemo); ++i) {
        const auto type = TFieldType(i);
        if (name.compare(QStringLiteral("ft") + FieldTypeName(type), Qt::CaseInsensitive) == 0) {
            if (ok)
                *ok = true;
            return type;
        }
    }
    // ftUnknown is also among the names tried, so the return value alone does not prove a failure;
    // ok does.
    if (ok)
        *ok = false;
    return TFieldType::ftUnknown;
}
