#pragma once
// Binary layer file (".bdf"): layers in a compact binary form that loads without parsing text, and the
// ".dbf" catalogue that names the binary file of each table.
//
// File (all numbers little-endian, Int32 signed):
//   String "V0000001", then one table block after the other, then Int32 0.
// String: Int32 count of UTF-16 code units, then the text in UTF-16LE without terminator; a NUL unit
//   ends the text early. At most datasourceBinary_maxStringUnits units.
// Table block: Int32 blockLength (bytes from the block's start to its end, this field included),
//   String tableName, Int32 graphicType, Int32 columnCount and that many Strings "name;type",
//   Int32 elementCount, Int32 textLength and the element text (textLength UTF-16 units: every
//   element's attribute string followed by CR LF), Int32 pointCount and that many 40-byte point
//   records (geoData_encodePnt).
//
// Reading checks every count of the file against the bytes left in the block before it allocates
// anything: a count that cannot fit (a damaged or cut file) ends the block with a trace line
// (category datasourceBinary_traceModule, level 0); what was read before stays in the layer. A block
// that runs past the end of the file is read as far as it goes.
// Writing refuses strings longer than the limit and replaces CR and LF inside attribute strings by a
// blank (with a trace warning), since the element text could not carry them.
#include <QString>

class QIODevice;
struct TGeoSet;

inline constexpr auto datasourceBinary_traceModule = "datasourceBinary";
// Longest String of a block header, in UTF-16 code units.
inline constexpr int datasourceBinary_maxStringUnits = 32001;
// The version tag at the start of every file.
inline constexpr char16_t datasourceBinary_versionTag[] = u"V0000001";

// layerIndex -1: one new layer per block, in file order (layer and table name = the block's name,
// dataFilename = fileName, read-only as the file). layerIndex 0 or more: every block whose table name
// equals the layer's tableName (A-Z folded) is added to that layer, read from the layer's own
// dataFilename (fileName is not used). Every layer read from a file of more than one block is marked
// read-only (isReadOnlyUserSet and isReadOnlyData), since saving writes one block per file. A missing
// or empty file loads nothing. A damaged file loads what stands before the damage and nothing after
// it: the user is told where ("Datei '<name>' beschädigt ab Byte <offset>; der Rest wird nicht
// gelesen."), and the account of the load says so, which refuses a save into the file. A negative
// block length and bytes after the end mark are damage too. Every layer loaded takes the account of
// the read (TLayer::fileAccount; also the requested layer of a file that is missing, empty or cannot
// be opened): the file's identity as read, whether the read reached the end mark, the tables of its
// blocks (and a table whose blocks a whole-file load gave several layers), and per table read the
// first byte of its block that the layer does not hold as the file does (a point of no element of the
// block or apart from its element's points, an unknown graphic type, element lines past the element
// count, a text cut by a NUL unit, bytes of the block after its points); a file that lacks the requested layer's table is named to the user ("Datei '<name>' enthält
// die Tabelle '<table>' nicht."). A save into the file asks that account.
void datasourceBinary_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Writes the layer as a file of one block. Empty fileName: the layer's dataFilename, which must exist.
// An existing file is replaced only on the account of the layer's load (formatFiles_refuseLayerSave,
// the whole file dropped): the file is the one the layer was read from, unchanged since (device, inode,
// size, modification time), read to its end mark and holding no table but the layer's, read whole, and
// the layer is not read-only; otherwise the file stays byte for byte and the user is told which file
// and why. A new file needs no account. The file is replaced as a whole (platform_replaceFile), with
// the account asked once more right before the rename: after a kill or a power cut it is the old file
// or the new one, whole; another reader meanwhile reads one of them whole; a colleague's write
// meanwhile is not overwritten (the save is refused as the file changed). On failure a message box
// says why and the result is false. Changes the layer in memory as datasourceBinary_writeBlock does.
bool datasourceBinary_saveLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Reads the block at the stream's position into the layer, after the elements and points it already
// holds (the new elements' points get their elemIndex shifted accordingly); the block's columns are
// taken only when the layer has none yet, and graphicType is set from the block (a value outside 0 to
// 7 is traced and leaves the layer's type as it is). The stream is left
// somewhere inside or at the end of the block: the caller goes on at the block's start + blockLength.
// Returns false when the block was damaged or could not be read (traced; a read failure other than
// damage shows "Error loading bdf data: " and the reason); what was read before stays. damagedAt
// receives the stream offset from which a damaged block was not read (-1 when it was not damaged).
// unreadAt receives the first offset of the block whose content the layer does not hold as the block
// does (a point linked to no element, an unknown graphic type, element lines past the count, ...), -1
// when the block was read whole.
bool datasourceBinary_readBlock(TGeoSet& geoSet, QIODevice& stream, int layerIndex, qint64* damagedAt = nullptr,
                                qint64* unreadAt = nullptr);

// Writes the layer as one block at the stream's position. Deleted elements are removed from the layer
// first unless it has a "lasteditstate" column (which then holds their state), and its free point
// slots are removed; both change the layer in memory. Throws EFileError when the stream cannot be
// written or a name is longer than datasourceBinary_maxStringUnits.
void datasourceBinary_writeBlock(TGeoSet& geoSet, QIODevice& stream, int layerIndex);

// One String at the stream's position. Reading: false (text empty) when the count is negative, above
// the limit or runs past the end of the stream. Writing throws EFileError as writeBlock does.
bool datasourceBinary_readString(QIODevice& stream, QString& text);
void datasourceBinary_writeString(QIODevice& stream, const QString& text);

// ---- catalogue -------------------------------------------------------------------------------------
// A ".dbf" catalogue is a text file of name=value lines: "datatable<n>" names a table and
// "datafile<n>" its binary layer file relative to the catalogue's folder (n from 1 to 999; keys A-Z
// folded, "\" read as "/").

// Loads the layer's table through the catalogue (empty fileName: the layer's dataFilename), then
// completes the standard columns Objectid (integer; a column "id" is renamed to it), Globalid
// (char(40)), lastedituser (char(50)) and lastedittimestamp (float), and gives every element that is
// not deleted and lacks them a new object id and a new GUID. Ids end at the largest integer
// (2147483647): elements beyond it get no id, and the user is told how many. layerIndex -1 or a missing catalogue
// loads nothing; a table that the catalogue lacks gets the columns only. The layer's dataFilename is
// the catalogue again afterwards.
void datasourceDbf_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// The binary file of the table: the catalogue's folder joined with "datafile<n>" of the first n whose
// "datatable<n>" equals tableName (A-Z folded); empty when none does or the catalogue cannot be read.
QString datasourceDbf_findDataFile(const QString& catalogueFileName, const QString& tableName);

// The largest positive "objectid" value among the layer's elements that are not deleted, plus 1 (1
// when there is none); 0 when the largest is 2147483647 and no id follows it.
int datasourceDbf_getNextObjectId(TGeoSet& geoSet, int layerIndex);
