/*
 * Builds the web addresses the program opens. The base comes from an environment variable when
 * that is set and non-empty, and from a built-in default otherwise; an analysis query or an
 * update-check query follows it.
 */
#include "WebAddress.h"
#include "Int128.h"

#include <cstdlib>

#include "platform/Format.h"
#include "platform/TestSeams.h"
#include "platform/Utf.h"

namespace engine {

namespace {

constexpr char16_t kDefaultWebBase[] = u"https://www.ombrix.example";

} // namespace

std::u16string WebBase()
{
    const char* base = std::getenv(platform::seams::kWebBase);
    if (base != nullptr && *base != '\0')
        return platform::ToUtf16(base);
    return kDefaultWebBase;
}

std::u16string AnalysisAddress(const AnalysisFigures& f)
{
    // 128-bit products: no figure a plug-in reports can overflow them.
    const int64_t sizeGb = ClampToInt64(static_cast<Int128>(f.totalClusters) * f.clusterSize / (Int128{1} << 30));
    // Unlike the whole-gigabyte size, this figure stays a double and is printed with two decimals.
    const double highestGb =
        static_cast<double>(f.highestClusterUsed) * static_cast<double>(f.clusterSize) * (1.0 / (1 << 30));
    // The share of the volume up to the highest used cluster, truncated: cluster 250 of 1000 gives
    // 25. A zero total gives 0 rather than a division.
    const int64_t percent =
        f.totalClusters == 0 ? 0 : ClampToInt64(static_cast<Int128>(f.highestClusterUsed) * 100 / f.totalClusters);
    return WebBase() + platform::Format(u"/cgi-bin/analyze.cgi?s=%I64d&h=%.2f&a=%d&l=%.1f", sizeGb, highestGb,
                                        static_cast<int>(static_cast<uint32_t>(percent)), f.velkLevel);
}

std::u16string UpdateCheckAddress(const char16_t* version, const char16_t* source)
{
    // A null version or source is inserted as an empty string.
    return WebBase() + platform::Format(u"/cgi-bin/checkupdates.cgi?v=%s&src=%s", version ? version : u"",
                                        source ? source : u"");
}

} // namespace engine
