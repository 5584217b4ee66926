#pragma once
// The room the layers of a geo set take: element entries and point slots as allocated (capacity, so
// that room reserved and cut back later still counts). Tests of readers that must take room only for
// what a file holds compare it with what was read.

#include "geodata/geodata.h"

#include <gtest/gtest.h>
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

// Expects as many elements and points as layers (one element of one point each) and room for a few
// of each per layer at most.
inline void expectRoomForOnePointEach(const TGeoSet& geoSet, size_t layers)
{
    const LayerRoom room = layerRoom(geoSet);
    EXPECT_EQ(room.elementsUsed, layers);
    EXPECT_EQ(room.pointsUsed, layers);
    EXPECT_LE(room.elements, 4 * layers);
    EXPECT_LE(room.points, 16 * layers);
}
