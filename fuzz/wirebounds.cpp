// Requests as the service measures them before decoding: any bytes are either measured or
// refused with EServerError, never a crash, a hang or an allocation, and what a walk
// accepts it counts within the bounds it was given.
#include "AppServer.h"
#include "FuzzSupport.h"
#include "WireBounds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    WireBounds::TLimits limits;
    limits.MaxDepth = 4;
    limits.MaxFields = 8;
    limits.MaxDeltaRows = 16;
    limits.MaxArguments = 8;
    limits.MaxArgumentValues = 64;
    for (auto measure : {&WireBounds::MeasureGetRecords, &WireBounds::MeasureApplyUpdates, &WireBounds::MeasureInvoke}) {
        try {
            const WireBounds::TCost cost = measure(bytes, limits);
            FUZZ_CHECK(cost.Bytes == qint64(size) && cost.Rows <= limits.MaxDeltaRows && cost.TextBytes <= qint64(size),
                       QStringLiteral("a cost past its bounds: %1 rows, %2 bytes of text").arg(cost.Rows).arg(cost.TextBytes));
        } catch (const EServerError&) {
        }
    }
    return 0;
}
