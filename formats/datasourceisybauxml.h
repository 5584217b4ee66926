#pragma once
// ISYBAU XML reader: the master data collection of an ISYBAU exchange file in its XML form becomes two
// layers: the network's nodes (manholes and other structures) as points in "Knotenstammdaten" and its
// edges (pipes) as lines in "Kantenstammdaten". Every object ("AbwassertechnischeAnlage") of the
// collection "Identifikation>Datenkollektive>Stammdatenkollektiv" with a node type is a node, every
// one with an edge type an edge (an object with both is read into both layers); its columns come from
// fixed element paths below the object. Element names are matched without regard to case.
//
// Coordinates are XML numbers and always carry "." (a "," is accepted as well), whatever the process
// decimal separator says.
//
// A file that ends before its root element is closed (cut or damaged) is read as far as it goes; a
// trace line (category "datasourceIsybauXml", level 0) names the file and what was read.
//
// The layout read is that of the format's versions 2006 and 2013 (which only added to 2006). A
// whole-file load writes to the log (level 0) how many nodes and edges came without geometry; when the
// file names another version ("Identifikation>Version"), the user is told that version and what it
// cost, since later versions keep, among others, the lines of the edges in another place.

#include <QString>
#include <memory>

struct FileProbe;
struct TGeoSet;
class TXmlTreeNode;

inline constexpr auto datasourceIsybauXml_traceModule = "datasourceIsybauXml";

// True for a ".xml" file (any case) in whose first 100 lines some line holds "<identifikation" and
// some line "<admindaten" or "<datenkollektive" (letter case ignored). Any failure gives false.
bool datasourceIsybauXml_isIsybauXmlFile(const QString& fileName);
// The same on the first bytes the reader table read.
bool datasourceIsybauXml_isIsybauXmlProbe(const FileProbe& probe);

// The layer source routine. layerIndex -1 adds the node layer and the edge layer and reads both; an
// index reads that layer again from its data file name (the layers this reader adds have none, so
// such a reload reads nothing), nodes for "knotenstammdaten", edges for "kantenstammdaten". A missing
// file adds no layer; a file without a master data collection gives two empty layers.
void datasourceIsybauXml_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);
// Frees the tree of the last file read.
void datasourceIsybauXml_clear();

// Add one layer with its display settings and return its index.
int datasourceIsybauXml_addNodeLayer(TGeoSet& geoSet);
int datasourceIsybauXml_addEdgeLayer(TGeoSet& geoSet);

// Fill a layer from a parsed tree (the root holds the document's top-level elements; nullptr reads
// nothing). A layer without columns gets the node (edge) columns first.
void datasourceIsybauXml_readNodes(TGeoSet& geoSet, const TXmlTreeNode* tree, int layerIndex);
void datasourceIsybauXml_readEdges(TGeoSet& geoSet, const TXmlTreeNode* tree, int layerIndex);

// The "Stammdatenkollektiv" element, or nullptr.
const TXmlTreeNode* datasourceIsybauXml_findMasterDataCollection(const TXmlTreeNode* tree);
// The first child of that name (letter case ignored), or nullptr.
const TXmlTreeNode* datasourceIsybauXml_findChild(const TXmlTreeNode* node, const QString& name);
// The text at a path of child names separated by ">": the first matching branch that yields a
// non-empty text wins; empty when there is none.
QString datasourceIsybauXml_getPathText(const TXmlTreeNode* node, QStringView path);
