#pragma once
// The geodatabase runtime check: the drivers the layer needs are registered once per run and
// checked. The state of a run is "not tried", "bound" or "failed"; a failed binding is not
// repeated until the state is reset by the start-up initialisation.

#include "platform/gdb/gdbtypes.h"

#include <QString>
#include <functional>

namespace gdb {

// Binds the runtime when that has not been tried yet in this run. True when it is bound (now or
// earlier). Only the call that makes the attempt reports a failure message through status; later
// calls after a failure return false with status Failed and an empty message.
bool runtime_bind(Status* status = nullptr);
bool runtime_isBound();
bool runtime_wasTried();

// The version of the library behind the layer as major.minor (3.6 for "3.6.2"); 0 when the
// runtime cannot be used. The text is the full version ("3.6.2").
double runtime_version();
QString runtime_versionText();

// True when the named driver is registered ("OpenFileGDB", "ESRI Shapefile", "PGeo", "DGN", "CAD").
bool runtime_hasDriver(const QString& driverName);

// Start-up state: not tried, not bound. Called by the start-up initialisation.
void runtime_initialize();

// For tests: replaces the driver lookup (nullptr restores the real one).
void runtime_setDriverProbe(std::function<bool(const QString&)> probe);

} // namespace gdb
