/*
 * Converts between the program's Qt-based data structures (field definitions, rows, packets,
 * parameters, deltas and apply results) and their protobuf messages. Writers fill a message
 * supplied by the caller, while readers build and return a new value. Cells in parameters, deltas
 * and plain value lists go through the QVariant/pb::Value pair, which calls itself for nested
 * lists; the rows of a data packet go through RowCodec instead. No state is kept between calls.
 * Writers append to repeated fields without clearing them, so the target message should start out
 * empty.
 */
#include "RemoteWire.h"

#include "AppServer.h"
#include "RowCodec.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace pb = borvan::remote;

namespace RemoteWire {

namespace {

// The length is passed explicitly, so a string with embedded zero characters is not cut short.
QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string bytes(const QString& s)
{
    return s.toStdString();
}

pb::FieldType toWire(TFieldType type)
{
    // The enumerations list the same types in the same order.
    return pb::FieldType(int(type));
}

TFieldType fromWire(pb::FieldType type)
{
    // A number outside the known range becomes ftUnknown, so the cast below never yields a
    // TFieldType beyond the range the wire enumeration covers.
    if (type < pb::FT_UNKNOWN || type > pb::FT_MEMO)
        return TFieldType::ftUnknown;
    return TFieldType(int(type));
}

void toWire(const TFieldDef& def, pb::FieldDef* out)
{
    out->set_name(bytes(def.Name));
    out->set_data_type(toWire(def.DataType));
    out->set_size(def.Size);
    out->set_required(def.Required);
    out->set_provider_flags(def.ProviderFlags);
}

TFieldDef fromWire(const pb::FieldDef& def)
{
    TFieldDef result;
    result.Name = text(def.name());
    result.DataType = fromWire(def.data_type());
    result.Size = def.size();
    result.Required = def.required();
    result.ProviderFlags = def.provider_flags();
    return result;
}

void toWire(const TRow& row, pb::Row* out)
{
    out->mutable_values()->Reserve(int(row.size()));
    // Cells are matched by position. A slot is added before its value is converted, so a null cell
    // still occupies its place and later cells don't shift.
    for (const QVariant& v : row)
        ToWire(v, out->add_values());
}

TRow fromWire(const pb::Row& row)
{
    TRow result;
    result.reserve(row.values_size());
    for (const pb::Value& v : row.values())
        result.append(FromWire(v));
    return result;
}

} // namespace

void ToWire(const QVariant& value, pb::Value* out)
{
    // Null is expressed by leaving the kind unset, and FromWire turns that into an invalid
    // QVariant. The type of a typed null is therefore lost. Nothing is cleared here, so a message
    // that already held a value would keep it.
    if (!value.isValid() || value.isNull())
        return;
    switch (value.typeId()) {
    case QMetaType::Bool:
        out->set_boolean(value.toBool());
        break;
    // Narrow integers share one wire kind and come back as int: a Short holding 7 returns as an
    // int holding 7.
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out->set_int32_value(value.toInt());
        break;
    // UInt belongs here because its upper half doesn't fit in an int32: 3000000000 would overflow.
    // All of these come back as qlonglong.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        out->set_int64_value(value.toLongLong());
        break;
    case QMetaType::Float:
    case QMetaType::Double:
        out->set_real(value.toDouble());
        break;
    case QMetaType::QDate:
        out->set_date_julian_day(value.toDate().toJulianDay());
        break;
    case QMetaType::QTime:
        out->set_time_msecs(value.toTime().msecsSinceStartOfDay());
        break;
    // The date and clock time are sent as they read in the value's own time spec, with the spec
    // beside them. For 10:00 at two hours ahead of UTC this gives msecs_of_day 36000000, spec 2
    // and offset_seconds 7200.
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        pb::DateTimeValue* w = out->mutable_date_time();
        w->set_julian_day(dt.date().toJulianDay());
        w->set_msecs_of_day(dt.time().msecsSinceStartOfDay());
        if (dt.timeSpec() == Qt::UTC) {
            w->set_spec(1);
        } else if (dt.timeSpec() == Qt::LocalTime) {
            // Local time carries no offset, so the reader gets the same clock time in its own
            // local zone, not necessarily the same instant.
            w->set_spec(0);
        } else {
            // Named time zones also land here: the offset valid at that moment survives, but the
            // zone itself does not.
            w->set_spec(2);
            w->set_offset_seconds(dt.offsetFromUtc());
        }
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        out->set_blob(b.constData(), size_t(b.size()));
        break;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // mutable_list() selects the list kind even if no item follows, which keeps an empty list
        // distinct from null. A QStringList comes back as a QVariantList.
        pb::ValueList* list = out->mutable_list();
        for (const QVariant& item : value.toList())
            ToWire(item, list->add_values());
        break;
    }
    // Other types travel as their string form and return as QString, so their original type is not
    // restored.
    default:
        out->set_text(bytes(value.toString()));
        break;
    }
}

QVariant FromWire(const pb::Value& value)
{
    switch (value.kind_case()) {
    case pb::Value::KIND_NOT_SET:
        return {};
    case pb::Value::kText:
        return text(value.text());
    case pb::Value::kInt32Value:
        return int(value.int32_value());
    case pb::Value::kInt64Value:
        return qlonglong(value.int64_value());
    case pb::Value::kReal:
        return value.real();
    case pb::Value::kBoolean:
        return value.boolean();
    case pb::Value::kDateJulianDay:
        return QDate::fromJulianDay(value.date_julian_day());
    case pb::Value::kTimeMsecs:
        return QTime::fromMSecsSinceStartOfDay(value.time_msecs());
    case pb::Value::kDateTime: {
        const pb::DateTimeValue& w = value.date_time();
        const QDate date = QDate::fromJulianDay(w.julian_day());
        const QTime time = QTime::fromMSecsSinceStartOfDay(w.msecs_of_day());
        switch (w.spec()) {
        case 1:
            return QDateTime(date, time, Qt::UTC);
        case 2:
            return QDateTime(date, time, Qt::OffsetFromUTC, w.offset_seconds());
        // Covers 0, which the writer uses for local time, and also any number it doesn't produce.
        default:
            return QDateTime(date, time);
        }
    }
    case pb::Value::kBlob:
        return QByteArray(value.blob().data(), qsizetype(value.blob().size()));
    case pb::Value::kList: {
        QVariantList list;
        // FromWire returns a QVariant, so a nested list is appended as one element and not
        // flattened into its parent.
        for (const pb::Value& item : value.list().values())
            list.append(FromWire(item));
        return list;
    }
    }
    // Reached only when the kind matches no case above, for instance after a kind is added to the
    // message without a case here.
    throw EServerError(QStringLiteral("El mensaje trae un valor de un tipo desconocido."));
}

void ToWire(const TDataPacket& packet, pb::DataPacket* out)
{
    for (const TFieldDef& def : packet.Fields)
        toWire(def, out->add_fields());
    // The bounds 0 and size() hand the whole row set to the codec, which writes straight into the
    // packet's rows message.
    RowCodec::Encode(packet.Rows, 0, packet.Rows.size(), *out->mutable_rows());
}

TDataPacket FromWire(const pb::DataPacket& packet)
{
    TDataPacket result;
    result.Fields.reserve(size_t(packet.fields_size()));
    for (const pb::FieldDef& def : packet.fields())
        result.Fields.push_back(fromWire(def));
    RowCodec::Decode(packet.rows(), result.Rows);
    return result;
}

void ToWire(const std::vector<TFieldDef>& fields, google::protobuf::RepeatedPtrField<pb::FieldDef>* out)
{
    for (const TFieldDef& def : fields)
        toWire(def, out->Add());
}

std::vector<TFieldDef> FromWire(const google::protobuf::RepeatedPtrField<pb::FieldDef>& fields)
{
    std::vector<TFieldDef> result;
    result.reserve(std::size_t(fields.size()));
    for (const pb::FieldDef& def : fields)
        result.push_back(fromWire(def));
    return result;
}

void ToWire(const TParamList& params, google::protobuf::RepeatedPtrField<pb::Param>* out)
{
    for (const TParamValue& p : params) {
        pb::Param* w = out->Add();
        w->set_name(bytes(p.Name));
        // The declared type travels apart from the value, so a null parameter still tells the
        // receiver its type.
        w->set_data_type(toWire(p.DataType));
        ToWire(p.Value, w->mutable_value());
    }
}

TParamList FromWire(const google::protobuf::RepeatedPtrField<pb::Param>& params)
{
    TParamList result;
    result.reserve(size_t(params.size()));
    for (const pb::Param& p : params)
        result.push_back({text(p.name()), fromWire(p.data_type()), FromWire(p.value())});
    return result;
}

void ToWire(const TDelta& delta, pb::Delta* out)
{
    for (const TFieldDef& def : delta.Fields)
        toWire(def, out->add_fields());
    for (const TDeltaRow& row : delta.Rows) {
        pb::DeltaRow* w = out->add_rows();
        // Whatever is neither an insert nor a delete is sent as a modify; the reader applies the
        // same fallback.
        w->set_kind(row.Kind == TUpdateKind::ukInsert   ? pb::UK_INSERT
                    : row.Kind == TUpdateKind::ukDelete ? pb::UK_DELETE
                                                        : pb::UK_MODIFY);
        toWire(row.OldValues, w->mutable_old_values());
        toWire(row.NewValues, w->mutable_new_values());
        // The flags keep their order, since only their position ties them to a column.
        for (bool changed : row.Changed)
            w->add_changed(changed);
        w->set_client_row(row.ClientRow);
    }
}

TDelta FromWire(const pb::Delta& delta)
{
    TDelta result;
    for (const pb::FieldDef& def : delta.fields())
        result.Fields.push_back(fromWire(def));
    for (const pb::DeltaRow& w : delta.rows()) {
        // Declared inside the loop so that each row starts with empty lists; it can then be moved
        // into the result without copying them.
        TDeltaRow row;
        row.Kind = w.kind() == pb::UK_INSERT   ? TUpdateKind::ukInsert
                   : w.kind() == pb::UK_DELETE ? TUpdateKind::ukDelete
                                               : TUpdateKind::ukModify;
        row.OldValues = fromWire(w.old_values());
        row.NewValues = fromWire(w.new_values());
        for (bool changed : w.changed())
            row.Changed.append(changed);
        row.ClientRow = w.client_row();
        result.Rows.push_back(std::move(row));
    }
    return result;
}

void ToWire(const TApplyResult& result, pb::ApplyResult* out)
{
    out->set_error_count(result.ErrorCount);
    out->set_applied(result.Applied);
    for (const TUpdateError& e : result.Errors) {
        pb::UpdateError* w = out->add_errors();
        w->set_delta_row(e.DeltaRow);
        w->set_client_row(e.ClientRow);
        // The kind is cast by number, so both enumerations must keep the same numbering.
        w->set_kind(pb::UpdateErrorKind(int(e.Kind)));
        w->set_message(bytes(e.Message));
        w->set_field_name(bytes(e.FieldName));
    }
}

TApplyResult FromWire(const pb::ApplyResult& result)
{
    TApplyResult out;
    out.ErrorCount = result.error_count();
    out.Applied = result.applied();
    for (const pb::UpdateError& w : result.errors()) {
        TUpdateError e;
        e.DeltaRow = w.delta_row();
        e.ClientRow = w.client_row();
        const int kind = int(w.kind());
        // Numbers outside 0 to Other collapse to Other. This relies on Other being the last
        // enumerator: one placed after it would be read back as Other.
        e.Kind = kind >= 0 && kind <= int(TUpdateErrorKind::Other) ? TUpdateErrorKind(kind) : TUpdateErrorKind::Other;
        e.Message = text(w.message());
        e.FieldName = text(w.field_name());
        out.Errors.push_back(std::move(e));
    }
    return out;
}

void ToWire(const QVariantList& values, google::protobuf::RepeatedPtrField<pb::Value>* out)
{
    // Each value takes one slot, nulls included, so the receiver sees the same count and order.
    for (const QVariant& v : values)
        ToWire(v, out->Add());
}

QVariantList FromWire(const google::protobuf::RepeatedPtrField<pb::Value>& values)
{
    QVariantList result;
    for (const pb::Value& v : values)
        result.append(FromWire(v));
    return result;
}

} // namespace RemoteWire
