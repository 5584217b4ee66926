// Consistency check of a layer's draw order.

#include <algorithm>
#include <vector>

#include "foundation/debugmessages.h"
#include "geodata/geodata.h"

namespace {

// Set for the duration of a check, so that a nested call, such as one reached through
// geoData_buildDrawOrder, returns at once.
bool g_isChecking = false;

const QString kModule = QStringLiteral("geoGraphics");

} // namespace

void debugCheckaElementDrawOrderIndexies(TGeoSet& geoSet, int layerIndex)
{
    if (g_isChecking) return;
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || layer->aElementDrawOrderIndexies.empty()) return;
    g_isChecking = true;

    debugMessage_write(kModule, 4,
                       QStringLiteral("  debugCheckaElementDrawOrderIndexies layerIndex=%1 table=%2 elemCount=%3:")
                           .arg(QString::number(layerIndex), layer->tableName,
                                QString::number(layer->elementCount)));

    // -1 deleted, 0 not listed, 1 listed.
    const int count = std::clamp(layer->elementCount, 0, int(layer->aElements.size()));
    // The count is clamped to the size of aElements, so every index used below stays inside both
    // mark and aElements.
    std::vector<signed char> mark(size_t(count), 0);
    // Deleted elements start at -1, so they are never reported as missing when they are not
    // listed.
    for (int j = 0; j < count; ++j) mark[size_t(j)] = layer->aElements[size_t(j)].isDeleted ? -1 : 0;

    bool fault = false;
    for (int idx : layer->aElementDrawOrderIndexies) {
        if (idx < 0 || idx >= count) {
            debugMessage_write(kModule, 4,
                               QStringLiteral("    debugCheckaElementDrawOrderIndexies out of range: elemIndex=%1").arg(idx));
            fault = true;
        } else {
            // An index listed twice only sets its mark again and is not reported.
            mark[size_t(idx)] = 1;
        }
    }
    // An element without geometry need not be listed: the order is built from the elements that have
    // geometry, and elements added afterwards are appended to it.
    std::vector<int> missing;
    for (int j = 0; j < count; ++j) {
        // Only elements with a non-negative startPointIndex must be listed.
        if (mark[size_t(j)] == 0 && layer->aElements[size_t(j)].startPointIndex >= 0) {
            debugMessage_write(kModule, 4,
                               QStringLiteral("    debugCheckaElementDrawOrderIndexies elem not handled: elemIndex=%1").arg(j));
            missing.push_back(j);
            fault = true;
        }
    }

    if (fault) {
        // When the layer has a "caddraworder" column, the whole order is rebuilt from it rather
        // than patched.
        const int orderCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("caddraworder"));
        if (orderCol >= 0) {
            geoData_buildDrawOrder(geoSet, layerIndex, orderCol);
        } else {
            std::vector<int>& order = layer->aElementDrawOrderIndexies;
            // Without that column, out-of-range entries are dropped and the missing elements are
            // appended in index order. Duplicate entries and entries for deleted elements are
            // kept.
            order.erase(std::remove_if(order.begin(), order.end(), [count](int i) { return i < 0 || i >= count; }),
                        order.end());
            order.insert(order.end(), missing.begin(), missing.end());
        }
    }
    // Cleared on the single exit path that follows setting the flag, so later checks run again.
    g_isChecking = false;
}
