#pragma once
// The rows of a data packet packed into one run of bytes, for the service's replies: one
// heap object per value (as typed messages need) costs more than the rows themselves on
// a large open. The layout is written down beside DataPacket.rows in
// BorvanAppServer.proto; a value keeps its exact type both ways, as the typed Value
// message would keep it. Varints, zigzag and reals go through protobuf's coded streams.
#include "remotetransport_export.h"

#include "DataPacket.h"

#include <string>
#include <string_view>

namespace RowCodec {

constexpr unsigned char kLayoutVersion = 1;

// Appends rows [from, from + count) of rows, packed, to out.
REMOTETRANSPORT_EXPORT void Encode(const std::vector<TRow>& rows, std::size_t from, std::size_t count, std::string& out);
REMOTETRANSPORT_EXPORT std::string Encode(const std::vector<TRow>& rows);

// Appends the rows packed in bytes to rows. The bytes come from the network: anything
// that is not a well-formed packing of this layout raises EServerError, and rows keeps
// what it had before the call.
REMOTETRANSPORT_EXPORT void Decode(std::string_view bytes, std::vector<TRow>& rows);

} // namespace RowCodec
