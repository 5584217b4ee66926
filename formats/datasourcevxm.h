#pragma once
// VXM: the engine's own vector text format. One file holds table blocks (TABLE, TABPROPERTY, TYPE,
// COLUMNS or COLUMN/DOMAINLISTVALUE, then DATA lines each followed by its POINT/ARCPT/SUBGEOM lines),
// read and written in Windows-1252 with "." as the decimal separator. A file that starts with a UTF-8
// byte-order mark is UTF-8 text: it is read so, and a save into it keeps the mark and the encoding.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "formats/formatfiles.h"
#include "foundation/stringlist.h"

struct TGeoSet;
struct TLayer;
struct FormatFileAccount;
class GeoLayerBudget;

// Developer functions of the unit (save log and backups); off by default.
extern bool datasourceVxm_developerMode;

// ---- reader ---------------------------------------------------------------------------------------

// layerIndex -1: every table of fileName becomes a new layer, in file order. layerIndex 0 or more: the
// table of that layer's tableName is read from the layer's own dataFilename and added to the layer.
// The text ends at a NUL byte: the user is told where the file is damaged, and the account of the
// load refuses a save of the layers read from such a file; so it does for a file that cannot be read
// to its end (a read error after part of it: "Datei '<name>' kann nicht ganz gelesen werden (<reason>);
// ihre Ebenen sind schreibgeschützt."). The layers of a protected file are read-only (isReadOnlyData).
// Every layer loaded takes the account of the read of the file (TLayer::
// fileAccount, shared by the layers read from the same lines): the file's identity as read, whether
// the read reached its end, the first line before the first table that no load reads, and per table
// the first line its load did not read whole (datasourceVxm_firstUnreadLine) or that no load took it.
// A layer whose file is missing or cannot be opened gets an account that says so, so that no save
// writes over the file when it is back. A single-layer load reads the table's first block and the
// blocks of the same name right after it. A whole-file load gives a layer per block: the account
// records a table the file holds in more than one block, so that no save of one of its layers drops
// the others, and the user is told ("Datei '<name>' enthält Tabellen mehrfach: roads, signs; ihre
// Ebenen sind schreibgeschützt.").
void datasourceVxm_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// A whole-file load (layerIndex -1) that gives the account of its read, also when it made no layer
// (a missing file, one that cannot be opened, one without tables). For a file read for what it
// defines (the legend's data-structure update), whose layers are shown nowhere: a table it holds in
// several blocks is recorded in the account alone, the user is not told of read-only layers.
std::shared_ptr<FormatFileAccount> datasourceVxm_loadFile(TGeoSet& geoSet, const QString& fileName);

// For a conversion that saves its table into a file it wrote before (the layer holds the table anew):
// reads the layer's table from that file as a single-layer load does and gives the layer the account
// of that read, so that the save replaces only what this read took whole, and only while the file
// stays as read.
void datasourceVxm_takeTableAccount(TLayer& layer, const QString& fileName);

// Every table of fileName as new layers, in file order, while the budget lasts (tables beyond it are
// counted in it, and the caller reports it); without a budget every table of the file.
void datasourceVxm_loadTables(TGeoSet& geoSet, const QString& fileName, GeoLayerBudget* budget);

// The line cache keeps the lines of the last file read for single-layer reloads.
void datasourceVxm_resetLineCache();
void datasourceVxm_freeLineCache();
// The cached file name; empty when the cache holds no file.
QString datasourceVxm_cachedFileName();
// How many times a file has been read into the line cache by this process (for tests of the cache).
int datasourceVxm_fileReadCount();

// Whether a line may be a TABLE line, before its keyword is parsed: it begins with "TABLE" (any case)
// after the blanks a keyword line may begin with. Every TABLE line passes; the parse decides.
bool datasourceVxm_mayBeTableLine(QStringView line);

// One POINT or ARCPT line. False (x, y at the missing-coordinate marker, z 0) when x or y is not a
// number; z is 0 when missing.
bool datasourceVxm_parsePointLine(double& x, double& y, double& z, QStringView line, bool& isArc);

// The file's lines (through the local file cache). Throws EFileError when the file cannot be opened;
// a read error later keeps the text read before it, is traced and its reason goes to readError (empty
// when the file was read to its end). The text ends at a NUL byte; cutAt receives its offset (-1 when
// the file holds none). account (when given) records the bytes read, from whichever file they came
// (the cache's copy or the file itself).
void datasourceVxm_readFileLines(TStringList& lines, const QString& fileName, qint64* cutAt = nullptr,
                                 QString* readError = nullptr, FormatFileAccount* account = nullptr);

// The first of the lines first to end - 1 (a table's blocks) that a load does not read whole: a line
// of an unknown keyword, a TABLE line without a name, a point line that does not parse or stands where
// no element takes points, and a line with items the load does not take: more items than its keyword
// takes (text after the closing ";" among them), DATA values past the table's columns, a TABPROPERTY
// without a value or whose name was given before with another value, a TYPE that names no type or
// another one than before, a DOMAINLISTVALUE without a COLUMN line before it, a COLUMNS line after
// other columns or under other names. Blank and SUBGEOM lines count as read. -1 when the load reads
// every line whole.
qsizetype datasourceVxm_firstUnreadLine(const QStringList& lines, qsizetype first, qsizetype end);

// Tile variant of the reader: appends the first block of the layer's table in fileName (one tile's
// data file of a tiled layer) after the elements and points the layer holds. Each new element gets
// tileId and, as its first value, tileName (the layer's first column "tilename"); the file's header
// (TYPE, except DIM and LEGEND; COLUMNS or COLUMN/DOMAINLISTVALUE) is read only into a layer without
// columns, TABPROPERTY lines never. New points go to the free slots behind the last used one; the
// slots after the last point read are left free and pointCount is set behind it. The caller runs the
// post-load processing. Returns the index of the first new element (-1 for a bad layer index); throws
// on a file that cannot be opened or a COLUMN line without a type (what was read before stays).
int datasourceVxm_loadTileTable(TGeoSet& geoSet, int layerIndex, const QString& fileName, const QString& tileName,
                                int tileId);

// Names (without folder) of the files read in this run that hold more than one table.
QStringList datasourceVxm_multiTableFiles();

// ---- writer ---------------------------------------------------------------------------------------

// Writes the layer as one table block through writeLine; NaN clip values: no clipping. Deleted
// elements are left out, unless the layer has a "lasteditstate" column (which then holds their
// state). Returns the number of elements written. The layer's slProperties, when not empty, takes the new
// "lastsavetimestamp". Names (table, property, column, type, meta information, domain values) that
// hold what the line syntax would split are written in double quotes; a line break or NUL in them
// cannot be carried by a line and becomes one blank, with a warning in the trace (level 1).
int datasourceVxm_writeTable(TGeoSet& geoSet, int layerIndex, const std::function<void(const QString&)>& writeLine,
                             double clipXl, double clipYl, double clipXh, double clipYh);

// Writes the (visible) layers as a new file. An existing file is replaced only when a load of the set
// read every byte of it (the account of one of its layers is of that file: the file unchanged since,
// read to its end, every table and every line outside them read whole), or, for a file the user chose
// in a save dialog (target chosenInDialog: an export) that no load of the set read, once it is read
// whole right before the write (formatFiles_accountOfChosenFile); otherwise it stays as it is and the
// user is told which file and why ("Datei '<name>' wird nicht überschrieben: sie wurde nicht
// geladen.", "... sie konnte vor dem Speichern nicht gelesen werden (Input/output error).").
void datasourceVxm_saveGeoSet(TGeoSet& geoSet, const QString& fileName, bool onlyVisibleLayers, double clipXl,
                              double clipYl, double clipXh, double clipYh,
                              FormatFileTarget target = FormatFileTarget::ofLoad);

// Saves one layer: appended to the file, or as the file's only table when the file holds nothing but
// the table's blocks, or in place of the blocks a single-layer load reads (the table's first block and
// those of its name right after it), every other line of the file kept (appended when the file lacks
// the table). Empty fileName: the layer's dataFilename, which must exist. An existing file is written
// only on the account of the layer's load (formatFiles_refuseLayerSave): the file is the one the layer
// was read from, unchanged since, read to its end, and every line of the blocks the table replaces was
// read whole; the layer is not read-only. Otherwise the file is left as it is and the user told why
// ("Datei '<name>' wird nicht überschrieben: Zeile <n> der Tabelle '<table>' kann nicht gelesen
// werden."). A new file needs no account, and its account becomes the layer's when the layer has none.
// Returns true when the file was written.
bool datasourceVxm_saveLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName, bool doAppend);

// Saves every layer of the set into one file, in one write (a plan title's template): a new file gets
// the tables one after the other with a blank line between two; in an existing file each layer's table
// replaces the blocks a single-layer load reads and every other line is kept (those before the first
// TABLE line among them), on the account of the layers' load as for datasourceVxm_saveLayer. A file the
// user chose in a save dialog (target chosenInDialog) that no layer's load read is replaced by the
// tables alone, as a new file, once it is read whole right before the write
// (formatFiles_accountOfChosenFile). The layers then share the account of the file written. True when
// the file was written. A refused save is told to the user (refused set); a failed one (the old file
// kept) gives its reason in error.
bool datasourceVxm_saveLayers(TGeoSet& geoSet, const QString& fileName, QString* error = nullptr,
                              bool* refused = nullptr, FormatFileTarget target = FormatFileTarget::ofLoad);

// Copies the file to the first free name of name.bak, name.bak1, name.bak2, ...; empty when the file
// does not exist or the copy failed.
QString datasourceVxm_makeBackup(const QString& fileName);

// Appends one line to the developer save log (in the per-run temporary folder); errors are ignored.
void datasourceVxm_appendSaveLog(const QString& text);
QString datasourceVxm_saveLogFileName();
