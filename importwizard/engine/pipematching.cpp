/*
 * Matches an inspection's pipe, given by its from and to manhole names and its inspection name, to
 * GIS pipes, either in a database pipe table or in the map's geo set. Both paths first look for
 * pipes running directly between the two manholes in either direction. Failing that, they collect
 * the pipes carrying the inspection's name and link them through their structure references to get
 * a direction and, on the map, a length. PipeMatcher caches one table index and one map index and
 * rebuilds each when what it was built from changes; setPipeNameColName, expectLookups and
 * resetIndexes drop them. Name mismatches and pipe sets that cannot be linked are reported through
 * the validation callback, and the German status texts below are the user-visible outcome.
 */
#include "importwizard/engine/pipematching.h"

#include "platform/textfold.h"

#include <QPair>
#include <QSet>
#include <algorithm>
#include <optional>

namespace {

// Column names read from both the pipe table and the map's pipe layer: the _bez columns hold
// manhole names, which direct matching compares, and the _ref columns hold the structure ids that
// chain building links by.
const QString kVonBez = QStringLiteral("vonbauwerk_bez");
const QString kBisBez = QStringLiteral("bisbauwerk_bez");
const QString kVonRef = QStringLiteral("vonBauwerk_ref");
const QString kBisRef = QStringLiteral("bisBauwerk_ref");
const QString kBezeichnung = QStringLiteral("bezeichnung");
const QString kGlobalId = QStringLiteral("globalid");

using NamePair = QPair<QString, QString>;

// The database compares texts in a where clause without regard to the case of A-Z; the table index
// keys its texts the same way so that a lookup finds what the query would.
QString dbKey(const QString& text)
{
    // Folds one character at a time, so the key always has the same length as the text.
    QString folded = text;
    for (QChar& c : folded)
        c = platform_lowerAZ(c);
    return folded;
}

// The pipe name of a row or element: the pipe-name column's value, else "bezeichnung".
QString pipeNameOf(const QString& nameColValue, const QString& bezeichnung)
{
    // Any empty value of the name column falls back, e.g. ("", "H12") gives "H12" and ("H7",
    // "H12") gives "H7".
    return nameColValue.isEmpty() ? bezeichnung : nameColValue;
}

} // namespace

QString pipeMatching_stripSuffix(const QString& inspectionName)
{
    // Cuts at the first " (#" and trims what is left, e.g. "H 12 (#3)" gives "H 12". A name
    // without that marker is returned as it is, untrimmed.
    const qsizetype cut = inspectionName.indexOf(QStringLiteral(" (#"));
    if (cut < 0)
        return inspectionName;
    return inspectionName.left(cut).trimmed();
}

// These texts are the results shown to the user; matchPipeOnMap passes one of them back in info.
QString pipeMatching_statusUnique()
{
    return QStringLiteral("Eindeutig zugeordnet.");
}

QString pipeMatching_statusOtherPipeName(const QString& pipeName)
{
    return QStringLiteral("Beide Schächte gefunden, Haltung \"%1\" in GIS unterschiedlich.").arg(pipeName);
}

QString pipeMatching_statusChain()
{
    return QStringLiteral("Zugeordnet, in GIS mehrere Haltungen gefunden.");
}

QString pipeMatching_statusChainOpenEnd()
{
    return QStringLiteral("Zugeordnet, Bis-Schacht in GIS nicht gefunden.");
}

QString pipeMatching_statusNothing()
{
    return QStringLiteral("Keine GIS-Daten (Schächte / Haltung) gefunden.");
}

QString pipeMatching_statusBothManholes()
{
    return QStringLiteral("Beide Schächte gefunden - es besteht aber dazwischen keine Haltung.");
}

QString pipeMatching_statusOneManhole(const QString& manhole)
{
    return QStringLiteral("Nur Schacht \"%1\" gefunden.").arg(manhole);
}

// The validation line for a pipe found between the two manholes whose pipe name differs from the
// inspection's stripped name.
QString pipeMatching_lineNameMismatch(const QString& from, const QString& to, const QString& inspectionName,
                                      const QString& pipeName)
{
    // One multi-argument arg() so that a "%1" inside a value is not replaced again.
    return QStringLiteral("Untersuchung VonSchacht \"%1\", Bisschacht \"%2\": Untersuchungs-Haltungsbez. \"%3\" "
                          "passt nicht mit Haltungsbez. \"%4\" überein.")
        .arg(from, to, inspectionName, pipeName);
}

// The status and validation line used when not every pipe carrying a name can be linked into the
// one chain.
QString pipeMatching_lineTopology(const QString& inspectionName)
{
    return QStringLiteral("Haltungsstrang-Topologie für Haltung \"%1\" nicht bildbar (keine gültige Reihenfolge "
                          "mittels Bauwerks-Ids).")
        .arg(inspectionName);
}

// Grows a chain outward from pipes[0] by structure ids. A pipe joins when its von id equals the
// chain's end id or its bis id equals the start id. If any pipe stays unlinked, the result is a
// topology fault, which is reported and not matched. Otherwise the chain's outer manhole names
// give the direction. The caller's array is changed: every linked pipe's four text fields are
// overwritten with the marker.
PipeChainResult pipeMatching_buildChain(TPipeArray& pipes, const QString& from, const QString& to,
                                        const QString& inspectionName,
                                        const std::function<void(const QString&)>& validationLine)
{
    PipeChainResult result;
    // With no pipes, the default-constructed result is returned, with no validation line.
    if (pipes.empty())
        return result;
    const QString marker = QString::fromLatin1(pipeMatching_chainedMarker);
    std::vector<bool> chained(pipes.size(), false);
    auto take = [&](size_t i) {
        TPipe& p = pipes[i];
        p.vonBauwerkId = p.bisBauwerkId = p.vonBauwerkBez = p.bisBauwerkBez = marker;
        chained[i] = true;
    };

    // The chain starts as pipes[0] alone. Its outer ids extend the chain, and its outer names
    // decide the direction afterwards.
    QString startId = pipes[0].vonBauwerkId;
    QString endId = pipes[0].bisBauwerkId;
    QString startName = pipes[0].vonBauwerkBez;
    QString endName = pipes[0].bisBauwerkBez;
    result.chainedCount = 1;
    result.length = pipes[0].geomLen;
    take(0);

    for (;;) {
        // An empty structure reference links to nothing: pipes without references are not chained.
        auto extendsEnd = [&](const TPipe& p) { return !endId.isEmpty() && p.vonBauwerkId == endId; };
        auto extendsStart = [&](const TPipe& p) { return !startId.isEmpty() && p.bisBauwerkId == startId; };
        // Each round rescans from index 0 and takes the first pipe that fits, so the chain grows
        // in array order; n pipes cost up to n squared tests.
        size_t next = pipes.size();
        for (size_t i = 0; i < pipes.size(); ++i) {
            if (!chained[i] && (extendsEnd(pipes[i]) || extendsStart(pipes[i]))) {
                next = i;
                break;
            }
        }
        if (next == pipes.size())
            break;
        // Both tests are taken before either end moves. E.g. with the chain A to B, a pipe B to A
        // fits at both ends, so the end id becomes A and the start id becomes B.
        const TPipe p = pipes[next];
        const bool atEnd = extendsEnd(p);
        const bool atStart = extendsStart(p);
        ++result.chainedCount;
        if (atEnd) {
            endId = p.bisBauwerkId;
            endName = p.bisBauwerkBez;
        }
        if (atStart) {
            startId = p.vonBauwerkId;
            startName = p.vonBauwerkBez;
        }
        result.length += p.geomLen;
        take(next);
    }

    // E.g. three pipes of which only two link give a chainedCount of 2, which is less than 3. That
    // is a fault: the direction stays unset and the status is the topology text.
    if (result.chainedCount < int(pipes.size())) {
        result.topologyFault = true;
        result.status = pipeMatching_lineTopology(inspectionName);
        if (validationLine)
            validationLine(result.status);
        return result;
    }
    // A name match at either end is enough, and with flow is tested first. E.g. with the chain
    // running from "S1" to "S9", from "S1" and to "S5", the direction is with flow, but only one
    // end matches, so the status is the open-end text.
    if (startName == from || endName == to)
        result.direction = pdWithFlow;
    else if (startName == to || endName == from)
        result.direction = pdAgainstFlow;
    // Neither outer name equals either manhole: the result is not matched and its status is left
    // as constructed, with no validation line.
    if (result.direction == pdUnknown)
        return result;
    result.matched = true;
    const bool bothEnds = result.direction == pdWithFlow ? (startName == from && endName == to)
                                                         : (startName == to && endName == from);
    result.status = bothEnds ? pipeMatching_statusChain() : pipeMatching_statusChainOpenEnd();
    return result;
}

// ---- indexes -------------------------------------------------------------------------------------------

// The columns of the pipe table that matching reads, in the order the table delivers its rows.
struct PipeMatcher::TableIndex {
    // One row as read: its object id, its pipe name with the fallback, its globalid text, and a
    // TPipe in which only the four manhole fields are filled.
    struct Pipe {
        qint64 oid = -1;
        QString pipeName;
        QString globalId;
        TPipe pipe;
    };
    // The table the index was built from; tableIndex compares it with == to decide whether the
    // index can be reused.
    gdb::Table table;
    QString nameColumn;
    // Only the pipes of the expected look-ups: a start manhole or a pipe name outside them is
    // queried.
    bool expectedOnly = false;
    // Copies of the expected keys at build time, already folded by dbKey.
    QSet<QString> manholes;
    QSet<QString> names;
    // Rows in cursor order; every hash below stores positions into this vector.
    std::vector<Pipe> rows;
    QHash<NamePair, QVector<int>> byEnds;       // (von, bis) in database comparison -> rows in order
    QHash<QString, QVector<int>> byNameColumn;  // pipe-name column value -> rows in order
    // Object id to position in rows; indexedGlobalId reads it.
    QHash<qint64, int> byOid;

    // Without expected look-ups the index holds the whole table, so every start and name counts as
    // held. With them, a miss means the index cannot answer and the caller queries the table.
    bool holdsStart(const QString& von) const { return !expectedOnly || manholes.contains(dbKey(von)); }
    bool holdsName(const QString& name) const { return !expectedOnly || names.contains(dbKey(name)); }
};

// The map layers that matching reads, with the pipes by their manholes and by their pipe name and the
// manhole names; every list is in layer order, every comparison exact.
struct PipeMatcher::MapIndex {
    const TGeoSet* geoSet = nullptr;
    QString prefix;
    QString nameColumn;
    int pipeLayer = -1;
    // [0] is the prefixed "awk_abwasserknoten" layer and [1] is the unprefixed
    // "awk_abwasserknoten2" layer; -1 means the layer was not found.
    int manholeLayers[2] = {-1, -1};
    // Element counts of the pipe layer and then of the two manhole layers at build time; mapIndex
    // rebuilds when any of them differs.
    int counts[3] = {0, 0, 0};
    QHash<NamePair, QVector<int>> byEnds;
    QHash<QString, QVector<int>> byName;
    // Per manhole layer, the non-empty "bezeichnung" values of the elements that are not deleted.
    QSet<QString> manholeNames[2];
};

// The callback may be empty; validation and pipeMatching_buildChain both check it before calling.
PipeMatcher::PipeMatcher(std::function<void(const QString&)> validationLine)
    : m_validationLine(std::move(validationLine))
{
}

PipeMatcher::~PipeMatcher() = default;

void PipeMatcher::setPipeNameColName(const QString& colName)
{
    // An empty setting means "bezeichnung". Both indexes are dropped because their keys depend on
    // the name column.
    m_pipeNameColName = colName.isEmpty() ? kBezeichnung : colName;
    resetIndexes();
}

void PipeMatcher::resetIndexes()
{
    m_tableIndex.reset();
    m_mapIndex.reset();
}

// Expected manholes and stripped names are keyed as the database compares, and empty ones are
// skipped. Only the table index is dropped, because the map index does not use these sets. Call
// this before matching so that the next table index reads only matching rows.
void PipeMatcher::expectLookups(const QSet<QString>& manholes, const QSet<QString>& inspectionNames)
{
    m_expectedManholes.clear();
    m_expectedNames.clear();
    for (const QString& m : manholes)
        if (!m.isEmpty())
            m_expectedManholes.insert(dbKey(m));
    for (const QString& n : inspectionNames) {
        const QString name = pipeMatching_stripSuffix(n);
        if (!name.isEmpty())
            m_expectedNames.insert(dbKey(name));
    }
    m_tableIndex.reset();
}

int PipeMatcher::indexedPipeCount() const
{
    // -1 means no table index has been built yet, which is distinct from 0 for an index of an
    // empty or fully filtered table.
    return m_tableIndex ? int(m_tableIndex->rows.size()) : -1;
}

bool PipeMatcher::indexedGlobalId(const gdb::Table& table, qint64 objectId, QString* globalId) const
{
    // Answers only from an index built for this same table. It also returns false when the object
    // id was not read, e.g. when expected look-ups filtered that row out. globalId is written only
    // when the result is true.
    if (!m_tableIndex || !(m_tableIndex->table == table))
        return false;
    const auto at = m_tableIndex->byOid.constFind(objectId);
    if (at == m_tableIndex->byOid.constEnd())
        return false;
    *globalId = m_tableIndex->rows[size_t(*at)].globalId;
    return true;
}

void PipeMatcher::validation(const QString& line) const
{
    if (m_validationLine)
        m_validationLine(line);
}

QString PipeMatcher::tablePipeNameColumn(const gdb::Table& table) const
{
    // The column name comes from the settings: only an existing field goes into a where clause.
    return table.findField(m_pipeNameColName) >= 0 ? m_pipeNameColName : kBezeichnung;
}

namespace {

// A field position of -1, i.e. a missing column, reads as empty text.
QString textOf(const gdb::Row& row, int field)
{
    return field < 0 ? QString() : row.valueText(field);
}

// Field positions are looked up once per table, and any of them may be -1.
struct RowFields {
    int vonBez, bisBez, vonRef, bisRef, nameCol, bezeichnung, globalId;
    RowFields(const gdb::Table& t, const QString& nameColumn)
        : vonBez(t.findField(kVonBez)), bisBez(t.findField(kBisBez)), vonRef(t.findField(kVonRef)),
          bisRef(t.findField(kBisRef)), nameCol(t.findField(nameColumn)), bezeichnung(t.findField(kBezeichnung)),
          globalId(t.findField(kGlobalId))
    {
    }
    TPipe pipe(const gdb::Row& row) const
    {
        TPipe p;
        p.vonBauwerkId = textOf(row, vonRef);
        p.bisBauwerkId = textOf(row, bisRef);
        p.vonBauwerkBez = textOf(row, vonBez);
        p.bisBauwerkBez = textOf(row, bisBez);
        return p;
    }
    QString pipeName(const gdb::Row& row) const { return pipeNameOf(textOf(row, nameCol), textOf(row, bezeichnung)); }
};

} // namespace

PipeMatcher::TableIndex& PipeMatcher::tableIndex(const gdb::Table& table)
{
    const QString nameColumn = tablePipeNameColumn(table);
    // Expected look-ups are not compared here, which is why expectLookups drops the index itself.
    if (m_tableIndex && m_tableIndex->table == table && m_tableIndex->nameColumn == nameColumn)
        return *m_tableIndex;
    m_tableIndex = std::make_unique<TableIndex>();
    TableIndex& idx = *m_tableIndex;
    idx.table = table;
    idx.nameColumn = nameColumn;
    const RowFields f(table, nameColumn);
    // Only the columns matching reads; with expected look-ups only the pipes that start at one of
    // the manholes or carry one of the names (the filter compares as the index keys).
    gdb::QueryFilter filter;
    if (!m_expectedManholes.isEmpty() || !m_expectedNames.isEmpty()) {
        idx.expectedOnly = true;
        idx.manholes = m_expectedManholes;
        idx.names = m_expectedNames;
        // Manhole and name keys are merged into one value list for both columns, so the index may
        // hold more rows than the look-ups need. holdsStart and holdsName still decide by the
        // separate sets.
        filter = gdb::QueryFilter::equalsAnyOf({kVonBez, nameColumn}, (m_expectedManholes + m_expectedNames).values());
    }
    filter.setSubFields({kVonBez, kBisBez, kVonRef, kBisRef, nameColumn, kBezeichnung, kGlobalId});
    gdb::Cursor cursor = table.search(filter);
    // Reading stops when the cursor becomes invalid or yields a null row.
    while (cursor) {
        const gdb::Row row = cursor.next();
        if (!row)
            break;
        // The row's position is taken before push_back, so it equals its index in rows.
        const int at = int(idx.rows.size());
        TableIndex::Pipe p;
        p.oid = row.oid();
        p.pipe = f.pipe(row);
        p.pipeName = f.pipeName(row);
        p.globalId = textOf(row, f.globalId);
        idx.byOid.insert(p.oid, at);
        // Null never equals a value in a query; an empty text is only ever looked up by value, and
        // lookups are made with non-empty values, so both may share the empty key.
        idx.byEnds[NamePair(dbKey(p.pipe.vonBauwerkBez), dbKey(p.pipe.bisBauwerkBez))].append(at);
        // Keyed by the name column itself rather than by the fallback pipe name, so the index
        // answers exactly what the equality query on that column in matchPipeInTable would return.
        idx.byNameColumn[dbKey(textOf(row, f.nameCol))].append(at);
        idx.rows.push_back(std::move(p));
    }
    return idx;
}

bool PipeMatcher::matchPipeInTable(const gdb::Table& table, const QString& fromManhole, const QString& toManhole,
                                   const QString& inspectionName, int& direction, TIntArray& objectIds)
{
    // Both outputs are reset on entry. On the by-name path, objectIds is filled before the chain
    // decides success.
    direction = pdUnknown;
    objectIds.clear();
    const QString name = pipeMatching_stripSuffix(inspectionName);
    if (table.isNull())
        return false;
    const QString nameColumn = tablePipeNameColumn(table);
    // With indexes switched off, every look-up queries the table.
    TableIndex* idx = m_useIndexes ? &tableIndex(table) : nullptr;

    // The pipes from `von` to `bis`: the first one, and the first one carrying the inspection's name.
    struct Hit {
        qint64 oid = -1;
        QString pipeName;
    };
    struct Direct {
        std::optional<Hit> first;
        std::optional<Hit> named;
    };
    // The index answers when it holds the start manhole. Otherwise the table is queried with
    // equality on both manhole columns, and reading stops once a named hit has been found.
    auto direct = [&](const QString& von, const QString& bis) {
        Direct d;
        auto take = [&](qint64 oid, const QString& pipeName) {
            if (!d.first)
                d.first = Hit{oid, pipeName};
            // The pipe name is compared exactly with the stripped inspection name, not by database
            // key.
            if (!d.named && pipeName == name)
                d.named = Hit{oid, pipeName};
        };
        if (idx && idx->holdsStart(von)) {
            for (int at : idx->byEnds.value(NamePair(dbKey(von), dbKey(bis))))
                take(idx->rows[size_t(at)].oid, idx->rows[size_t(at)].pipeName);
            return d;
        }
        const RowFields f(table, nameColumn);
        gdb::Cursor cursor = table.search(gdb::QueryFilter::equals(kVonBez, von).andEquals(kBisBez, bis));
        while (cursor && !d.named) {
            const gdb::Row row = cursor.next();
            if (!row)
                break;
            take(row.oid(), f.pipeName(row));
        }
        return d;
    };

    if (!fromManhole.isEmpty() && !toManhole.isEmpty()) {
        // Of several pipes between the two manholes the one named like the inspection, in flow
        // direction or against it, else the first one in flow direction, else the first one against it.
        Direct ways[2];
        ways[0] = direct(fromManhole, toManhole);
        // The reverse direction is queried only when no pipe in flow direction carries the name.
        if (!ways[0].named)
            ways[1] = direct(toManhole, fromManhole);
        // E.g. a flow-direction pipe with another name and a reverse pipe carrying the
        // inspection's name give way 1, which is against flow.
        int way = -1;
        if (ways[0].named || ways[1].named)
            way = ways[0].named ? 0 : 1;
        else if (ways[0].first || ways[1].first)
            way = ways[0].first ? 0 : 1;
        if (way >= 0) {
            const Hit hit = ways[way].named ? *ways[way].named : *ways[way].first;
            direction = way == 0 ? pdWithFlow : pdAgainstFlow;
            // The name differs only when no named pipe exists. The mismatch is reported, but the
            // pipe is still matched.
            if (hit.pipeName != name)
                validation(pipeMatching_lineNameMismatch(fromManhole, toManhole, name, hit.pipeName));
            objectIds.push_back(hit.oid);
            return true;
        }
    }
    // Without a name there is nothing to search by, and the result is no match.
    if (name.isEmpty())
        return false;

    // The pipes carrying the inspection's name, grown as they are read.
    m_pipes.clear();
    if (idx && idx->holdsName(name)) {
        for (int at : idx->byNameColumn.value(dbKey(name))) {
            m_pipes.push_back(idx->rows[size_t(at)].pipe);
            objectIds.push_back(idx->rows[size_t(at)].oid);
        }
    } else {
        const RowFields f(table, nameColumn);
        gdb::Cursor cursor = table.search(gdb::QueryFilter::equals(nameColumn, name));
        while (cursor) {
            const gdb::Row row = cursor.next();
            if (!row)
                break;
            m_pipes.push_back(f.pipe(row));
            objectIds.push_back(row.oid());
        }
    }
    if (m_pipes.empty())
        return false;
    // objectIds keeps every pipe read with the name, in read order; the chain only decides success
    // and direction.
    const PipeChainResult chain = pipeMatching_buildChain(m_pipes, fromManhole, toManhole, name, m_validationLine);
    direction = chain.matched ? chain.direction : pdUnknown;
    return chain.matched;
}

// ---- map -------------------------------------------------------------------------------------------------

namespace {

// Column positions of one pipe layer, looked up once. A missing name column falls back to
// "bezeichnung". Element positions count deleted elements too, and isLive filters them out.
struct MapPipeLayer {
    const TGeoSet& geoSet;
    int layer;
    int vonBez, bisBez, vonRef, bisRef, nameCol, bezeichnung;

    MapPipeLayer(const TGeoSet& g, int l, const QString& nameColumn)
        : geoSet(g), layer(l), vonBez(geoData_getColIndex(g, l, kVonBez)), bisBez(geoData_getColIndex(g, l, kBisBez)),
          vonRef(geoData_getColIndex(g, l, kVonRef)), bisRef(geoData_getColIndex(g, l, kBisRef)),
          nameCol(geoData_getColIndex(g, l, nameColumn)), bezeichnung(geoData_getColIndex(g, l, kBezeichnung))
    {
        if (nameCol < 0)
            nameCol = bezeichnung;
    }
    const TElement& element(int i) const { return geoSet.aLayers[size_t(layer)].aElements[size_t(i)]; }
    int count() const { return geoSet.aLayers[size_t(layer)].elementCount; }
    bool isLive(int i) const { return !element(i).isDeleted; }
    QString value(int i, int col) const { return geoData_getValue(element(i), col); }
    QString pipeName(int i) const { return pipeNameOf(value(i, nameCol), value(i, bezeichnung)); }
    TPipe pipe(int i) const
    {
        TPipe p;
        p.vonBauwerkId = value(i, vonRef);
        p.bisBauwerkId = value(i, bisRef);
        p.vonBauwerkBez = value(i, vonBez);
        p.bisBauwerkBez = value(i, bisBez);
        // Unlike the table path, map pipes carry their element length, which
        // pipeMatching_buildChain adds up into the chain length.
        p.geomLen = geoData_getElemLength(geoSet, layer, i);
        return p;
    }
};

int elementCountOf(const TGeoSet& geoSet, int layer)
{
    // A layer that was not found (-1) counts as empty.
    return layer < 0 ? 0 : geoSet.aLayers[size_t(layer)].elementCount;
}

bool manholeOnLayer(const TGeoSet& geoSet, int layer, const QString& name)
{
    // Linear scan: exact comparison with "bezeichnung" over the elements that are not deleted.
    if (layer < 0 || name.isEmpty())
        return false;
    const int col = geoData_getColIndex(geoSet, layer, kBezeichnung);
    if (col < 0)
        return false;
    const TLayer& l = geoSet.aLayers[size_t(layer)];
    for (int i = 0; i < l.elementCount; ++i)
        if (!l.aElements[size_t(i)].isDeleted && geoData_getValue(l.aElements[size_t(i)], col) == name)
            return true;
    return false;
}

} // namespace

// Reuse is decided by the geo set's address, the prefix, the name column, the three layer indexes
// and their element counts.
PipeMatcher::MapIndex& PipeMatcher::mapIndex(const TGeoSet& geoSet, const QString& tablePrefix)
{
    const int pipeLayer = geoData_getLayerIndex(geoSet, tablePrefix + QStringLiteral("awk_haltung"), true);
    const int manholes1 = geoData_getLayerIndex(geoSet, tablePrefix + QStringLiteral("awk_abwasserknoten"), true);
    // The second manhole layer is looked up without the prefix.
    const int manholes2 = geoData_getLayerIndex(geoSet, QStringLiteral("awk_abwasserknoten2"), true);
    const int counts[3] = {elementCountOf(geoSet, pipeLayer), elementCountOf(geoSet, manholes1),
                           elementCountOf(geoSet, manholes2)};
    if (m_mapIndex && m_mapIndex->geoSet == &geoSet && m_mapIndex->prefix == tablePrefix
        && m_mapIndex->nameColumn == m_pipeNameColName && m_mapIndex->pipeLayer == pipeLayer
        && m_mapIndex->manholeLayers[0] == manholes1 && m_mapIndex->manholeLayers[1] == manholes2
        && std::equal(counts, counts + 3, m_mapIndex->counts))
        return *m_mapIndex;
    m_mapIndex = std::make_unique<MapIndex>();
    MapIndex& idx = *m_mapIndex;
    idx.geoSet = &geoSet;
    idx.prefix = tablePrefix;
    idx.nameColumn = m_pipeNameColName;
    idx.pipeLayer = pipeLayer;
    idx.manholeLayers[0] = manholes1;
    idx.manholeLayers[1] = manholes2;
    std::copy(counts, counts + 3, idx.counts);
    if (pipeLayer >= 0) {
        const MapPipeLayer pipes(geoSet, pipeLayer, m_pipeNameColName);
        for (int i = 0; i < pipes.count(); ++i) {
            if (!pipes.isLive(i))
                continue;
            // Keys are the raw manhole names, not folded, so map look-ups compare exactly.
            idx.byEnds[NamePair(pipes.value(i, pipes.vonBez), pipes.value(i, pipes.bisBez))].append(i);
            idx.byName[pipes.pipeName(i)].append(i);
        }
    }
    for (int m = 0; m < 2; ++m) {
        const int layer = idx.manholeLayers[m];
        const int col = layer < 0 ? -1 : geoData_getColIndex(geoSet, layer, kBezeichnung);
        if (col < 0)
            continue;
        const TLayer& l = geoSet.aLayers[size_t(layer)];
        for (int i = 0; i < l.elementCount; ++i) {
            // Deleted elements read as empty and are skipped with the empty names.
            const QString value = l.aElements[size_t(i)].isDeleted ? QString() : geoData_getValue(l.aElements[size_t(i)], col);
            if (!value.isEmpty())
                idx.manholeNames[m].insert(value);
        }
    }
    return idx;
}

namespace {

// The pipes between the two manholes, either way round, in layer order (from the index of the pipes
// by their ends when there is one).
QVector<int> mapPipesBetween(const MapPipeLayer& pipes, const QHash<NamePair, QVector<int>>* byEnds,
                             const QString& fromManhole, const QString& toManhole)
{
    QVector<int> candidates;
    if (byEnds) {
        // Both directions are fetched and then sorted, giving layer order as the scan below does.
        // With the same manhole at both ends only one fetch is made, so a loop pipe is not listed
        // twice.
        candidates = byEnds->value(NamePair(fromManhole, toManhole));
        if (fromManhole != toManhole)
            candidates += byEnds->value(NamePair(toManhole, fromManhole));
        std::sort(candidates.begin(), candidates.end());
        return candidates;
    }
    for (int i = 0; i < pipes.count(); ++i) {
        if (!pipes.isLive(i))
            continue;
        const QString von = pipes.value(i, pipes.vonBez);
        const QString bis = pipes.value(i, pipes.bisBez);
        if ((von == fromManhole && bis == toManhole) || (bis == fromManhole && von == toManhole))
            candidates.append(i);
    }
    return candidates;
}

} // namespace

// Unlike the table path, the last candidate wins, and the last named one wins over it. E.g.
// candidates 4 named "H1" and 9 named "H2" with the name "H1": chosen becomes 9, then named 4
// replaces it.
bool PipeMatcher::matchMapByEnds(const TGeoSet& geoSet, const MapIndex* idx, int pipeLayer, const QString& fromManhole,
                                 const QString& toManhole, const QString& name, QString& info, double& gisLength,
                                 int& direction)
{
    const MapPipeLayer pipes(geoSet, pipeLayer, m_pipeNameColName);
    // The last candidate, or the last one carrying the inspection's name.
    int chosen = -1;
    int named = -1;
    for (int i : mapPipesBetween(pipes, idx ? &idx->byEnds : nullptr, fromManhole, toManhole)) {
        chosen = i;
        if (pipes.pipeName(i) == name)
            named = i;
    }
    if (named >= 0)
        chosen = named;
    if (chosen < 0)
        return false;
    gisLength = geoData_getElemLength(geoSet, pipeLayer, chosen);
    const QString von = pipes.value(chosen, pipes.vonBez);
    const QString bis = pipes.value(chosen, pipes.bisBez);
    // For a loop pipe with from equal to to, both tests hold and against flow wins because it is
    // set last.
    if (von == fromManhole && bis == toManhole)
        direction = pdWithFlow;
    if (bis == fromManhole && von == toManhole)
        direction = pdAgainstFlow;
    const QString pipeName = pipes.pipeName(chosen);
    if (pipeName == name) {
        info = pipeMatching_statusUnique();
    } else {
        validation(pipeMatching_lineNameMismatch(fromManhole, toManhole, name, pipeName));
        info = pipeMatching_statusOtherPipeName(pipeName);
    }
    return true;
}

// info takes the chain's status even when the chain fails, e.g. the topology text; matchPipeOnMap
// then replaces it with the manhole status.
bool PipeMatcher::matchMapByName(const TGeoSet& geoSet, const MapIndex* idx, int pipeLayer, const QString& fromManhole,
                                 const QString& toManhole, const QString& name, QString& info, double& gisLength,
                                 int& direction)
{
    const MapPipeLayer pipes(geoSet, pipeLayer, m_pipeNameColName);
    m_pipes.clear();
    if (idx) {
        for (int i : idx->byName.value(name))
            m_pipes.push_back(pipes.pipe(i));
    } else {
        for (int i = 0; i < pipes.count(); ++i)
            if (pipes.isLive(i) && pipes.pipeName(i) == name)
                m_pipes.push_back(pipes.pipe(i));
    }
    if (m_pipes.empty())
        return false;
    const PipeChainResult chain = pipeMatching_buildChain(m_pipes, fromManhole, toManhole, name, m_validationLine);
    info = chain.status;
    if (!chain.matched)
        return false;
    direction = chain.direction;
    gisLength = chain.length;
    return true;
}

QString PipeMatcher::mapManholeStatus(const TGeoSet& geoSet, const MapIndex* idx, const QString& tablePrefix,
                                      const QString& fromManhole, const QString& toManhole)
{
    // Empty manhole names count as not found. E.g. only the to manhole found gives the one-manhole
    // text naming the to manhole.
    bool found[2] = {false, false};
    const QString ends[2] = {fromManhole, toManhole};
    for (int e = 0; e < 2; ++e) {
        if (ends[e].isEmpty())
            continue;
        if (idx) {
            found[e] = idx->manholeNames[0].contains(ends[e]) || idx->manholeNames[1].contains(ends[e]);
        } else {
            found[e] = manholeOnLayer(geoSet,
                                      geoData_getLayerIndex(geoSet, tablePrefix + QStringLiteral("awk_abwasserknoten"), true),
                                      ends[e])
                       || manholeOnLayer(geoSet, geoData_getLayerIndex(geoSet, QStringLiteral("awk_abwasserknoten2"), true),
                                         ends[e]);
        }
    }
    if (!found[0] && !found[1])
        return pipeMatching_statusNothing();
    // Both manholes exist but neither direct nor named matching found a pipe.
    if (found[0] && found[1])
        return pipeMatching_statusBothManholes();
    return pipeMatching_statusOneManhole(found[0] ? fromManhole : toManhole);
}

// Tries matching by the two manholes first, then by the pipe name. When both fail, only a manhole
// status is returned. The outputs are reset again on failure because matchMapByName may have
// written them.
bool PipeMatcher::matchPipeOnMap(const TGeoSet& geoSet, const QString& tablePrefix, const QString& fromManhole,
                                 const QString& toManhole, const QString& inspectionName, QString& info,
                                 double& gisLength, int& direction)
{
    direction = pdUnknown;
    gisLength = 0;
    info.clear();
    const QString name = pipeMatching_stripSuffix(inspectionName);
    // The index is built or reused before the pipe layer is read from it, so both come from one
    // look-up.
    const MapIndex* idx = m_useIndexes ? &mapIndex(geoSet, tablePrefix) : nullptr;
    const int pipeLayer =
        idx ? idx->pipeLayer : geoData_getLayerIndex(geoSet, tablePrefix + QStringLiteral("awk_haltung"), true);
    bool matched = false;
    if (pipeLayer >= 0 && !fromManhole.isEmpty() && !toManhole.isEmpty())
        matched = matchMapByEnds(geoSet, idx, pipeLayer, fromManhole, toManhole, name, info, gisLength, direction);
    if (!matched && pipeLayer >= 0 && !name.isEmpty())
        matched = matchMapByName(geoSet, idx, pipeLayer, fromManhole, toManhole, name, info, gisLength, direction);
    if (!matched) {
        direction = pdUnknown;
        gisLength = 0;
        info = mapManholeStatus(geoSet, idx, tablePrefix, fromManhole, toManhole);
    }
    return matched;
}
