#pragma once
// The legend module: loading data files by their extension, the legend property list of a geo set,
// the data loading of a range of layers, the data-structure update file, and legend files (".leg").
//
// Data files are read by the readers of the reader table (geolegendreaders.h), chosen by the file
// name's extension (A-Z folded) and, for some extensions, by a test of the file's content. Every
// reader has the shape (geo set, layer index, file name): layer index -1 appends every table of the
// file as new layers; an index reloads that layer from its own dataFilename.
//
// Trace category "geoLegend".

#include <QString>
#include <memory>
#include <vector>

#include "foundation/stringlist.h"

struct TGeoSet;
struct FormatFileAccount;

inline constexpr auto geoLegend_traceModule = "geoLegend";

// Set after a NEPLAN file was read by either dispatch routine; the NEPLAN post-pass then runs in
// geoLegend_runPostLoadPasses, which clears it. loadAllLayerData clears it at its start.
extern bool geoLegend_neplanPending;

// Module state at start: no NEPLAN post-pass pending, the reader table holding the readers of this
// library, the program folder the real one.
void geoLegend_initialize();

// ---- loading by extension ---------------------------------------------------------------------------
//
// The loading entries (geoLegend_loadDataFile, geoLegend_loadLayerData, loadAllLayerData and
// geoLegendLoadLegFile) do not start inside one another from window events: readers let pending
// events run while they load, and an event that asks for a load then is refused with a message
// ("Es wird bereits geladen: '<file>' wird nicht geladen."), leaving the running load and the data it works on alone.

// True while a loading entry of this module runs.
bool geoLegend_isLoading();

// Loads every table of a file as new layers appended to the geo set, with the reader that the
// extension names; then finishes each new layer (file stamp, CAD columns and default label columns,
// picture links, labels and extents of all elements, elements whose "lasteditstate" is "4" marked
// deleted). INTERLIS transfers also get their model's legend applied when one exists in the
// program's "interlis" folder. An extension that no reader names shows text 3002 ("Unbekanntes
// Dateiformat ..."). A reader that fails is caught: the failure is reported to the user and the
// layers it added are kept and finished.
void geoLegend_loadDataFile(TGeoSet& geoSet, const QString& fileName);

// Empties the layer and reads it again from its dataFilename with the reader that its extension
// names; "#dummy:..." layers stay empty. A layer whose name no reader takes stays empty with
// isInvalidData set. A layer that was read-only for data before stays read-only for data and for the
// user. doTransform: also apply the geo set's legend transformation to the layer (when the set is
// shown transformed and the layer takes part). A reader failure is caught and reported.
void geoLegend_loadLayerData(TGeoSet& geoSet, int layerIndex, bool doTransform);

// The NEPLAN post-pass when one is pending (see geoLegend_setNeplanPostPass), then the reader caches
// are dropped.
void geoLegend_runPostLoadPasses(TGeoSet& geoSet);
// Drops the line caches of the readers (the VXM line cache and those added with
// geoLegend_addReaderCacheFree).
void geoLegend_freeReaderCaches();

// dataFileDate := the last-write time of the layer's data file, dataFileLoadTimeStamp := now, for
// layers read from files (not for databases, connection files and rasters).
void geoLegend_stampLayerFile(TGeoSet& geoSet, int layerIndex);
// The file's last-write time as yyyymmdd.hhnnsszzz; 0 for an empty name or on any error.
long double geoLegend_getFileDate(const QString& fileName);
// Rewrites the "picturelink" values of the layer's elements that are not deleted: a picture that is
// found from the data file's folder is written relative to that folder; values holding "$"
// (variables) stay as they are.
void geoLegend_resolvePictureLinks(TGeoSet& geoSet, int layerIndex);
// Places the layers firstLayer..lastLayer, just read from fileName, by the CAD world file beside it
// (".wld" or ".inf"): each is processed after its load, then transformed (with its stored label
// positions) when the file gives a transformation.
void geoLegend_applyCadWorldFile(TGeoSet& geoSet, int firstLayer, int lastLayer, const QString& fileName);

// The folder whose "interlis" subfolder holds the model legends of INTERLIS transfers; empty = the
// folder of the running program.
void geoLegend_setProgramFolder(const QString& folder);
QString geoLegend_programFolder();
// The model legend "<program folder>/interlis/<model>.leg" (letter case of existing names as the
// file system spells it); empty when the model name is not a plain file name (empty, holding a path
// separator, ":" or "..", or starting with ".") or when the file does not exist.
QString geoLegend_modelLegendFile(const QString& modelName);

// ---- legend properties ------------------------------------------------------------------------------

void geoLegend_clearLegendProperties(TGeoSet& geoSet);
// '' when absent.
void geoLegend_getLegendProperty(const TGeoSet& geoSet, const QString& name, QString& value);
QString geoLegend_getLegendProperty(const TGeoSet& geoSet, const QString& name);
// Stores name=value (names A-Z folded; an empty value removes the entry) and sets isLegendChanged
// when the stored value changes. "transformation_scale" is always stored as "1.0".
void geoLegend_setLegendProperty(TGeoSet& geoSet, const QString& name, const QString& value);
// Fills the CAD layer name lists from texts of names separated by "#" or ";" (XML character
// references decoded); a text of exactly "-" means none. Hidden names also switch off the display of
// the layer of that name and count as disabled.
void geoLegend_setCadLayerNameLists(TGeoSet& geoSet, const QString& disabledNames, const QString& hiddenNames,
                                    const QString& inactiveNames);

// ---- data loading of layers -------------------------------------------------------------------------

// geoLegend_loadLayerData (without transformation) for the layers firstIndex to lastIndex, with a
// timing trace line (level 5) per layer that has a data file; a layer that fails does not stop the
// others. Then geoLegend_runPostLoadPasses.
void loadAllLayerData(TGeoSet& geoSet, int firstIndex, int lastIndex);

// Adds the columns that the tables of an update file (VXM text; only the table and column
// definitions are read) name and the layers of the same name lack, and saves each changed layer into
// its data file (".vxm", ".bdf", or a type added with geoLegend_addLayerFileSaver). Nothing is applied
// unless the update file was read to its end and every definition in it was read
// (formatFiles_accountUnreadDefinitions: "Datenstruktur aus '<update file>' nicht übernommen: Zeile 2
// der Tabelle 'roads' kann nicht gelesen werden; die Datei bleibt erhalten."); the file is read, never
// written back, so a line before its first table that belongs in no table (a comment) is passed over,
// and a table given in several blocks (columns added in steps) gets the columns of every block. A
// table names every layer of its table name (those of its layer name when none has it; query layers
// aside), in whatever file each lies. A table with no layer of its name is passed over. A legend read
// only in part (TGeoSet::legendUnreadPart) gets nothing: the lines not read may name layers of any
// table, in other files, so no layer is written and every table of the update file is named with that
// reason ("Datenstruktur aus '<update file>' nicht übernommen für: haltung (Zeile 2 der Legende
// '<legend>' kann nicht gelesen werden); die Datei bleibt erhalten."). The table is
// written with its rows as its file holds them (read anew from the file, the legend's changes after the
// load, such as resolved picture links or points from coordinate columns, not taken), the new columns
// added; only on the account of the legend's load of the file (formatFiles_refuseLayerSave: the file
// unchanged since, read whole), the user told otherwise. A layer that lacks columns and cannot get
// them gets none and is not saved: it has no data file, its data file is not there (a share that is
// offline), its type has no saver, the account of its load refuses the save (the user told why, as
// formatFiles_layerSaveRefusal decides first), the layer is read-only (isReadOnlyData), or the save
// fails. True when every layer that lacked columns got them saved; else the user is told
// which did not and why: "Datenstruktur aus '<update file>' nicht übernommen für: roads (Datei
// '/net/roads.vxm' nicht gefunden), parks (Format '.geojson' wird nicht gespeichert), plots (keine
// Datendatei), signs (schreibgeschützt), pipes (nicht gespeichert); die Datei bleibt erhalten.", and
// the caller keeps the update file. Layers of one table in several files are named with their file
// ("pipes in '/net/b.vxm' (nicht gespeichert)"). Each data file is replaced as a whole by its saver
// (platform_replaceFile): after a kill or a power cut it is the old file or the new one, whole, and
// another reader meanwhile reads one of them whole; the update file is deleted only after every save
// succeeded, so a kill before leaves it, and the next load applies what is still missing.
// updateRead (when given) receives the account of the read of the update file: the caller deletes the
// file only while it holds the bytes that read (formatFiles_removeAccounted).
bool geoLegend_updateDataStructure(TGeoSet& geoSet, const QString& updateFileName,
                                   std::shared_ptr<FormatFileAccount>* updateRead = nullptr);
// The layers an update file's table names: every layer of its table name (a query layer takes its
// columns from its table's layer), or else the layers of that layer name.
std::vector<int> geoLegend_updateLayersOf(const TGeoSet& geoSet, const QString& table);
// The update file that belongs to a legend: its name with the extension replaced by
// "_updatedatastructure.upd".
QString geoLegend_updateFileName(const QString& legendFileName);

// ---- legend files -----------------------------------------------------------------------------------

// The logical line that starts at lineIndex: the trimmed physical line, and while the text is not
// empty and ends with "," the next trimmed physical line appended directly. lineIndex is left on the
// last physical line used. An index at or past the end gives ''.
void geoLegend_readLogicalLine(const TStringList& lines, int& lineIndex, QString& line);
// Splits a keyword line in the legend style of strings_parseKeywordLine: the keyword (up to the first
// blank or "="), then the key=value items separated by "," or ";" outside double quotes (every quote
// only switches quoting and is dropped).
void geoLegend_parseLegendLine(QStringView line, QString& keyword, TStringList& items);
// The value of a key in an items list (A-Z folded); '' when absent. The list may be sorted or not.
QString geoLegend_getItemValue(const TStringList& items, const QString& key);
bool geoLegend_hasItemKey(const TStringList& items, const QString& key);

// Reads a legend file into the geo set. createLayers: every layer line appends a layer (with
// clearFirst the geo set is emptied first and the file becomes its active legend; with loadData the
// layers' data is loaded afterwards and the data-structure update file beside the legend is applied,
// and deleted when every save succeeded). Without createLayers: every layer line is applied to the
// existing layer of its table name.
void geoLegendLoadLegFile(TGeoSet& geoSet, const QString& fileName, bool createLayers, bool loadData, bool clearFirst);
// Applies the legend's presentation to the existing layers.
void geoLegend_applyLegendFile(TGeoSet& geoSet, const QString& fileName);
// Puts the layers from startIndex on into the order in which the legend lists their tables and
// removes those from startIndex on that it does not list. A missing file changes nothing.
void geoLegendSortLegByLegFile(TGeoSet& geoSet, int startIndex, const QString& fileName);

// The data file of a layer line, looked for from the legend's folder and every folder above it (never
// from the working folder): the name as found, else a variant that exists (".vxm" -> ".vxmc",
// "<folder>/<table>.vxmc", ".bdf"; ".vxmc" -> ".bdf"; ".vxmc"/".bdf" -> ".vxm"; ".dxf" <-> ".dxfg";
// ".gdb" folders), else the name as resolved: a relative name joined to the legend's folder.
QString geoLegend_resolveDataFile(const QString& dataFile, const QString& baseFolder, const QString& tableName);
