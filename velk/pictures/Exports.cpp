// The picture library's one entry point: plain data in, PNG bytes out, and
// no exception or Qt type ever crosses it.

#include <QByteArray>
#include <QImage>

#include <cstring>
#include <exception>

#include "Painting.h"
#include "VelkPictures.h"
#include "platform/Export.h"

namespace {

int Fail(const char* message, char* error, size_t errorSize)
{
    if (error && errorSize > 0) {
        std::strncpy(error, message, errorSize - 1);
        error[errorSize - 1] = '\0';
    }
    return 1;
}

} // namespace

extern "C" VELK_API int DrawVelkPicture(const VelkPictureRequest* request,
                                                                       VelkPngSink sink, void* context, char* error,
                                                                       size_t errorSize)
{
    using namespace velk::pictures;
    // A request whose size field is smaller than this library's struct is refused before any
    // member past that size is read.
    if (!request || !sink || request->size < sizeof(VelkPictureRequest))
        return Fail("the picture request is not one this library knows", error, errorSize);
    // Every exception is caught below, so none crosses the C boundary; each one becomes a message
    // and a return value of 1.
    try {
        QImage image;
        switch (request->kind) {
        case kVelkClusterMap:
            // Checks the fields the drawing code relies on: a positive width, a non-negative cell
            // count, at least one cluster per cell, and a cells array whenever there are cells.
            if (request->map.width <= 0 || request->map.cellCount < 0 || request->map.clustersPerCell < 1 ||
                (request->map.cellCount > 0 && !request->map.cells))
                return Fail("the cluster map is not one that can be drawn", error, errorSize);
            image = DrawClusterMap(request->map);
            break;
        case kVelkLevelPlot:
            if (request->plot.seriesCount > 0 && !request->plot.series)
                return Fail("the level plot is not one that can be drawn", error, errorSize);
            for (size_t i = 0; i < request->plot.seriesCount; ++i) {
                const VelkLevelSeries& s = request->plot.series[i];
                // Each series that has points must carry both its time array and its level array,
                // because the plot reads both at every index.
                if (s.count > 0 && (!s.ended || !s.levels))
                    return Fail("the level plot is not one that can be drawn", error, errorSize);
            }
            image = DrawLevelPlot(request->plot);
            break;
        default:
            return Fail("the picture request is not one this library knows", error, errorSize);
        }
        // DrawClusterMap returns a null image when its height limit is exceeded or the image
        // cannot be allocated.
        if (image.isNull())
            return Fail("the picture is too large to draw", error, errorSize);
        QByteArray failure;
        const QByteArray png = EncodePng(image, &failure);
        // The writer's own error text is used when it gives one, and a fixed message otherwise.
        if (png.isEmpty())
            return Fail(failure.isEmpty() ? "the picture cannot be encoded as PNG" : failure.constData(), error,
                        errorSize);
        // The sink is called once and only on success, after the PNG is complete.
        sink(context, png.constData(), static_cast<size_t>(png.size()));
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail("out of memory", error, errorSize);
    } catch (const std::exception& e) {
        return Fail(e.what(), error, errorSize);
    } catch (...) {
        return Fail("the picture could not be drawn", error, errorSize);
    }
}
