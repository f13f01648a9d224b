// Packed rows as the desktop reads them from the service: any bytes either decode or
// are refused with EServerError (never a crash, a hang or a huge allocation), a refusal
// leaves the rows as they were, and decoded rows packed again read back the same.
#include "AppServer.h"
#include "FuzzSupport.h"
#include "RowCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<TRow> rows{TRow{QStringLiteral("antes")}};
    try {
        RowCodec::Decode(bytes, rows);
    } catch (const EServerError&) {
        FUZZ_CHECK(rows.size() == 1 && rows.front() == TRow{QStringLiteral("antes")}, QStringLiteral("refused, rows changed"));
        return 0;
    }
    rows.erase(rows.begin());
    const std::string packed = RowCodec::Encode(rows);
    std::vector<TRow> again;
    RowCodec::Decode(packed, again);
    FUZZ_CHECK(RowCodec::Encode(again) == packed, QStringLiteral("%1 rows read back differently").arg(rows.size()));
    return 0;
}
