#include "importwizard/engine/transferselection.h"

#include "foundation/debugmessages.h"

#include <QCollator>
#include <algorithm>

TInterlis2LoadStatus transferSelection_load(TGeoSet& geoSet, const QString& fileName)
{
    debugMessage_write(QStringLiteral("Inspex"), 3, QStringLiteral("load VSAKEK data: ") + fileName);
    geoData_clearGeoSet(geoSet);
    return datasourceInterlis2_loadLayer(geoSet, -1, fileName);
}

int transferSelection_inspectionLayer(const TGeoSet& geoSet)
{
    return geoData_getLayerIndex(geoSet, QStringLiteral("KEK.Untersuchung"), true);
}

QList<TransferInspectionItem> transferSelection_items(const TGeoSet& geoSet)
{
    QList<TransferInspectionItem> items;
    const int layer = transferSelection_inspectionLayer(geoSet);
    if (layer < 0)
        return items;
    const int col = geoData_getColIndex(geoSet, layer, QStringLiteral("bezeichnung"));
    if (col < 0)
        return items;
    const TLayer& l = geoSet.aLayers[size_t(layer)];
    QSet<QString> taken;   // case-folded texts already listed
    for (int e = 0; e < l.elementCount; ++e) {
        const QString designation = geoData_getValue(l.aElements[size_t(e)], col);
        if (designation.isEmpty())
            continue;
        QString text = designation;
        for (int n = 2; taken.contains(text.toCaseFolded()); ++n)
            text = designation + QStringLiteral(" (#%1)").arg(n);
        taken.insert(text.toCaseFolded());
        items.append({text, e});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](const TransferInspectionItem& a, const TransferInspectionItem& b) {
        return collator.compare(a.text, b.text) < 0;
    });
    return items;
}

QSet<int> transferSelection_elementsOf(const QList<TransferInspectionItem>& items, const QStringList& texts)
{
    QSet<QString> wanted;
    for (const QString& t : texts)
        wanted.insert(t.toCaseFolded());
    QSet<int> elements;
    for (const TransferInspectionItem& item : items)
        if (wanted.contains(item.text.toCaseFolded()))
            elements.insert(item.element);
    return elements;
}
