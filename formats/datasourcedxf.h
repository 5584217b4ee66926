#pragma once
// DXF reader: an AutoCAD DXF drawing (text form, group-code/value line pairs) becomes one CAD layer of a
// geo set (graphicType 6, the 19 CAD columns). Every supported entity of the ENTITIES section is one
// element; every INSERT is expanded into the elements of its block. The BLOCKS section is read first
// into the reader's own block symbols (datasourcedxfblocks.h); the entity walk is in
// datasourcedxfscanner.h, the colour, line type and text helpers in datasourcedxftext.h, the file
// cache in datasourcedxffile.h and the writing of elements in datasourcedxfelements.h. This header
// holds the load sequence and includes the parts that callers use.
//
// The bytes of the last file read are kept, with its block symbols, so that reloading single layers of
// the same unchanged file does not parse it again. Trace category "DatasourceDxf".

#include <QString>

#include "formats/datasourcedxfblocks.h"
#include "formats/datasourcedxffile.h"
#include "formats/datasourcedxftext.h"
#include "geodata/geodata.h"

// ---- reader ------------------------------------------------------------------------------------------

// Loads a DXF file. layerIndex -1: a new CAD layer named after the file (without folder). layerIndex >= 0:
// that layer is filled from its own dataFilename (fileName is then ignored); the elements it holds stay
// and the new ones are appended. When the layer's tableName does not contain ".dxf", only the entities
// on the DXF layer of that name (A-Z folded) become elements; inserts are expanded whatever their layer.
// A file that does not exist adds no layer (index -1) and leaves the layer as it is (index >= 0).
// A NUL byte ends the drawing's text: the user is told where the file is damaged. An entity with a
// coordinate beyond the range of numbers (1e400) is left out, not drawn to the origin, and the load's
// trace line counts those left out.
void datasourceDxf_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);
// Forgets the cached file, so that the next load reads it again.
void datasourceDxf_clearFileCache();
// Makes a layer a CAD layer of fileName: the 19 CAD columns, the label and CAD column settings, read-only.
void datasourceDxf_initCadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);
// 1 + the largest integer value of the "groupid" columns of every layer (deleted elements included).
int datasourceDxf_getNextGroupId(const TGeoSet& geoSet);
// Folder of "dxfsettings.set" (the line type to line style map). Empty (the default): the program folder.
void datasourceDxf_setSettingsFolder(const QString& folder);
