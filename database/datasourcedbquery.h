#pragma once
// Query layers: attribute tables whose rows are fetched on demand from an SQL database, described by a
// query definition file (.qry), and the joins that link the elements of a layer to the elements of a
// join table layer.
//
// A .qry file holds name=value lines and keyword lines:
//   dbfilename=<database or .kds file>   a relative name is sought from the file's folder upwards
//   sqlvaluequery=<statement>            may hold $(qualifier), [queryLoadValue1], [queryLoadValue2]
//   tablename=<name>                     the layer's table name ('' = the file name without extension)
//   column=<name>[, <type>]              one column of the layer, in line order
//   fieldCalc=targetColname=<column>, formula=<template>
// The statement runs as one statement (sql::isSingleStatement) with the two load values bound as text
// parameters: a placeholder standing alone or as a whole string literal ('[queryLoadValue1]') becomes
// one parameter; inside a longer literal the literal is split around it ('S-[queryLoadValue1]%' runs
// as ('S-' || ? || '%')). Values never become part of its text. Each distinct statement with its
// values runs once per query connection once it succeeded; a failed fetch is shown to the user (once
// per statement) and tried again by the next join that needs it.
//
// Query connections live until datasourceDbQuery_freeConnections; the database connections belong to
// the shared cache (datasourcemdb.h) and stay open. Trace lines use the module "datasourceDbQuery".

#include "geodata/geodata.h"
#include "foundation/stringlist.h"
#include "platform/sqldb.h"

#include <QSet>
#include <QString>
#include <memory>
#include <vector>

struct TQueryConnection {
    QString queryDefFilename;                     // the .qry file as given
    TStringList slList;                           // its lines
    QString dbFilename;                           // the resolved database file
    std::shared_ptr<sql::Connection> connection;  // from the shared cache; null when the database is missing
    QString Qualifier;
    QSet<QString> executedQueries;                // statement and load values of every fetch done
    QSet<QString> reportedFailures;               // statements whose failure the user was told of
};

extern std::vector<TQueryConnection> datasourceDbQuery_connections;

// Module state at start: no query connections.
void datasourceDbQuery_initialize();

// Index of the entry of queryFile (normalised paths compared exactly); without one: -1 when doCreate is
// false, else a new entry read from the file.
int datasourceDbQuery_getConnectionIndex(const QString& queryFile, bool doCreate);
// layerIndex -1: a new attribute layer from fileName; >= 0: the layer is made again from its
// dataFilename. The layer gets the columns of the file and no elements.
void datasourceDbQuery_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);
// Fetches the rows of the layer's statement for the two load values and appends them as elements
// (with their fieldCalc columns computed).
void datasourceDbQuery_loadQuery(TGeoSet& geoSet, int layerIndex, const QString& value1, const QString& value2);
// Forgets every query connection (the database connections stay open in the shared cache).
void datasourceDbQuery_freeConnections();

// Links every element of the layer to the element of its join table with the same key (the values of
// dataColLink1 and dataColLink2 joined by "#" against those of joinColLink1 and joinColLink2), in
// joinedElemIndex (-1 when none). A key that the join table lacks is fetched when the join table is a
// query layer; after such a fetch the key is sought ignoring the letter case (A to Z).
void geoJoinedData_joinLayer(TGeoSet& geoSet, int layerIndex);
