#pragma once
// The INTERLIS 2 transfer reader: recognises a transfer file (.xtf / .xml), finds its import
// configuration, cuts the file line by line into small part files (one per basket tag and object
// class, each a well-formed transfer of its own) in the per-run temporary folder, parses the parts
// one by one into a definition tree and maps the objects into a geo set: one layer per object class
// (table name "Topic.Class"), one element per object, one column per attribute or sub-element, and
// the coordinates of COORD, ARC and P elements as the element's points.
//
// Part files are named by a running number (never after tags of the input), created exclusively in
// the per-run temporary folder and deleted as soon as they have been read. They are UTF-8 whatever
// the encoding of the transfer, and hold only the XML declaration and the TRANSFER start tag of the
// transfer's header.
//
// Typical use (the inspection import):
//     TInterlis2LoadStatus st = datasourceInterlis2_loadLayer(geoSet, -1, fileName);
//     int inspections = geoData_getLayerIndex(geoSet, "KEK.Untersuchung", true);

#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

#include "foundation/stringlist.h"
#include "geodata/geodata.h"
#include "xml/deftree.h"

struct FileProbe;

// Where the lines of a part file come from in the transfer: a message about a line of a part file
// names the line of the transfer the user knows. Kept as the points where the relation changes, so
// that a transfer with one tag per line needs a few entries per part.
class TInterlisLineMap {
public:
    // The line partLine (1-based, increasing from call to call) of the part file is, or begins on,
    // line transferLine of the transfer.
    void add(int partLine, qint64 transferLine);
    // The transfer's line of a line of the part file; 0 when it is not known.
    qint64 transferLine(int partLine) const;
    size_t entries() const { return m_origins.size(); }

private:
    struct Origin {
        int partLine;
        qint64 transferLine;
        bool sameLine;  // the following part lines are on the same transfer line (one line cut up)
    };
    std::vector<Origin> m_origins;
};

// One part file of the last split.
struct TInterlisFilePart {
    QString basket;           // tag of the basket element (e.g. "Model.Topic")
    QString table;            // tag of the objects of this part ("Model.Topic.Class")
    QString filename;         // full name of the first file of the part
    int filePartCounter = 0;  // continuation files written after the first
    int lineCounter = 0;      // object lines written into the current file of the part
    // Per file of the part (0 the first, k continuation k): where its lines come from.
    std::vector<TInterlisLineMap> lineMaps;
};

// The parts of the last split (replaced by each split).
extern std::vector<TInterlisFilePart> datasourceInterlis2_fileParts;

// Lines a part file takes before the part continues, at the next object start, in a new file.
// 500000 at start; tests may lower it.
extern int datasourceInterlis2_partLineLimit;

// How a load went. Partial: an error was reported (and shown) but what could be read was read;
// failed: nothing could be read.
enum TInterlis2LoadStatus { ilsOk = 0, ilsPartial = 1, ilsFailed = 2 };

// ---- recognising and configuring ----------------------------------------------------------------

// True for a ".xml" or ".xtf" file whose first 20 lines hold "<TRANSFER" and "<HEADERSECTION" (upper
// case compared). Only the first 64 KiB are looked at. Never raises.
bool datasourceInterlis2_isInterlis2File(const QString& fileName);
// The same on the probe of the file's first bytes, which holds them all.
bool datasourceInterlis2_isInterlis2Probe(const FileProbe& probe);
// The NAME of the first <MODEL element in the first 20 lines of a ".xml"/".xtf" file; empty when
// there is none or on any error.
QString datasourceInterlis2_getModelName(const QString& fileName);
// The Name attribute of TRANSFER/HEADERSECTION/MODELS/MODEL below root (names folded); empty when a
// level is missing.
QString datasourceInterlis2_getModelNameFromTree(const TDefTreeNode* root);
// All models of the <MODELS> block in the first 50 lines: modelName is the last, modelNames all of
// them joined by ";". An error is shown to the user as "Error: " + its message.
void datasourceInterlis2_getModelNames(QString& modelName, QString& modelNames, const QString& fileName);
// The import configuration of a transfer: "<transfer>.importcfg", else "<model>.importcfg" in the
// program folder, else in its "interlis" sub-folder; empty when none exists. A model name that is not
// an INTERLIS name (letters, digits, "_", starting with a letter) is not used to build paths.
QString datasourceInterlis2_findImportConfig(const QString& modelName, const QString& fileName);
// The folder that stands for the program folder in the configuration search; empty = the real one.
void datasourceInterlis2_setProgramFolder(const QString& folder);

// ---- splitting ------------------------------------------------------------------------------------

// Copies source to target replacing every occurrence of find by replace, reading chunkSize bytes at
// a time (a find across two chunks is replaced as well). The target is created exclusively; raises
// EFileError when a file cannot be opened or written.
void datasourceInterlis2_breakLines(const QString& source, const QString& target, const QByteArray& find,
                                    int chunkSize, const QByteArray& replace);
// Cuts a transfer into part files in folder (the per-run temporary folder; empty = temporary names)
// and returns the names of all files written, continuations included, in creation order.
// tableFilter: empty for all classes, else a class tag or "Topic.Class". splitLarge: continue a part
// in a new file after datasourceInterlis2_partLineLimit lines. Errors are shown to the user.
// The encoding of the transfer is decided once from its start (UTF-16, else a UTF-8 byte-order mark or
// declaration, or none, mean UTF-8, anything else Windows-1252); in a UTF-8 transfer a byte that is
// not UTF-8 is read as Windows-1252 on its own and its line is reported. Every "><" (also with blanks
// between) starts a new line, so the layout of the file does not matter. Every child element of a
// basket is an object, whether it has a TID or not (association objects often have none), and goes
// with all its lines to the part of its basket and class. After an object left open (its end tag
// missing where its basket ends or the next object with a TID begins) its part goes on in a new file
// at its next object, whatever splitLarge says, so that no end tag too many further on closes it. At
// most 999 parts are made; objects of further classes are not written, and that is reported. Objects
// outside any basket are not written either; the message "Interlis-Datei '<file>': <n> Objekte stehen
// ausserhalb eines Behälters und wurden nicht gelesen (das erste in Zeile <line>: "<its start>")."
// (for one object: "1 Objekt steht ... und wurde nicht gelesen (Zeile <line>: ...).") is shown. Leaves
// the parts in datasourceInterlis2_fileParts.
TStringList datasourceInterlis2_splitItf(const QString& fileName, const QString& folder, const QString& tableFilter,
                                         bool splitLarge);
// What one split made: the names of all files written, continuations included, in creation order;
// one record per part; whether an error was reported to the user; for a whole transfer (no filter)
// that yields no object, why (a message for the user, not yet shown; empty otherwise); the first
// model named in the transfer's header (empty when none); and, for a transfer that ends before the
// end tag of its TRANSFER element (cut short), its last line (0 otherwise; not reported yet).
struct TInterlis2Split {
    TStringList files;
    std::vector<TInterlisFilePart> parts;
    bool hadErrors = false;
    QString noObjects;
    QString modelName;
    qint64 endsEarlyAtLine = 0;
    // Why the transfer could not be read to its end (a read error, with the file and the byte); the
    // parts then hold only what came before it and are not to be read.
    QString readError;
};
// datasourceInterlis2_splitItf with everything it found handed back; datasourceInterlis2_fileParts is
// left as it was.
TInterlis2Split datasourceInterlis2_split(const QString& fileName, const QString& folder, const QString& tableFilter,
                                          bool splitLarge);
// The name of continuation file k of a part's first file ("x.xtf" -> "x_k.xtf").
QString datasourceInterlis2_continuationName(const QString& firstFile, int k);

// ---- reading --------------------------------------------------------------------------------------

// Reads a transfer into the geo set. layerIndex -1: every class becomes a new layer (a class met in
// several parts fills one layer; every file of a part, continuations too, goes to the layers of its
// objects' classes); a layer index reloads that layer from its dataFilename, adding its objects.
// ignored keeps the common shape of the layer readers. Each part file is deleted once read;
// geoData_isLoading is set while the file is read. A transfer that yields no object at all (an empty
// file, a header without data section, a document that is no INTERLIS 2.3 transfer, ...) fails with a
// message that says what was found. An object that is not well-formed is left out, named in the
// trace (and, by datasourceInterlis2_load, in its list of objects not read), and the objects after it
// are read. A transfer that ends before the end tag of its TRANSFER
// element is incomplete: the message "Interlis-Datei '<file>' endet in Zeile <n> vor </TRANSFER> und
// ist unvollständig." (n its last line) is shown, and what was read gives a partial load; so do
// objects that the split could not place (see datasourceInterlis2_splitItf).
TInterlis2LoadStatus datasourceInterlis2_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                                   int ignored = 0);
// An object of the transfer that the load left out because it is not well-formed (also the object a
// transfer cut short ends in), as far as it is known: its class, its TID, the line of the transfer
// it begins on, and what could be read of its lines, named as the columns of its layer would be (the
// text of an element by the element's name, an attribute of a child by the child's name and the
// attribute's, "UntersuchungRefREF"; the object's own attributes by their names).
struct TInterlis2ObjectNotRead {
    QString table;      // the table name its layer would have ("Topic.Class")
    QString tid;        // '' when it has none or none could be read
    qint64 line = 0;    // of the transfer; 0 when not known
    QList<QPair<QString, QString>> values;
    // The value of a column (names compared A-Z folded; of a name given twice the last, as in a
    // layer); '' when none could be read.
    QString value(QStringView column) const;
};

// The same, telling also where an incomplete transfer ends and which objects were left out.
struct TInterlis2Load {
    TInterlis2LoadStatus status = ilsFailed;
    // The transfer ends before the end tag of its TRANSFER element: its last line, up to which it was
    // read; 0 when it ends with that tag (or yields no object, which the load explains otherwise).
    qint64 endsEarlyAtLine = 0;
    // The objects left out because they are not well-formed, in the order the load met them (by part
    // file, then by line). Objects the split could not place (outside any basket, beyond the last
    // part) and classes beyond the layer budget are told in their own messages and not listed here.
    std::vector<TInterlis2ObjectNotRead> objectsNotRead;
    // Why the transfer could not be read to its end (a read error, which the load told the user); then
    // nothing of it was read. Empty otherwise.
    QString readError;
};
TInterlis2Load datasourceInterlis2_load(TGeoSet& geoSet, int layerIndex, const QString& fileName);
// The message of a transfer that ends on line lastLine before its </TRANSFER>.
QString datasourceInterlis2_incompleteMessage(const QString& fileName, qint64 lastLine);

// Reads one (part) file; the index of the last layer that received an object, or -1. A missing file
// reads nothing.
int datasourceInterlis2_readFile(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                 const QString& displayName, const QString& importConfig, const QString& modelName);

// The first layer at or after startIndex whose tableName equals tableName (A-Z folded); -1 if none.
int datasourceInterlis2_findLayer(const TGeoSet& geoSet, const QString& tableName, int startIndex);
// The point estimate of a subtree: 1 per COORD, 2 per ARC and per P.
int datasourceInterlis2_countPoints(const TDefTreeNode* node);
// Recomputes the labels of older layers (below count) whose label format names an origintable that
// was loaded now (a layer from count to last).
void datasourceInterlis2_refreshOriginLabels(TGeoSet& geoSet, int count, int last);
// A file's bytes as Windows-1252 text, split into lines.
void datasourceInterlis2_readLinesAnsi(TStringList& lines, const QString& fileName);

// The tree of the last parsed part (root "Interlis2") and its DATASECTION node; null when none.
const TDefTreeNode* datasourceInterlis2_tree();
const TDefTreeNode* datasourceInterlis2_dataSection();
const QString& datasourceInterlis2_lastFileName();
// Frees the kept tree.
void datasourceInterlis2_freeTree();

// Module state at start: no parts, no tree, the default part line limit and program folder.
void datasourceInterlis2_initialize();
