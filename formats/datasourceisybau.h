#pragma once
// ISYBAU exchange file reader: the sewer master data of a fixed-column ".k" file (80-column records,
// the first four characters name the record type) become three new layers of a geo set:
//  - "Schachtstammdaten" (points): manholes, records KS 1, KS 2, KS 3;
//  - "Haltungsstammdaten" (lines): pipes, records KH 1, KH 2, KH 3, drawn from the position of their
//    start manhole to that of their end manhole;
//  - "Teileinzugsgebiet" (attributes only): sub-catchments, record KT 1.
// Every field of a record goes to the column named after it; coded fields give their columns the
// codes and German descriptions as domain values. Values are stored as read (trimmed), never replaced
// by their descriptions.
//
// Columns that more than one field fills: "Schachtbezeichnung" (the key of each manhole record) and
// "Bemerkungen" (KS 1 and KS 2). An empty field never overwrites a value an earlier record of the same
// manhole gave. The two shaft dimensions of KS 2 have a column each: positions 29-33 hold the shaft's
// length ("SchachtLaenge"), positions 34-38 its width ("Schachtbreite"), in the same order as the
// cover's and the base's length and width of that record.
//
// Coordinates take "." or "," as decimal separator, whatever the process setting.
//
// The layers are read-only, carry no data file name and belong to no group. Only ".k" files are
// read; ".h" empties the reader's tables, ".lk" and ".s" (the other files of an exchange) load nothing.

#include <QString>

struct TGeoSet;

inline constexpr auto datasourceIsybau_traceModule = "datasourceIsybau";

// The layer source routine. layerIndex is not used: a ".k" file is always loaded as three new layers
// (so a reload request with a ".k" name adds three layers, without a name it does nothing). A file
// that cannot be read leaves the three layers empty; a failure ends the load with a trace line and
// keeps what was read.
void datasourceIsybau_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Adds the three layers and reads the ".k" file into them.
void datasourceIsybau_readKFile(TGeoSet& geoSet, const QString& fileName);

// Empties the field definitions and the manhole table of the last ".k" load.
void datasourceIsybau_clear();

// The number of manholes with a position that the last ".k" load found (0 after a clear).
int datasourceIsybau_manholeCount();
