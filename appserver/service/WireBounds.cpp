/*
 * Walks the wire bytes of three kinds of request through string views, adding up what they hold
 * and throwing at the first bound passed. Each Measure function gives measure() a lambda;
 * measure() cuts off the top-level fields with next(), and the lambda picks them by number and
 * passes nested messages to a TWalker, whose methods run next() again on the inner view. One
 * walker serves a whole request, so its totals build up across fields and come back as a TCost.
 * Fields with other numbers are still stepped over, so broken framing in them is refused too.
 */
#include "WireBounds.h"

#include "AppServer.h"

namespace WireBounds {

namespace {

// The low three bits of a tag; 3 and 4, the group markers, are left out and end in next()'s
// default case.
enum : int { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// Being noreturn lets readVarint() end on this call without returning a value.
[[noreturn]] void malformed()
{
    throw EServerError(QStringLiteral("La petición no es un mensaje válido del servidor de aplicaciones."));
}

// The text is put mid-sentence, so it has to be a Spanish plural noun phrase such as "campos".
[[noreturn]] void tooMany(const QString& what, qint64 bound)
{
    throw EServerError(QStringLiteral("La petición trae más %1 de los que admite el servidor (%2).").arg(what).arg(bound));
}

// Callers reuse one TField for a whole loop and next() writes only the member that fits Type, so
// Varint or Bytes may still hold an earlier field's payload: test Type before reading Bytes. Bytes
// points into the request's buffer and owns nothing.
struct TField {
    std::uint32_t Number = 0;
    int Type = 0;
    std::uint64_t Varint = 0;
    std::string_view Bytes;   // the payload of a length-delimited field
};

// Takes seven bits from each byte, lowest group first, and moves the view past them: 0xAC 0x02
// gives 44 + (2 << 7) = 300.
std::uint64_t readVarint(std::string_view& in)
{
    std::uint64_t value = 0;
    // Shifts run from 0 to 63, ten bytes at most; a tenth byte that still asks for another is
    // refused.
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty())
            malformed();
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    malformed();
}

// The next field of a message, false at its end.
bool next(std::string_view& in, TField& field)
{
    if (in.empty())
        return false;
    // A tag is the number shifted left by three plus the type: 0x1A (26) is field 3 of type 2.
    const std::uint64_t tag = readVarint(in);
    field.Number = std::uint32_t(tag >> 3);
    field.Type = int(tag & 7);
    if (field.Number == 0)
        malformed();
    switch (field.Type) {
    case kVarint: field.Varint = readVarint(in); break;
    case kFixed64:
        if (in.size() < 8)
            malformed();
        in.remove_prefix(8);
        break;
    case kFixed32:
        if (in.size() < 4)
            malformed();
        in.remove_prefix(4);
        break;
    case kBytes: {
        const std::uint64_t length = readVarint(in);
        // Compared in 64 bits before the cast: substr() would quietly shorten a length past the
        // end, and remove_prefix() with it would be undefined.
        if (length > in.size())
            malformed();
        field.Bytes = in.substr(0, std::size_t(length));
        in.remove_prefix(std::size_t(length));
        break;
    }
    default: malformed();   // groups are not part of these messages
    }
    return true;
}

// Keeps a reference to the limits, which must outlive it; a caller's defaulted temporary lasts
// until its whole call expression ends.
class TWalker {
public:
    TWalker(const TLimits& limits, std::size_t size)
        : m_limits(limits)
    {
        m_cost.Bytes = qint64(size);
    }

    TCost& Cost() { return m_cost; }

    void Name(const TField& f, const char* what) const
    {
        if (f.Type != kBytes)
            malformed();
        if (qint64(f.Bytes.size()) > m_limits.MaxNameBytes)
            throw EServerError(QStringLiteral("El nombre %1 de la petición es demasiado largo.").arg(QLatin1String(what)));
    }

    // A Value message; depth counts the lists it is inside.
    void Value(std::string_view in, int depth)
    {
        // Counted before reading, so an empty message is one value, and a list counts itself as
        // well as its items: a list of two texts adds 3.
        ++m_cost.Values;
        TField f;
        while (next(in, f)) {
            if (f.Number == 10) {   // a list
                if (f.Type != kBytes)
                    malformed();
                // The outermost list is met at depth 0, so with a limit of 16 the seventeenth
                // nested list is refused. This also bounds the recursion below.
                if (depth >= m_limits.MaxDepth)
                    throw EServerError(QStringLiteral("Un valor de la petición tiene listas anidadas en más de %1 niveles.")
                                           .arg(m_limits.MaxDepth));
                std::string_view items = f.Bytes;
                TField item;
                while (next(items, item)) {
                    if (item.Number == 1) {
                        if (item.Type != kBytes)
                            malformed();
                        Value(item.Bytes, depth + 1);
                    }
                }
            } else if (f.Type == kBytes) {
                m_cost.TextBytes += qint64(f.Bytes.size());
            }
        }
    }

    // The values of a Row message.
    void Row(std::string_view in)
    {
        // Starts again for each row and counts only its direct values; items inside lists go to
        // m_cost.Values alone.
        int values = 0;
        TField f;
        while (next(in, f)) {
            if (f.Number != 1)
                continue;
            if (f.Type != kBytes)
                malformed();
            if (++values > m_limits.MaxFields)
                tooMany(QStringLiteral("valores en una fila"), m_limits.MaxFields);
            Value(f.Bytes, 0);
        }
    }

    void DeltaRow(std::string_view in)
    {
        qint64 changed = 0;
        TField f;
        while (next(in, f)) {
            if (f.Number == 2 || f.Number == 3) {
                if (f.Type != kBytes)
                    malformed();
                Row(f.Bytes);
            } else if (f.Number == 4) {
                // Packed, one byte per flag, or one field per flag.
                changed += f.Type == kBytes ? qint64(f.Bytes.size()) : 1;
                // The sum runs over the whole row, so flags split into two packed runs of 600
                // count as 1200 and pass a limit of 1024.
                if (changed > m_limits.MaxFields)
                    tooMany(QStringLiteral("marcas de cambio en una fila"), m_limits.MaxFields);
            }
        }
    }

    void Delta(std::string_view in)
    {
        int fields = 0;
        TField f;
        while (next(in, f)) {
            if (f.Type != kBytes && (f.Number == 1 || f.Number == 2))
                malformed();
            if (f.Number == 1) {
                if (++fields > m_limits.MaxFields)
                    tooMany(QStringLiteral("campos"), m_limits.MaxFields);
                std::string_view def = f.Bytes;
                TField d;
                while (next(def, d))
                    if (d.Number == 1)
                        Name(d, "de campo");
            } else if (f.Number == 2) {
                // Held in m_cost, so the bound spans the request even if it carries several
                // deltas.
                if (++m_cost.Rows > m_limits.MaxDeltaRows)
                    tooMany(QStringLiteral("filas de cambios"), m_limits.MaxDeltaRows);
                DeltaRow(f.Bytes);
            }
        }
    }

    // One argument of a method, or the value of a parameter.
    void Argument(std::string_view value)
    {
        if (++m_arguments > m_limits.MaxArguments)
            tooMany(QStringLiteral("parámetros"), m_limits.MaxArguments);
        Value(value, 0);
        // The total is the request's, not this argument's: 60000 values and then 50000 more make
        // 110000, over a limit of 100000.
        if (m_cost.Values > m_limits.MaxArgumentValues)
            tooMany(QStringLiteral("valores en sus parámetros"), m_limits.MaxArgumentValues);
    }

private:
    const TLimits& m_limits;
    TCost m_cost;
    int m_arguments = 0;
};

// Walks a request's top-level fields with onField(walker, field).
template <class OnField>
TCost measure(std::string_view bytes, const TLimits& limits, OnField onField)
{
    TWalker walker(limits, bytes.size());
    TField f;
    while (next(bytes, f))
        onField(walker, f);
    return walker.Cost();
}

} // namespace

// For 100 bytes with 10 values, 2 rows and 40 text bytes: 100 + 1280 + 512 + 160 = 2052.
qint64 TCost::DecodedBytes() const
{
    // A value decoded twice over (the message's, then the server's own), a row's lists, and
    // texts held as UTF-8 and then as UTF-16: a generous estimate, measured on deltas.
    return Bytes + Values * 128 + Rows * 256 + TextBytes * 4;
}

TCost MeasureGetRecords(std::string_view bytes, const TLimits& limits)
{
    return measure(bytes, limits, [&limits](TWalker& walker, const TField& f) {
        switch (f.Number) {
        case 2: walker.Name(f, "del proveedor"); break;
        case 3:
            if (f.Type != kBytes)
                malformed();
            if (qint64(f.Bytes.size()) > limits.MaxCommandTextBytes)
                throw EServerError(QStringLiteral("La consulta de la petición es demasiado larga (más de %1 KiB).")
                                       .arg(limits.MaxCommandTextBytes / 1024));
            break;
        case 4: {
            if (f.Type != kBytes)
                malformed();
            std::string_view param = f.Bytes;
            TField p;
            bool valued = false;
            while (next(param, p)) {
                if (p.Number == 1) {
                    walker.Name(p, "de parámetro");
                } else if (p.Number == 3) {
                    if (p.Type != kBytes)
                        malformed();
                    walker.Argument(p.Bytes);
                    valued = true;
                }
            }
            // A parameter without a value still counts as one argument and one value, so a request
            // made of bare names meets the same limits.
            if (!valued)
                walker.Argument({});
            break;
        }
        default: break;
        }
    });
}

TCost MeasureApplyUpdates(std::string_view bytes, const TLimits& limits)
{
    return measure(bytes, limits, [&limits](TWalker& walker, const TField& f) {
        if (f.Number == 2) {
            walker.Name(f, "del proveedor");
        } else if (f.Number == 3) {
            if (f.Type != kBytes)
                malformed();
            walker.Delta(f.Bytes);
        } else if (f.Number == 5 && (f.Type != kBytes || qint64(f.Bytes.size()) > limits.MaxApplyIdBytes)) {
            // A wrong type and an excess length share this message; exactly MaxApplyIdBytes still
            // passes.
            throw EServerError(QStringLiteral("El nombre de los cambios (apply_id) no es válido."));
        }
    });
}

TCost MeasureInvoke(std::string_view bytes, const TLimits& limits)
{
    return measure(bytes, limits, [](TWalker& walker, const TField& f) {
        if (f.Number == 2) {
            walker.Name(f, "del método");
        } else if (f.Number == 3) {
            if (f.Type != kBytes)
                malformed();
            // Each occurrence of field 3 is one argument; Rows stays zero for this kind of
            // request.
            walker.Argument(f.Bytes);
        }
    });
}

} // namespace WireBounds
