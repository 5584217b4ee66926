#pragma once
// The shape that the targets of the file readers of the formats library share: the input is written
// as a file of the reader's kind, read whole into a fresh geo set (every table a new layer), and one
// of the new layers is then reloaded from its own data file through the load-by-extension reload, as
// a legend's data loading does. The data model's rules are checked after each load.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "fuzz/support/fuzzsupport.h"

struct TGeoSet;

namespace fuzzsupport {

// What one target does around the shared steps.
struct ReaderTarget {
    // File name in the private folder (its extension chooses the reload reader).
    QString fileName;
    // Reads the whole file into the set (layer index -1).
    std::function<void(TGeoSet& geoSet, const QString& file)> load;
    // Runs once more after the reload, for the passes that work on the loaded set (may be empty).
    std::function<void(TGeoSet& geoSet)> after;
    // Drops the reader's state kept between loads (may be empty).
    std::function<void()> forget;
};

// Inputs beyond this size only make the runs slower.
inline constexpr size_t kMaxReaderInput = 256 * 1024;

// Start-up of the formats library (database access and map view as the readers call them, the
// reader tables of the load-by-extension dispatcher) on top of initialize(); once per process.
void setUpReaders();

// The shared steps for one input; returns what LLVMFuzzerTestOneInput returns.
int runReader(const uint8_t* data, size_t size, const ReaderTarget& target);

} // namespace fuzzsupport
