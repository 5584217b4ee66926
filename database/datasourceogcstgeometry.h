#pragma once
// The ST_Geometry datasource: feature tables of a PostgreSQL database with PostGIS, loaded as layers
// (attributes plus shapes read as WKT) and written back element by element (new rows with ids from the
// database's id function, attribute updates with modification stamps, shapes as WKT, deletions with an
// entry in the deleted-objects log).
//
// The workspace is an enterprise geodatabase on PostgreSQL: where the sde schema of an Oracle
// enterprise geodatabase has no counterpart on PostgreSQL, PostGIS and the PostgreSQL catalogue take
// its place. How each Oracle form maps:
//
//   Oracle form                                    | here
//   -----------------------------------------------+---------------------------------------------------
//   sde.st_astext(shape)                           | ST_AsText(shape)
//   sde.st_geomfromtext('<wkt>', srid)             | ST_GeomFromText(?, ?) with the WKT and srid bound
//   ALL_TAB_COLUMNS (table_name, owner)            | information_schema.columns (table_schema,
//                                                  | table_name), ordinal order; the shape column is the
//                                                  | one whose udt_name is "geometry"
//   all_constraints + all_cons_columns             | information_schema.table_constraints joined with
//                                                  | key_column_usage on schema, constraint and table,
//                                                  | constraint_type 'PRIMARY KEY', for the table's schema
//   sde.st_geometry_columns (srid)                 | geometry_columns (f_table_schema, f_table_name,
//                                                  | f_geometry_column); no row: srid 0 (unknown)
//   table_registry (registration_id)               | not needed: the id function takes the table name
//   SDE.VERSION_USER_DDL.NEXT_ROW_ID(owner, regid) | sde.next_rowid(owner text, table_name text) when
//   FROM DUAL                                      | the database has that function, else the product's
//                                                  | id rules (dbAccess_createNewRow)
//   owner (the qualifier, upper-cased)             | the schema: the qualifier, or current_schema()
//                                                  | when there is none
//   geometry_t written in 4000-character pieces    | geometry_t (text) bound whole in one update
//   geometry blob ":geom"                          | geometry (bytea) bound whole
//   user_tables / table list                       | information_schema.tables (base tables)
//
// Table, schema and column names that come from the layer or the data reach SQL only when the catalogue
// lists them (matched with A-Z folded, the exact spelling preferred) and always quoted; every value,
// including owner and table names in catalogue queries, is bound. The layer's where clause is run as a
// single statement (a text holding more is refused).
//
// Rules that keep the data sound:
// - the primary key is that of the table in the layer's schema, from its PRIMARY KEY constraint only;
// - a new row whose insert added nothing (a trigger suppressed it, say) gives a negative id;
// - an element stays modified when any of its writes failed or reached no row;
// - the deleted-object log gets its entry only after the delete removed the row (the global id is
//   taken from the deleted row itself).
//
// Trace lines: "datasourceStGeom" (load guard), "datasourceStGeometry" and "DatasourceStGeometry",
// "datasourceArcSDE" (shape write), and the routine's name for catalogue lookups that find nothing.
// SQL texts go through the base class ("sqlStr=%s"); values are never part of them.

#include "database/datasourceogcbase.h"

#include <QString>
#include <memory>
#include <vector>

class TDatasourceStGeometry : public TDatasourceBase {
public:
    TDatasourceStGeometry() = default;

    // Loads the layer's table (dataFilename, tableName, qualifier from the connection, whereClause).
    // Pumps window messages at the start and every 100 rows when datasourceBase_doProcessMessages is
    // set. A layer whose database cannot be opened is not touched; a failed query is traced and leaves
    // the layer marked invalid.
    void LoadLayer(TGeoSet& geoSet, int searchLayerIndex, const QString& mdbFilename) override;

    // The tables of the file's database, sorted; cleared first.
    void getTableListFromFile(TStringList& tableNames, const QString& mdbFilename);
    // Switches direct commit on, whatever the argument says.
    void setDirectCommitMode(bool isDirectCommit);
    static void doUseProcessMessage(bool doProcessMessages);

    // The catalogue routines take the connection given or, when it is null, the one of the layer's
    // dataFilename (opened when needed); without a connection they give -1 or ''.

    // A new row with the creation stamps of the layer's columns; its object id, negative when no id
    // could be taken or the insert added no row.
    int CreateNewRow(sql::Connection* connection, const TLayer& layer);
    // The srid of the layer's shape column; -1 when the catalogue has none.
    int getArcGisSpatialRefId(sql::Connection* connection, const TLayer& layer);
    // Whether the database has sde.next_rowid(text, text).
    bool hasNextRowIdFunction(sql::Connection* connection, const TLayer& layer);
    // The next id from sde.next_rowid for the layer's schema and table; -1 when it gives none.
    int getArcGisNextRowId(sql::Connection* connection, const TLayer& layer);
    // The first column of the primary key of the layer's table in its schema; '' when there is none.
    QString GetPrimaryKey(sql::Connection* connection, const TLayer& layer);
    // The attribute columns of the layer's table (see the column conventions below); also sets
    // objectIdColName, geometryColName with isGraphicTable, pointXCoordName and pointYCoordName.
    // Column conventions: the primary key, bytea columns and the columns GEOMETRY, GEOMETRY_T and
    // GEOMVERTCOUNT are not attribute columns; the geometry column is the shape column; X and Y are the
    // point coordinate columns; every other column is an attribute column with its data type as colType.
    std::vector<TColumn> readColumns(sql::Connection* connection, TLayer& layer);
    // Value lists of the layer's columns from kv_lookup (datasourceMdb_readLookups).
    void readLookups(sql::Connection& connection, TGeoSet& geoSet, int layerIndex);

protected:
    bool insertElement(TGeoSet& geoSet, int layerIndex, int elemIndex) override;
    bool updateElement(TGeoSet& geoSet, int layerIndex, int elemIndex, bool isDataUpdate,
                       bool isGeomUpdate) override;
    bool deleteElement(TGeoSet& geoSet, int layerIndex, int elemIndex) override;
    // Text columns (written as text, an empty value included): types beginning with CHAR, NVARCHAR,
    // VARCHAR or TEXT. Others get NULL for an empty value.
    bool isTextColumn(const TColumn& column) const override;

private:
    sql::Connection* connectionOf(sql::Connection* given, const TLayer& layer, TDatasourceConnection& keep);
    bool writeExactPoints(sql::Connection& connection, TGeoSet& geoSet, int layerIndex, int elemIndex);
    // The table an element is written to, as the catalogue gives it (defined with the writes).
    struct WriteTarget;
    // The parts of updateElement: the values with the modification stamps, and the shape (*withArcs: a
    // shape with arcs was written); false when the row was not written.
    bool writeElementValues(sql::Connection& connection, const WriteTarget& target, TGeoSet& geoSet, int layerIndex,
                            int elemIndex, bool isDataUpdate);
    bool writeElementShape(sql::Connection& connection, const WriteTarget& target, TGeoSet& geoSet, int layerIndex,
                           int elemIndex, bool* withArcs);
};

// Makes the datasource (the factory installed at the database module's start-up).
std::unique_ptr<TDatasourceBase> datasourceStGeometry_create();
