#pragma once
// DGS network export (".dgs"): a semicolon-separated text export of electrical network models, read by
// converting it into a VXM file beside it (same name, extension ".vxm") and loading that file.
//
//   * comment
//   $$<table>;<column>(<type>);<column>;...     table header; "gpscoords:<n>:<axis>" columns carry
//                                               point n (axis 0 = y, axis 1 = x)
//   <value>;<value>;...                         one object of the table above
//
// The conversion turns every table into a VXM attribute table, then places objects (GPS positions,
// graphic objects "intgrf" with their drawn connection lines "intgrfcon", cubicles "stacubic" between
// their terminal and the connected object), adds reference columns ("fold_id_<table>",
// "obj_id_<table>") and node columns ("node1", "node2", ...), reports broken references in the log
// window and writes the VXM file with every table of the export. A load makes as many layers as the
// layer budget of a load allows (geodata/layerbudget.h): each load of the export leaves further tables
// out and tells the user how many objects it left out. The file carries the table property
// "sourcedgs" (the export's name); an existing VXM file without it is never overwritten. The VXM file
// is written atomically, so a failed conversion leaves the previous state. Loads convert only when the
// VXM file is missing or older than the export; the loaded layers name the export as their data file.

#include <QString>

#include "foundation/stringlist.h"

struct TGeoSet;
class GeoLayerBudget;

inline constexpr auto datasourceDgs_traceModule = "datasourceDgs";
// Table property that marks a VXM file as converted from a DGS export.
inline constexpr auto datasourceDgs_markerProperty = "sourcedgs";

// layerIndex -1: every table as new layers; 0 or more: that layer's table, from the VXM file of the
// layer's export.
void datasourceDgs_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Converts an export into a VXM file; messages go to the log window. False (nothing written) when the
// export cannot be read whole (an open that fails, a read error at any byte: "Datei "<export>" kann
// nicht ganz gelesen werden (<reason>); sie wird nicht konvertiert und nicht geladen."), the target
// exists without the conversion marker, or writing fails.
bool datasourceDgs_convertToVxm(const QString& dgsFileName, const QString& vxmFileName);

// The first pass: the VXM text of the export's lines, one attribute table per DGS table header. With a
// budget, headers beyond it are left out with their data lines (each counted as an object left out).
TStringList datasourceDgs_firstPass(const TStringList& dgsLines, GeoLayerBudget* budget = nullptr);
