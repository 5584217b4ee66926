/*
 * Implements the opening shared by the layer readers and the head probe used by content tests.
 * ReaderOpening picks the data file (the given name, or the named layer's own file) and sets and
 * later resets the progress unless silent. It looks the file up on disk lazily, on the first
 * existing() call, and readOnly, found and refused all share that one lookup. FileProbe::read
 * keeps up to kHeadBytes of the file, and firstLines reopens the file only when that head cannot
 * supply the lines.
 */
#include "geodata/readeropening.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"

#include "platform/filesystem.h"
#include "platform/wholefile.h"

#include <sys/stat.h>

namespace {

bool isRegularFile(const QString& path)
{
    struct stat st {};
    // A failed stat also counts as not regular, so a path that cannot be examined is refused too.
    return platform_statPath(path, st) && S_ISREG(st.st_mode);
}

} // namespace

bool readerOpening_refusesFile(const QString& existing, const QString& name)
{
    if (isRegularFile(existing))
        return false;
    const QString text = QStringLiteral("Datei '%1' wird nicht gelesen: sie ist keine gewöhnliche Datei.").arg(name);
    debugMessage_write(QStringLiteral("ReaderOpening"), 0, text);
    debugMessage_showUserMessage(text);
    return true;
}

ReaderOpening::ReaderOpening(const TGeoSet& geoSet, int layerIndex, const QString& fileName, Start start)
    : m_progress(start != Start::silent), m_dataFile(fileName)
{
    if (layerIndex >= 0) {
        const TLayer* layer = geoData_layer(geoSet, layerIndex);
        m_hasLayer = layer != nullptr;
        // For an index naming no layer, m_hasLayer stays false, and existing() then never
        // searches.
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
    // Undoes what the constructor set; a silent opening set nothing and resets nothing.
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
}

const QString& ReaderOpening::existing()
{
    // The search runs once, so the user is told of a refused file only once. Clearing m_existing
    // makes every later call report no file.
    if (!m_searched) {
        m_searched = true;
        if (m_hasLayer)
            m_existing = fileFunc_findExistingFile(m_dataFile);
        m_refused = !m_existing.isEmpty() && readerOpening_refusesFile(m_existing, m_dataFile);
        if (m_refused)
            m_existing.clear();
    }
    return m_existing;
}

bool ReaderOpening::readOnly() { return !existing().isEmpty() && fileFunc_isReadOnly(m_existing); }

int ReaderOpening::fileLayer(TGeoSet& geoSet, int layerIndex) const
{
    if (layerIndex >= 0)
        return layerIndex;
    // Reached only for a whole-file load (-1); the new layer takes its layer and table name from
    // the file's name.
    const int added = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(added)];
    layer.layerName = fileFunc_extractFileName(m_dataFile);
    layer.tableName = layer.layerName;
    layer.dataFilename = m_dataFile;
    return added;
}

void ReaderOpening::showFileText(bool wholePath) const
{
    debugMessage_setProgressText(language_fmtLoadStr(
        602, {wholePath ? m_dataFile : fileFunc_extractFileName(m_dataFile)}, QStringLiteral("Lade Daten...  (%s)")));
}

FileProbe FileProbe::read(const QString& fileName)
{
    FileProbe probe;
    probe.fileName = fileName;
    probe.existing = fileFunc_findExistingFile(fileName);
    if (!probe.existing.isEmpty() && !isRegularFile(probe.existing))
        probe.existing.clear();
    if (probe.existing.isEmpty())
        return probe;
    PlatformFileStream file(probe.existing);
    if (!file.open())
        return probe;
    probe.head = file.read(kHeadBytes);
    // A failed read leaves the probe with no head and no existing file, the same as a file that
    // could not be opened.
    if (file.failed()) {
        // A head cut by a read error is no head of the file, and no whole file either.
        debugMessage_write(QStringLiteral("ReaderOpening"), 1, file.failureText());
        probe.head.clear();
        probe.existing.clear();
        return probe;
    }
    // A short read or a stream at its end means the head is the whole file. A 10240-byte file
    // reads short, while a file of exactly 65536 bytes is only known whole through atEnd.
    probe.whole = probe.head.size() < kHeadBytes || file.atEnd();
    return probe;
}

QList<QByteArray> FileProbe::firstLines(int maxLines) const
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (lines.size() < maxLines && start < head.size()) {
        const qsizetype lf = head.indexOf('\n', start);
        // Bytes without a line feed form a last line only when head is the whole file; otherwise
        // the line continues past kHeadBytes.
        if (lf < 0 && !whole)
            break;  // the line runs on behind the head
        const qsizetype end = lf < 0 ? head.size() : lf + 1;
        lines.append(head.sliced(start, end - start));
        start = end;
    }
    // Example: a whole file with 2 lines and maxLines 5 returns those 2 without reopening.
    if (lines.size() == maxLines || (whole && start >= head.size()))
        return lines;
    // The head ended before: the lines are read from the file.
    lines.clear();
    // The file is read from its start because the head lines were dropped.
    PlatformFileStream file(existing);
    if (!file.open())
        return lines;
    while (lines.size() < maxLines && !file.atEnd())
        lines.append(file.readLine());
    // The lines of a file that cannot be read to them are none.
    if (file.failed())
        lines.clear();
    return lines;
}
