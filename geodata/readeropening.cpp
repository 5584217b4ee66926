#include "geodata/readeropening.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"

ReaderOpening::ReaderOpening(const TGeoSet& geoSet, int layerIndex, const QString& fileName, Start start)
    : m_progress(start != Start::silent), m_dataFile(fileName)
{
    if (layerIndex >= 0) {
        const TLayer* layer = geoData_layer(geoSet, layerIndex);
        m_hasLayer = layer != nullptr;
        m_dataFile = layer ? layer->dataFilename : QString();
    }
    if (!m_progress)
        return;
    if (start == Start::fileText)
        showFileText();
    else
        debugMessage_setProgressText(language_loadStr(601, QStringLiteral("Lade Daten...")));
    debugMessage_setProgressPosition(0);
}

ReaderOpening::~ReaderOpening()
{
    if (!m_progress)
        return;
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
}

const QString& ReaderOpening::existing()
{
    if (!m_searched) {
        m_searched = true;
        if (m_hasLayer)
            m_existing = fileFunc_findExistingFile(m_dataFile);
    }
    return m_existing;
}

bool ReaderOpening::readOnly() { return !existing().isEmpty() && fileFunc_isReadOnly(m_existing); }

void ReaderOpening::showFileText(bool wholePath) const
{
    debugMessage_setProgressText(language_fmtLoadStr(
        602, {wholePath ? m_dataFile : fileFunc_extractFileName(m_dataFile)}, QStringLiteral("Lade Daten...  (%s)")));
}
