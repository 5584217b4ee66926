#pragma once
// The INTERLIS 2 model reader: reads a data model (".ili") with a line-oriented parser of its own and
// keeps what the engine needs of it: domains and units, classes (tables) with their attributes,
// structures and associations. Imported models are read from their own files, recursively, each
// model once. ili2Def_applyModelToGeoSet then gives the columns of a geo set loaded from a transfer
// their column types and enumeration values.
//
// An imported model's file is the .ili file in the importing file's folder (or below) that declares
// it, else "<folder>/<name>.ili"; only INTERLIS names (a letter, then letters, digits, "_") are
// looked up, and the predefined model INTERLIS is not.
//
// Every step is traced (module "ili2Def") and shown in the log. Errors in the model never stop the
// reading: unknown types, missing structures, tables and imported files go to aErrors and the log.
//
// Typical use:
//     TIli2DefModelDescr model;
//     ili2Def_readModel(model, iliFile);
//     ili2Def_applyModelToGeoSet(geoSet, model);

#include <QString>
#include <vector>

#include "foundation/stringlist.h"
#include "geodata/geodata.h"

// Type codes (variableType).
enum : int {
    ili2TypeUnknown = 0,
    ili2TypeEnum = 1,
    ili2TypeNumeric = 2,
    ili2TypeCoord2 = 3,
    ili2TypeCoord3 = 4,
    ili2TypeDim1 = 5,
    ili2TypeDim2 = 6,
    ili2TypeDegrees = 7,
    ili2TypeRadians = 8,
    ili2TypeGrads = 9,
    ili2TypeText = 10,
    ili2TypeHAlignment = 12,
    ili2TypeVAlignment = 13,
    ili2TypeGeometry = 14,
    ili2TypeReference = 15,
    ili2TypeDate = 16,
    ili2TypeId = 17,
    ili2TypeBoolean = 18,
    ili2TypeUnit = 51,
};

// Geometry types (geometryType).
enum : int { ili2GeomNone = 0, ili2GeomAreaNet = 1, ili2GeomArea = 2, ili2GeomLine = 3 };

struct TIli2DefAttributeDescr {
    int attrIndex = 0;
    QString name;
    QString typeStr;  // column type text, or "reference:" + target table for association roles
    bool isRequired = false;
    int variableType = 0;
    int geometryType = 0;
    int numOfValues = 0;
    int varDefIndex = -1;  // index of the domain the type came from
    TStringList slValues;  // enumeration values (leaves as dotted paths)
    QString joinTableName;  // target of a REFERENCE
    bool isIdent = false;
    double rangeLowValue = 0, rangeHighValue = 0;
    double rangeLowValue2 = 0, rangeHighValue2 = 0;
    double rangeLowValue3 = 0, rangeHighValue3 = 0;
    int digitsAfterComma = 0;
    int attrCharLength = 0;
};

struct TIli2DefVariableDescr {
    QString name;
    QString modellName;
    QString topicName;
    int variableType = 0;
    int geometryType = 0;
    bool isGeom3d = false;
    int numOfValues = 0;
    TStringList slValues;
    double rangeLowValue = 0, rangeHighValue = 0;
    double rangeLowValue2 = 0, rangeHighValue2 = 0;
    double rangeLowValue3 = 0, rangeHighValue3 = 0;
    int digitsAfterComma = 0;
    int attrCharLength = 0;
    QString definitionString;  // the trimmed text between "=" and ";"
};

struct TIli2DefTableDescr {
    QString modellName;
    QString topicName;
    QString tableName;
    QString tableProperty;  // "class" or "abstract"
    std::vector<TIli2DefAttributeDescr> aAttributes;
    bool isRequired = false;
    int geomType = 0;
    bool isGeom3d = false;
};

struct TIli2DefStructureDescr {
    QString modellName;
    QString topicName;
    QString structureName;
    std::vector<TIli2DefAttributeDescr> aAttributes;
    bool isRequired = false;
    int geomType = 0;
    bool isGeom3d = false;
};

struct TIli2DefAssociationDescr {
    QString modellName;
    QString topicName;
    QString assocName;
    int tableIndex1 = -1;
    QString tableName1;
    QString colName1;
    int tableIndex2 = -1;
    QString tableName2;
    QString colName2;
};

struct TIli2DefModelDescr {
    std::vector<TIli2DefVariableDescr> aVariableDefs;  // domains and units in reading order
    std::vector<TIli2DefTableDescr> aTables;
    std::vector<TIli2DefStructureDescr> aStructures;
    std::vector<TIli2DefAssociationDescr> aAssociation;
    TStringList aErrors;
};

// Reads a model file and the models it imports. The model is emptied first; the predefined domain
// INTERLIS_1_DATE is always its first variable definition. A missing file leaves the model with only
// that domain.
void ili2Def_readModel(TIli2DefModelDescr& model, const QString& iliFile);
// Reads one file into the model (imports included); associations are resolved at its end.
void ili2Def_readModelFromFile(TIli2DefModelDescr& model, const QString& fileName);
// Gives the columns of the layers named "Topic.Class" their types and enumeration values; an untyped
// "tid" column becomes char(40).
void ili2Def_applyModelToGeoSet(TGeoSet& geoSet, const TIli2DefModelDescr& model);

// The column type text of an attribute: "char(n)", "longint", "float", "id", "date",
// "geometry_areanet", "geometry_area", "geometry_line" or "".
QString ili2Def_getColumnType(const TIli2DefAttributeDescr& attr);

// ---- building blocks (exposed for tests) -----------------------------------------------------------

// The lines of a model file: "!!" comments cut, tabs as blanks, trimmed, empty lines dropped, and a
// line split after each ";" followed by more text.
TStringList ili2Def_prepareLines(const QString& fileName);
// Word n (from 0) of a line.
QString ili2Def_getWord(const QString& text, int n);
// Fills code, counts, geometry, lengths, join table and enumeration values from a type text (the text
// after an attribute's ":" or a domain's "="). Domains named by an attribute type are looked up in
// model by name or "Model.Name" (not for domains).
void ili2Def_parseType(const TIli2DefModelDescr& model, const QString& typeText, bool isDomain,
                       TIli2DefAttributeDescr& attr);
// The file in folder (or its subfolders, symbolic links not followed) that declares the model; "".
QString ili2Def_findModelFile(const QString& folder, const QString& modelName);
// Index of the table named "Table", "Model.Table" (no topic) or "Model.Topic.Table"; -1 when none.
int ili2Def_findTableByQualifiedName(const TIli2DefModelDescr& model, const QString& name);
