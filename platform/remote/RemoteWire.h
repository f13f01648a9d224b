#pragma once
// Data packets, deltas, parameters and values as the service's typed messages, both ways;
// a packet's rows travel packed in one bytes field (RowCodec.h). The desktop's connection
// and borvan-appserver share these, so both ends agree.
#include "remote_export.h"

#include "DataPacket.h"

#include "BorvanAppServer.pb.h"

namespace RemoteWire {

REMOTE_EXPORT void ToWire(const QVariant& value, borvan::remote::Value* out);
// Raises EServerError for a value of a kind it does not know.
REMOTE_EXPORT QVariant FromWire(const borvan::remote::Value& value);

REMOTE_EXPORT void ToWire(const TDataPacket& packet, borvan::remote::DataPacket* out);
// Raises EServerError for rows that are not a packing RowCodec reads.
REMOTE_EXPORT TDataPacket FromWire(const borvan::remote::DataPacket& packet);

REMOTE_EXPORT void ToWire(const TParamList& params, google::protobuf::RepeatedPtrField<borvan::remote::Param>* out);
REMOTE_EXPORT TParamList FromWire(const google::protobuf::RepeatedPtrField<borvan::remote::Param>& params);

REMOTE_EXPORT void ToWire(const TDelta& delta, borvan::remote::Delta* out);
REMOTE_EXPORT TDelta FromWire(const borvan::remote::Delta& delta);

REMOTE_EXPORT void ToWire(const TApplyResult& result, borvan::remote::ApplyResult* out);
REMOTE_EXPORT TApplyResult FromWire(const borvan::remote::ApplyResult& result);

REMOTE_EXPORT void ToWire(const QVariantList& values, google::protobuf::RepeatedPtrField<borvan::remote::Value>* out);
REMOTE_EXPORT QVariantList FromWire(const google::protobuf::RepeatedPtrField<borvan::remote::Value>& values);

} // namespace RemoteWire
