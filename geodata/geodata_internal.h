#pragma once
// Helpers shared by the data-model sources; not for use outside geodata/.

#include "geodata/geodata.h"

namespace geodata_internal {

// The element's run of point slots, clamped to the point array; false when it has no geometry or a
// start outside the array.
bool elementRun(const TLayer& layer, int elemIndex, int& start, int& end);

// Marks the layer unsaved and due for drawing and the element modified, when marking.
void markGeometryChange(TLayer& layer, TElement& element);

} // namespace geodata_internal
