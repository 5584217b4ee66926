#pragma once
// The room the layers of a geo set take: element entries and point slots as allocated (capacity, so
// that room reserved and cut back later still counts). Tests of readers that must take room only for
// what a file holds compare it with what was read.

#include "geodata/geodata.h"

#include <cstddef>

struct LayerRoom {
    size_t elements = 0;  // element entries allocated
    size_t points = 0;    // point slots allocated
    size_t elementsUsed = 0;
    size_t pointsUsed = 0;  // slots of the elements' point runs
};

inline LayerRoom layerRoom(const TGeoSet& geoSet, size_t firstLayer = 0)
{
    LayerRoom room;
    for (size_t l = firstLayer; l < geoSet.aLayers.size(); ++l) {
        const TLayer& layer = geoSet.aLayers[l];
        room.elements += layer.aElements.capacity();
        room.points += layer.aPoints.capacity();
        room.elementsUsed += size_t(layer.elementCount);
        for (int e = 0; e < layer.elementCount; ++e) {
            const TElement& el = layer.aElements[size_t(e)];
            if (el.startPointIndex >= 0 && el.endPointIndex >= el.startPointIndex)
                room.pointsUsed += size_t(el.endPointIndex - el.startPointIndex + 1);
        }
    }
    return room;
}
