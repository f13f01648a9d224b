#pragma once
// Variable-length integers for the suite's own compact encodings (the report's prepared
// pages): seven bits a byte, least significant group first, the high bit set on every byte
// but the last; a signed number zigzags first (0, -1, 1, -2 ... become 0, 1, 2, 3 ...).
// The layout is protobuf's varint and sint64, byte for byte, without linking protobuf; the
// service's wire format (platform/remote/transport) reads and writes its varints through
// protobuf's own coded streams.
#include <QByteArray>

#include <cstdint>

namespace Varint {

// The most bytes a 64-bit number takes.
constexpr int kMaxBytes = 10;

constexpr std::uint64_t ZigZag(std::int64_t v)
{
    return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63);
}

constexpr std::int64_t UnZigZag(std::uint64_t v)
{
    return std::int64_t(v >> 1) ^ -std::int64_t(v & 1);
}

// Writes v at out, which has room for kMaxBytes; returns the end of what it wrote.
inline char* Write(std::uint64_t v, char* out)
{
    while (v >= 0x80) {
        *out++ = char(v | 0x80);
        v >>= 7;
    }
    *out++ = char(v);
    return out;
}

inline void Append(QByteArray& out, std::uint64_t v)
{
    char bytes[kMaxBytes];
    out.append(bytes, Write(v, bytes) - bytes);
}

// Reads a number from [p, end) into value and moves p past it. False when the bytes end
// inside it or it runs past 64 bits (a tenth byte above 1); value then holds the bits read
// so far, and p stops where the reading did.
inline bool Read(const char*& p, const char* end, std::uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 7 * kMaxBytes; shift += 7) {
        if (p == end)
            return false;
        const auto b = static_cast<unsigned char>(*p++);
        value |= std::uint64_t(b & 0x7f) << shift;
        if (shift == 7 * (kMaxBytes - 1))
            return b <= 1;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

} // namespace Varint
