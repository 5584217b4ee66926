#include "importwizard/engine/inspectionimport.h"
#include "importwizard/engine/pipedamages.h"

#include "importwizard/engine/importsteps.h"
#include "importwizard/engine/nodeinspection.h"

InspectionImport::InspectionImport(ImportContext& context, ImportUserInteraction& user, ValueMapping& mapping,
                                   const InspectionImportOptions& options, int saveThreshold)
    : ImportRun(context, user, saveThreshold), m_mapping(mapping),
      m_matcher([this](const QString& line) { importsteps::validationLine(m_ctx, line); })
{
    m_matcher.setPipeNameColName(options.pipeNameColName);
    m_pipeSettings.media = options.media;
    m_pipeSettings.mediaRoot = options.mediaRoot;
    m_pipeSettings.searchFiles = options.searchFiles;
    m_pipeSettings.absolutePaths = options.absolutePaths;
    m_pipeSettings.dialog = options.dialog;
    m_pipeSettings.mapGeoSet = options.mapGeoSet;
    m_pipeSettings.mapTablePrefix = options.mapTablePrefix;
    m_pipeSettings.matcher = &m_matcher;
    m_pipeSettings.lookup = [this](const QString& table, const QString& column, const QString& value) {
        return m_mapping.getLookp(table, column, value);
    };
}

bool InspectionImport::importInspections()
{
    // The mapping lines are read once per run, before the first inspection asks for a code; answers
    // given during the run are added to them (and to the file) by the mapping itself.
    m_mapping.load();
    // Said where the user reads what the run did, not only in the log window: a code stored in the
    // file may be asked again.
    if (!m_mapping.loadFailure().isEmpty())
        importsteps::validationLine(m_ctx, QStringLiteral("WARNUNG: Die Zuordnungen der Auswahllisten konnten nicht "
                                                          "gelesen werden, schon zugeordnete Werte können erneut "
                                                          "abgefragt werden: ")
                                               + m_mapping.loadFailure());
    // The profile and material lists of the target, for the damages that describe the pipe itself.
    m_damageLookups = pipeDamages_readLookups(m_ctx);
    expectGisLookups();
    return ImportRun::importInspections();
}

void InspectionImport::expectGisLookups()
{
    QSet<QString> manholes;
    QSet<QString> pipeNames;
    QSet<QString> sia405Ids;
    QSet<QString> globalIds;
    QSet<QString> nodeNames;
    const int layer = m_ctx.inspectionLayer;
    const int count = m_ctx.transfer && layer >= 0 ? m_ctx.transfer->aLayers[size_t(layer)].elementCount : 0;
    for (int e = 0; e < count; ++e) {
        if (!isSelected(e))
            continue;
        const auto in = [&](const char* column) { return importsteps::value(m_ctx, layer, e, column); };
        const QString tid = in("tid");
        // A repeated TID is written with its first ticked inspection only.
        if (tid.isEmpty() || m_ctx.firstInspectionByTid.value(tid, e) != e)
            continue;
        if (m_ctx.pipeDamagesByInspection.contains(tid)) {
            manholes << in("vonpunktbezeichnung") << in("bispunktbezeichnung");
            pipeNames << in("bezeichnung");
        }
        if (m_ctx.nodeDamagesByInspection.contains(tid)) {
            sia405Ids << in("abwasserbauwerkrefref");
            globalIds << in("abwasserbauwerkrefExtref");
            nodeNames << nodeInspection_nodeName(in("bezeichnung"));
        }
    }
    m_matcher.expectLookups(manholes, pipeNames);
    m_ctx.nodeLookups = std::make_shared<NodeLookups>();
    m_ctx.nodeLookups->expectLookups(m_ctx.table(ImportTable::GisNode), m_ctx.table(ImportTable::GisStructure), sia405Ids,
                                     globalIds, nodeNames);
}

bool InspectionImport::writePipeInspection(int inspectionIndex)
{
    m_lastPipe = PipeInspectionResult();
    if (!importPipeInspection(*this, m_ctx, m_pipeSettings, inspectionIndex, m_lastPipe))
        return false;
    // The damages follow their inspection, with their photo references.
    return importPipeDamages(*this, m_ctx, m_pipeSettings, m_damageLookups, inspectionIndex, m_lastPipe);
}

bool InspectionImport::writeNodeInspection(int inspectionIndex)
{
    return importNodeInspection(*this, m_ctx, m_mapping, inspectionIndex);
}
