/*
 * Reads a transfer file into a geo set and lists its inspections for selection, keyed by their
 * element index. listedItems walks the inspection layer in element order and makes repeated
 * designations unique with " (#n)". sortedItems orders that list by the locale's collation, and
 * the two public list functions differ only in whether progress is reported. The list digest sorts
 * items back into element order, so it does not depend on display order. The file digest hashes
 * the raw bytes and gives '' on any read failure.
 */
#include "importwizard/engine/transferselection.h"

#include "foundation/debugmessages.h"
#include "platform/wholefile.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QHash>
#include <algorithm>

TInterlis2LoadStatus transferSelection_load(TGeoSet& geoSet, const QString& fileName, qint64* endsEarlyAtLine,
                                            std::vector<TInterlis2ObjectNotRead>* objectsNotRead, QString* readError)
{
    debugMessage_write(QStringLiteral("Inspex"), 3, QStringLiteral("load VSAKEK data: ") + fileName);
    // Cleared first so that layers of an earlier transfer do not remain beside the new one.
    geoData_clearGeoSet(geoSet);
    TInterlis2Load load = datasourceInterlis2_load(geoSet, -1, fileName);
    if (endsEarlyAtLine)
        *endsEarlyAtLine = load.endsEarlyAtLine;
    if (objectsNotRead)
        *objectsNotRead = std::move(load.objectsNotRead);
    if (readError)
        *readError = load.readError;
    return load.status;
}

QString transferSelection_incompleteStatus(qint64 lastLine)
{
    return QStringLiteral("Datei nur bis Zeile %1 gelesen: sie endet vor </TRANSFER>.").arg(lastLine);
}

int transferSelection_inspectionLayer(const TGeoSet& geoSet)
{
    return geoData_getLayerIndex(geoSet, QStringLiteral("KEK.Untersuchung"), true);
}

namespace {

// The items in element order; progress: the progress callback follows the work.
QList<TransferInspectionItem> listedItems(const TGeoSet& geoSet, int* namesTried, bool progress)
{
    QList<TransferInspectionItem> items;
    int tried = 0;
    const int layer = transferSelection_inspectionLayer(geoSet);
    // Without the layer or its "bezeichnung" column, col is -1: the list is empty and namesTried
    // is 0.
    const int col = layer < 0 ? -1 : geoData_getColIndex(geoSet, layer, QStringLiteral("bezeichnung"));
    if (col >= 0) {
        const TLayer& l = geoSet.aLayers[size_t(layer)];
        if (progress) {
            debugMessage_setProgressText(QStringLiteral("Bezeichnungen eindeutig machen..."));
            debugMessage_setProgressMax(l.elementCount);
        }
        QSet<QString> taken;             // case-folded texts already listed
        QHash<QString, int> nextNumber;  // case-folded designation -> the next " (#n)" to try
        // Trace for designations "H1", "h1", "H1": the first takes "H1"; the second finds key "h1"
        // taken, tries n=2 and takes "h1 (#2)", storing 3 as the next number; the third tries n=3
        // and takes "H1 (#3)". Five names are tried in all.
        for (int e = 0; e < l.elementCount; ++e) {
            if (progress)
                debugMessage_setProgressPosition(e + 1);
            const QString designation = geoData_getValue(l.aElements[size_t(e)], col);
            if (designation.isEmpty())
                continue;
            // A repeated designation takes the first free number, counted on from its last one: the
            // numbers below are taken already (the set only grows), so each name is tried once.
            QString text = designation;
            const QString key = designation.toCaseFolded();
            ++tried;
            if (taken.contains(key)) {
                int n = nextNumber.value(key, 2);
                for (;; ++n) {
                    text = designation + QStringLiteral(" (#%1)").arg(n);
                    ++tried;
                    if (!taken.contains(text.toCaseFolded()))
                        break;
                }
                nextNumber.insert(key, n + 1);
            }
            taken.insert(text.toCaseFolded());
            items.append({text, e});
        }
        if (progress) {
            // Resets the progress display once the loop is done, so a later step starts from a
            // cleared bar and text.
            debugMessage_setProgressPosition(0);
            debugMessage_setProgressText(QString());
        }
    }
    if (namesTried)
        *namesTried = tried;
    return items;
}

// The items in the list's order: case-insensitive, in the locale's order.
QList<TransferInspectionItem> sortedItems(const TGeoSet& geoSet, int* namesTried, bool progress)
{
    QList<TransferInspectionItem> items = listedItems(geoSet, namesTried, progress);
    if (!items.isEmpty()) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // The stable sort keeps element order among texts the collator ranks equal, such as "H1"
        // and "h1".
        std::stable_sort(items.begin(), items.end(),
                         [&](const TransferInspectionItem& a, const TransferInspectionItem& b) {
                             return collator.compare(a.text, b.text) < 0;
                         });
    }
    return items;
}

} // namespace

QList<TransferInspectionItem> transferSelection_items(const TGeoSet& geoSet, int* namesTried)
{
    return sortedItems(geoSet, namesTried, true);
}

QList<TransferInspectionItem> transferSelection_list(const TGeoSet& geoSet)
{
    return sortedItems(geoSet, nullptr, false);
}

QSet<int> transferSelection_elementsOf(const QList<TransferInspectionItem>& items, const QStringList& texts)
{
    // Both sides are case-folded, so a selected text matches its item in any case; repeated texts
    // add nothing.
    QSet<QString> wanted;
    for (const QString& t : texts)
        wanted.insert(t.toCaseFolded());
    QSet<int> elements;
    for (const TransferInspectionItem& item : items)
        if (wanted.contains(item.text.toCaseFolded()))
            elements.insert(item.element);
    return elements;
}

QByteArray transferSelection_listDigest(const QList<TransferInspectionItem>& items)
{
    QList<const TransferInspectionItem*> byElement;
    byElement.reserve(items.size());
    for (const TransferInspectionItem& item : items)
        byElement << &item;
    // Sorting the pointers by element index makes the digest independent of how the page sorted
    // the items.
    std::sort(byElement.begin(), byElement.end(),
              [](const TransferInspectionItem* a, const TransferInspectionItem* b) { return a->element < b->element; });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const TransferInspectionItem* item : std::as_const(byElement)) {
        // The tab and newline separators keep the boundary between one element's index and text,
        // and the next element, in the hashed bytes.
        hash.addData(QByteArray::number(item->element) + '\t');
        hash.addData(item->text.toUtf8() + '\n');
    }
    return hash.result().toHex();
}

QByteArray transferSelection_fileDigest(const QString& fileName, PlatformFileStamp* stamp)
{
    PlatformFileStream file(fileName);
    if (!file.open())
        return QByteArray();
    // The stamp is taken before the bytes are read, so a write during the read leaves a stamp that
    // differs afterwards.
    if (stamp)
        *stamp = platform_fileStamp(fileName);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        // Reads in 1 MiB blocks; a failed block ends the digest with '' instead of a hash of part
        // of the file.
        const QByteArray block = file.read(1 << 20);
        if (file.failed())
            return QByteArray();
        hash.addData(block);
    }
    // The last check catches a failure that ends the loop through atEnd.
    return file.failed() ? QByteArray() : hash.result().toHex();
}
