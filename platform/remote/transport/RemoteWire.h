#pragma once
// Data packets, deltas, parameters and values as the service's typed messages, both ways;
// a packet's rows travel packed in one bytes field (RowCodec.h). The desktop's connection
// and borvan-appserver share these, so both ends agree.
#include "remotetransport_export.h"

#include "DataPacket.h"

#include "BorvanAppServer.pb.h"

namespace RemoteWire {

REMOTETRANSPORT_EXPORT void ToWire(const QVariant& value, borvan::remote::Value* out);
// Raises EServerError for a value of a kind it does not know.
REMOTETRANSPORT_EXPORT QVariant FromWire(const borvan::remote::Value& value);

REMOTETRANSPORT_EXPORT void ToWire(const TDataPacket& packet, borvan::remote::DataPacket* out);
// Raises EServerError for rows that are not a packing RowCodec reads.
REMOTETRANSPORT_EXPORT TDataPacket FromWire(const borvan::remote::DataPacket& packet);

REMOTETRANSPORT_EXPORT void ToWire(const std::vector<TFieldDef>& fields, google::protobuf::RepeatedPtrField<borvan::remote::FieldDef>* out);
REMOTETRANSPORT_EXPORT std::vector<TFieldDef> FromWire(const google::protobuf::RepeatedPtrField<borvan::remote::FieldDef>& fields);

REMOTETRANSPORT_EXPORT void ToWire(const TParamList& params, google::protobuf::RepeatedPtrField<borvan::remote::Param>* out);
REMOTETRANSPORT_EXPORT TParamList FromWire(const google::protobuf::RepeatedPtrField<borvan::remote::Param>& params);

REMOTETRANSPORT_EXPORT void ToWire(const TDelta& delta, borvan::remote::Delta* out);
REMOTETRANSPORT_EXPORT TDelta FromWire(const borvan::remote::Delta& delta);

REMOTETRANSPORT_EXPORT void ToWire(const TApplyResult& result, borvan::remote::ApplyResult* out);
REMOTETRANSPORT_EXPORT TApplyResult FromWire(const borvan::remote::ApplyResult& result);

REMOTETRANSPORT_EXPORT void ToWire(const QVariantList& values, google::protobuf::RepeatedPtrField<borvan::remote::Value>* out);
REMOTETRANSPORT_EXPORT QVariantList FromWire(const google::protobuf::RepeatedPtrField<borvan::remote::Value>& values);

} // namespace RemoteWire
