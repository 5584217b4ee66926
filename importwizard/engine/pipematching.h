#pragma once
// Matching a pipe inspection to the GIS pipes it covers: by the names of its start and end manholes,
// or, failing that, by the chain of GIS pipes that carry the inspection's pipe name, linked through
// their structure references. Two routines share the method: `frmInspex5_matchPipeInTable` against
// the pipe table of the target database (used by the import) and `frmInspex5_matchPipeOnMap` against
// the pipe layer of the map geo set (used by the analysis page, with a status text and the GIS
// length).
//
// Both keep in-memory indexes built once per run, so that matching an inspection looks up hash
// tables instead of querying or scanning the pipes again:
// - the table routine reads the columns it needs from the pipe table once (rows in the order the
//   table delivers them, so "the first row" stays the same), keyed the way the database compares
//   text in a where clause (A-Z without regard to case); told what a run will look up
//   (expectLookups), it reads only the pipes that start at one of the manholes or carry one of the
//   names, and queries the table for anything else;
// - the map routine indexes the pipe layer by (start manhole, end manhole) and by pipe name, and the
//   manhole layers by name, keeping layer order; its comparisons are exact.
// The indexes are dropped by resetIndexes(); they are also rebuilt when another table or geo set is
// passed or a layer's element count changes. setUseIndexes(false) gives the plain path (queries on
// the table, scans of the layers), which yields the same results.

#include "geodata/geodata.h"
#include "platform/gdb/gdb.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// One GIS pipe of a pipe-name chain.
struct TPipe {
    QString vonBauwerkId;   // reference of the structure at its start
    QString bisBauwerkId;   // reference of the structure at its end
    QString vonBauwerkBez;  // name of the start manhole
    QString bisBauwerkBez;  // name of the end manhole
    double geomLen = 0;     // geometry length; only filled by the map matching
};
using TPipeArray = std::vector<TPipe>;
// Object ids of the pipes an inspection is assigned to.
using TIntArray = std::vector<qint64>;

// Direction of an inspection relative to the pipe's flow direction.
enum PipeDirection : int {
    pdUnknown = 0,
    pdWithFlow = 1,     // from the pipe's start manhole to its end manhole
    pdAgainstFlow = 2,
};

// The marker that replaces the texts of a pipe once it has been put into the chain.
inline constexpr const char* pipeMatching_chainedMarker = "----null----";

// The inspection name without the uniqueness suffix: cut before " (#" and trimmed when it holds
// that, unchanged otherwise.
QString pipeMatching_stripSuffix(const QString& inspectionName);

// Status texts of the map matching and the validation lines of both routines.
QString pipeMatching_statusUnique();                                  // "Eindeutig zugeordnet."
QString pipeMatching_statusOtherPipeName(const QString& pipeName);    // both manholes, other pipe name
QString pipeMatching_statusChain();                                   // chain with both ends found
QString pipeMatching_statusChainOpenEnd();                            // chain with one end found
QString pipeMatching_statusNothing();                                 // no manhole, no pipe
QString pipeMatching_statusBothManholes();                            // both manholes, no pipe
QString pipeMatching_statusOneManhole(const QString& manhole);        // only one manhole
QString pipeMatching_lineNameMismatch(const QString& from, const QString& to, const QString& inspectionName,
                                      const QString& pipeName);
QString pipeMatching_lineTopology(const QString& inspectionName);

// Outcome of the chain building.
struct PipeChainResult {
    bool matched = false;
    int direction = pdUnknown;
    int chainedCount = 0;
    double length = 0;  // sum of the chained pipes' geomLen
    QString status;     // the map routine's status ('' when neither matched nor a topology fault)
    bool topologyFault = false;
};

// Builds the chain from the pipes in collection order (the pipes' texts become the chained marker as
// they are taken) and decides match and direction for an inspection from `from` to `to`. An empty
// structure reference links to nothing. On a topology fault the topology line for inspectionName is
// given to validationLine (when set).
PipeChainResult pipeMatching_buildChain(TPipeArray& pipes, const QString& from, const QString& to,
                                        const QString& inspectionName,
                                        const std::function<void(const QString&)>& validationLine = {});

class PipeMatcher {
public:
    // validationLine receives each validation line as it is met (name mismatch, topology).
    explicit PipeMatcher(std::function<void(const QString&)> validationLine = {});
    ~PipeMatcher();
    PipeMatcher(const PipeMatcher&) = delete;
    PipeMatcher& operator=(const PipeMatcher&) = delete;

    // `frmInspex5_pipeNameColName`: the pipe-name column; '' means "bezeichnung". A name that is not
    // a column of the pipe table (or layer) is not used: "bezeichnung" takes its place.
    void setPipeNameColName(const QString& colName);
    QString pipeNameColName() const { return m_pipeNameColName; }

    void setUseIndexes(bool use) { m_useIndexes = use; }
    bool usesIndexes() const { return m_useIndexes; }
    void resetIndexes();

    // What the table routine will be asked (the from- and to-manholes and the inspection names of
    // the pipe inspections of a run): the pipe table's index then holds only the pipes that start at
    // one of the manholes or carry one of the names (with their suffix " (#n)" cut), so that reading
    // it costs what the matching needs; other look-ups query the table. Empty sets: every pipe.
    void expectLookups(const QSet<QString>& manholes, const QSet<QString>& inspectionNames);
    // The pipes the table index holds (-1 before it is built).
    int indexedPipeCount() const;
    // The "globalid" of a pipe the table index holds; false when it holds no pipe of that object id.
    bool indexedGlobalId(const gdb::Table& table, qint64 objectId, QString* globalId) const;

    // `frmInspex5_matchPipeInTable`: true when the inspection is assigned; direction and the object
    // ids of the pipes found (for a chain, every collected id whatever the outcome). Of several pipes
    // between the inspection's two manholes the one carrying the inspection's name is taken (in flow
    // direction before against it), else the first one the table delivers in flow direction, else
    // the first one against it, as the map routine prefers the named pipe.
    bool matchPipeInTable(const gdb::Table& table, const QString& fromManhole, const QString& toManhole,
                          const QString& inspectionName, int& direction, TIntArray& objectIds);

    // `frmInspex5_matchPipeOnMap`: over the map geo set; the layers are found under the table-name
    // prefix (the qualifier prefix, '' for none) followed by "awk_haltung" and "awk_abwasserknoten",
    // and under "awk_abwasserknoten2". True when a pipe or pipe chain is assigned; the status text, the
    // GIS length (0 when nothing is assigned) and the direction.
    bool matchPipeOnMap(const TGeoSet& geoSet, const QString& tablePrefix, const QString& fromManhole,
                        const QString& toManhole, const QString& inspectionName, QString& info, double& gisLength,
                        int& direction);

    // `frmInspex5_pipes`: the pipes of the last chain search, with the chained ones marked.
    const TPipeArray& pipes() const { return m_pipes; }

private:
    struct TableIndex;
    struct MapIndex;

    void validation(const QString& line) const;
    QString tablePipeNameColumn(const gdb::Table& table) const;
    TableIndex& tableIndex(const gdb::Table& table);
    MapIndex& mapIndex(const TGeoSet& geoSet, const QString& tablePrefix);
    // The steps of matchPipeOnMap (idx is null without indexes): by the two manholes, by the name, and,
    // when neither matched, the status that tells which of the manholes the map has.
    bool matchMapByEnds(const TGeoSet& geoSet, const MapIndex* idx, int pipeLayer, const QString& fromManhole,
                        const QString& toManhole, const QString& name, QString& info, double& gisLength,
                        int& direction);
    bool matchMapByName(const TGeoSet& geoSet, const MapIndex* idx, int pipeLayer, const QString& fromManhole,
                        const QString& toManhole, const QString& name, QString& info, double& gisLength,
                        int& direction);
    static QString mapManholeStatus(const TGeoSet& geoSet, const MapIndex* idx, const QString& tablePrefix,
                                    const QString& fromManhole, const QString& toManhole);

    std::function<void(const QString&)> m_validationLine;
    QString m_pipeNameColName = QStringLiteral("bezeichnung");
    bool m_useIndexes = true;
    QSet<QString> m_expectedManholes;   // keyed as the database compares
    QSet<QString> m_expectedNames;
    TPipeArray m_pipes;
    std::unique_ptr<TableIndex> m_tableIndex;
    std::unique_ptr<MapIndex> m_mapIndex;
};
