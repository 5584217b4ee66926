#pragma once
// Reading INTERLIS 1 data models (.ili): the transfer and model names, the fixed-format line and TID
// sizes, the domains and, per topic, the tables with their attributes, value types and positions in
// a transfer record. Only the subset of INTERLIS 1 that the transfer readers need is recognised.
// Problems found in a model are collected in its error list and do not stop the reading.
//
// Typical use:
//     TIliDefModelDescr model;
//     iliDef_readModel(model, iliDef_findModelFile(modelName, itfFile));
//     int t = iliDef_findTable(model, "Haltung", "Abwasser");

#include <QHash>
#include <QString>
#include <utility>
#include <vector>

#include "foundation/stringlist.h"

// Type codes (TIliDefAttributeDescr::variableType).
enum TIliDefType : int {
    idtUnknown = 0,
    idtEnum = 1,
    idtNumeric = 2,
    idtCoord2 = 3,
    idtCoord3 = 4,
    idtDim1 = 5,
    idtDim2 = 6,
    idtDegrees = 7,
    idtRadians = 8,
    idtGrads = 9,
    idtText = 10,
    idtHAlignment = 12,
    idtVAlignment = 13,
    idtGeometry = 14,
    idtReference = 15,
    idtDate = 16,
    idtIdent = 17,
};

// Geometry codes (geometryType of attributes and domains, geomType of tables).
enum TIliDefGeometry : int { igNone = 0, igArea = 1, igSurface = 2, igPolyline = 3 };

struct TIliDefAttributeDescr {
    int attrIndex = 0;  // position of the first value in a transfer record ("gid" = 0)
    QString name;
    bool isOptional = false;
    int variableType = 0;
    int geometryType = 0;
    int numOfValues = 1;
    int varDefIndex = -1;  // domain in aVariableDefs, -1 = none
    TStringList slValues;  // enumeration values; the transfer gives the index
    QString joinTableName;  // target of a reference
    bool isIdent = false;
    double rangeLowValue = 0, rangeHighValue = 0, rangeLowValue2 = 0, rangeHighValue2 = 0, rangeLowValue3 = 0,
           rangeHighValue3 = 0;
    int digitsAfterComma = 0;
    int attrCharLength = 0;
    bool isGeom3d = false;       // a geometry whose vertex domain is three-dimensional
    QString definitionString;    // of the domain the attribute refers to
};

struct TIliDefTableDescr {
    QString topicName;
    QString tableName;
    std::vector<TIliDefAttributeDescr> aAttributes;  // attribute 0 is always "gid"
    bool isOptional = false;
    int geomType = 0;
    bool isGeom3d = false;
};

struct TIliDefVariableDescr {
    QString name;
    QString topicName;  // '' on model level
    int variableType = 0;
    int geometryType = 0;
    bool isGeom3d = false;
    int numOfValues = 1;
    TStringList slValues;
    double rangeLowValue = 0, rangeHighValue = 0, rangeLowValue2 = 0, rangeHighValue2 = 0, rangeLowValue3 = 0,
           rangeHighValue3 = 0;
    int digitsAfterComma = 0;
    int attrCharLength = 0;
    QString definitionString;  // trimmed text between '=' and ';'
};

// The tables of a model by topic and table name, both A-Z folded: the index of the first table of each
// pair of names, for the tables aTables[0, covered). iliDef_addTable keeps it in step with aTables.
struct TIliDefTableLookup {
    QHash<std::pair<QString, QString>, int> first;
    size_t covered = 0;
};

struct TIliDefModelDescr {
    QString transferName;
    QString modelName;
    int lineSize = 1000;
    int tidSize = 0;
    int blankCode = 0;
    int undefinedCode = 0;
    bool isFreeFormat = false;
    std::vector<TIliDefVariableDescr> aVariableDefs;  // model-level domains first, then per topic
    std::vector<TIliDefTableDescr> aTables;           // in file order, extra geometry tables included
    TStringList aErrors;
    TIliDefTableLookup tableLookup;  // the tables by name; tables are added with iliDef_addTable
};

// Resets the model (names '', lineSize 1000, other numbers 0, arrays and errors empty) and reads the
// file when it exists. A malformed number after TEXT*, LINESIZE or TIDSIZE ends the reading with a
// trace line; what was read stays.
void iliDef_readModel(TIliDefModelDescr& model, const QString& fileName);
// The model file of a transfer file: "<transfer>.ili", "<model>.ili" in the program folder, then in its
// "interlis" subfolder, then the last "*.ili" of the transfer's folder whose model name matches; else
// "<transfer>.ili". A model name that is not an INTERLIS name is not used to build paths.
QString iliDef_findModelFile(const QString& modelName, const QString& transferFileName);
void iliDef_findModelFile(const QString& modelName, const QString& transferFileName, QString& iliFileName);
// The folder that stands for the program folder in the search; empty = the real one.
void iliDef_setProgramFolder(const QString& folder);
QString iliDef_programFolder();
// The engine's column type string of an attribute; '' for bad indexes.
QString iliDef_getColumnType(const TIliDefModelDescr& model, int tableIndex, int attributeIndex);
// The first table with that table and topic name (A-Z folded); -1 when none. A look-up in the model's
// table lookup; tables appended to aTables other than by iliDef_addTable are searched one by one.
int iliDef_findTable(const TIliDefModelDescr& model, const QString& tableName, const QString& topicName);
// Appends a table to the model and to its table lookup; returns its index.
int iliDef_addTable(TIliDefModelDescr& model, TIliDefTableDescr table);
// The first attribute of that name (A-Z folded); -1 when none or for a bad table index.
int iliDef_findAttribute(const TIliDefModelDescr& model, int tableIndex, const QString& attributeName);
// Word n of a line: leading blanks are skipped, then n words (a word runs up to a blank, ';' or ':' and
// is followed by blanks or tabs); the word found ends before a tab, blank, ':', ';' or '='. '' when
// the line has fewer words.
QString iliDef_getWord(QStringView line, int n);
void iliDef_getWord(QStringView line, int n, QString& word);
// The first line at or after start beginning with keyword (exact case); -1 when none or start < 0.
int iliDef_findKeyword(const TStringList& lines, QStringView keyword, int start);
// True for an INTERLIS name: a letter A-Z/a-z followed by letters, digits and "_".
bool iliDef_isIliName(QStringView name);
