#pragma once
// What decoding a call's request will take, read off its bytes before anything is built.
// A request is protobuf's wire format: one value decoded from two bytes can cost a hundred
// in memory, so a message well inside the transport's size limit could still take the
// service past its memory. Each kind of call is walked field by field, without allocating,
// against the bounds of what that kind can need (a delta's fields and rows, the values of
// a row, an Invoke's arguments, lists within lists); a request past any of them, or one
// that is not a well-formed message, is refused with a Spanish message before it is
// decoded.
#include <QString>

#include <cstdint>
#include <string_view>

namespace WireBounds {

struct TLimits {
    int MaxDepth = 16;                 // lists within lists in one value
    int MaxNameBytes = 256;            // provider, method, parameter and field names
    int MaxApplyIdBytes = 64;
    qint64 MaxCommandTextBytes = 1 << 20;
    int MaxFields = 1024;              // a delta's fields, and so the values of one of its rows
    qint64 MaxDeltaRows = 1000000;
    int MaxArguments = 1000;           // parameters of a read, arguments of a method
    qint64 MaxArgumentValues = 100000; // every value of a read's parameters or a method's arguments
};

// What a request holds, and what decoding it is expected to take.
struct TCost {
    qint64 Bytes = 0;        // the message itself
    qint64 Values = 0;
    qint64 Rows = 0;
    qint64 TextBytes = 0;    // texts and blobs inside values
    qint64 DecodedBytes() const;
};

// Each raises EServerError when the bytes are not such a request or pass a bound.
TCost MeasureGetRecords(std::string_view bytes, const TLimits& limits = {});
TCost MeasureApplyUpdates(std::string_view bytes, const TLimits& limits = {});
TCost MeasureInvoke(std::string_view bytes, const TLimits& limits = {});

} // namespace WireBounds
