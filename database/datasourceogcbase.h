#pragma once
// The abstract layer source for spatial SQL databases that are read and written table by table: load
// a layer, and write back the elements that were changed, inserted or deleted. It also decides which
// source serves a file and hands out connections from the shared cache (datasourcemdb.h).
//
// ST_Geometry workspaces. A file is served by the ST_Geometry source when it is a connection
// definition file (".kds") whose first line is a connection definition with
// workspaceclass="stgeometry", and that definition opens a PostgreSQL database with the PostGIS
// extension installed (its ST_AsText and ST_GeomFromText take the place of the sde schema's functions
// here). For example:
//
//   type="postgresql" service="gis.example.org:5432" catalog="kanal" user="editor" qualifier="kanal" workspaceclass="stgeometry"
//
// Finding out opens the database (through the cache, so the load that follows reuses the connection);
// a definition without that class is never opened for the question.
//
// Trace lines: SQL texts with "sqlStr=%s" at level 3 in "datasourceBase".

#include "database/datasourcemdb.h"
#include "foundation/stringlist.h"
#include "geodata/geodata.h"

#include <QString>
#include <memory>

class TDatasourceBase;

// Whether long loads pump the window messages: false at start, true once any datasource was made.
extern bool datasourceBase_doProcessMessages;

// Makes the datasource of ST_Geometry workspaces; installed by that datasource at start-up.
using TDatasourceFactory = std::unique_ptr<TDatasourceBase> (*)();
void datasourceBase_setStGeometryFactory(TDatasourceFactory factory);

// Module state at start: messages not pumped, no factory installed.
void datasourceBase_initialize();

class TDatasourceBase {
public:
    // Sets datasourceBase_doProcessMessages.
    TDatasourceBase();
    virtual ~TDatasourceBase();
    TDatasourceBase(const TDatasourceBase&) = delete;
    TDatasourceBase& operator=(const TDatasourceBase&) = delete;

    // The datasource that serves fileName: the ST_Geometry one for an ST_Geometry workspace (when
    // its factory is installed), else none.
    static std::unique_ptr<TDatasourceBase> GetDefaultDatasource(const QString& fileName);
    // Whether filename names an ST_Geometry workspace (see above). When the cache already has an
    // entry for it, that entry decides (an entry made by another source, whose workspace type is '',
    // never is one).
    static bool IsStGeometryWorkspace(const QString& filename);

    // Write changes to the database at once; otherwise they are only recorded as pending.
    void SetDirectCommit(bool isDirectCommit) { FIsDirectDbCommit = isDirectCommit; }

    // Loads the layer searchLayerIndex from its database.
    virtual void LoadLayer(TGeoSet& geoSet, int searchLayerIndex, const QString& mdbFilename) = 0;

    // Writes every modified element of the layer (SaveModifiedElement). True when every change reached
    // the database; false when any was only recorded as pending (no direct commit: "not saved", traced)
    // or failed. A bad layer index saves nothing and gives false.
    virtual bool SaveModifiedElements(TGeoSet& geoSet, int layerIndex);
    // Writes one element: nothing for an unmodified one; a deleted element is deleted, a new one (object
    // id 0 or less) inserted, any other updated with data and geometry. True when the change reached the
    // database (or there was none); false as above or for bad indexes.
    virtual bool SaveModifiedElement(TGeoSet& geoSet, int layerIndex, int elemIndex);

    // A copy of the cache entry of dbFilename. Without an entry and with doOpenIfNotExists an entry is
    // made: for an existing ".kds" file its first line gives the qualifier and workspace class
    // (name=value items split at blanks, one pair of quotes removed) and, when it is not empty, is
    // opened as a connection definition for writing; other files get an entry without connection and
    // the workspace type "unknown". Without an entry and without doOpenIfNotExists: an entry without
    // connection (not stored).
    static TDatasourceConnection GetConnection(const QString& dbFilename, bool doOpenIfNotExists);

    // The layer's column of that name, folding A to Z (the last of several); one with an empty name
    // when there is none.
    static TColumn getLayerColumn(const TLayer& layer, const QString& colName);
    static bool hasLayerColumn(const TLayer& layer, const QString& colName);
    // Stamps into the name=value list, names upper-cased, for the columns the layer has: dateTimeColName
    // the local time as yyyymmdd.hhnnss, dateColName the date as yyyymmdd, userColName the user name
    // (environment "username", else USER, else the login name).
    static void setStampValues(const TLayer& layer, TStringList& values, const QString& userColName,
                               const QString& dateTimeColName, const QString& dateColName);

protected:
    // The writes of one element; true when the change reached the database, false when it was only
    // recorded as pending or failed.
    virtual bool insertElement(TGeoSet& geoSet, int layerIndex, int elemIndex) = 0;
    virtual bool updateElement(TGeoSet& geoSet, int layerIndex, int elemIndex, bool isDataUpdate,
                               bool isGeomUpdate) = 0;
    virtual bool deleteElement(TGeoSet& geoSet, int layerIndex, int elemIndex) = 0;
    // Whether a column's values are written as text.
    virtual bool isTextColumn(const TColumn& column) const = 0;

    // Traces an SQL text ("sqlStr=%s", level 3, "datasourceBase").
    static void traceSql(const QString& sqlStr);

    bool FIsDirectDbCommit = false;
    bool FDoTrimValues = true;
    bool FDoReadLookups = true;
};
