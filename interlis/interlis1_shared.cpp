// The steps that both INTERLIS 1 transfer readers share: the held-lines reader
// (datasourceinterlis.cpp) and the streaming reader (datasourceinterlisbigdata.cpp) call them, and
// neither reader calls into the other.

#include "interlis/interlis1_shared.h"

#include <cmath>
#include <limits>

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "geodata/layerbudget.h"
#include "geodata/postload.h"

namespace {

// Parses with NaN as the fallback, so a text that does not parse can be told apart from a real 0.
// In that case ok is false and 0.0 is returned. A text that parses to NaN itself also gives ok
// false.
double toDouble(QStringView text, bool& ok)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double v = strings_strToFloatDef(text, nan);
    ok = !std::isnan(v);
    return ok ? v : 0.0;
}

}  // namespace

namespace itfread {

QString keyword(QStringView line)
{
    // Trimming first means leading blanks do not matter, so "  OBJE 1" gives "OBJE". Only the
    // first four characters count, so "TABLE" and "TABL" yield the same keyword.
    QStringView t = line.trimmed();
    if (t.size() < 4) return QString();
    return text_upperAZ(t.left(4).toString());
}

QString locateModelFile(const QString& iliFileName, const QString& modelName, const QString& transferFile)
{
    // The order is: the given file, then the search by model name for this transfer, then an
    // open-file dialog. Only the first that exists is returned.
    if (!iliFileName.isEmpty() && fileFunc_fileExists(iliFileName)) return iliFileName;
    QString found = iliDef_findModelFile(modelName, transferFile);
    if (fileFunc_fileExists(found)) return found;
    // The dialog starts with this pattern and writes the picked file back into chosen. A cancelled
    // dialog, or a picked file that does not exist, falls through to the message.
    QString chosen = QStringLiteral("*.ili");
    const QString title = language_fmtLoadStr(4104, {modelName}, QStringLiteral("Interlis-Modell '%s'"));
    const QString filter =
        language_loadStr(4105, QStringLiteral("Interlis-Definitionsdatei (*.ili)|*.ili"));
    if (windowsDialogs_openFileDialog(nullptr, QStringLiteral("ili"), filter,
                                      iliDef_programFolder() + QStringLiteral("/interlis"), title, chosen) &&
        fileFunc_fileExists(chosen))
        return chosen;
    // The message names the search result, not the dialog's choice. The result may be empty when
    // the search found nothing.
    debugMessage_showUserMessage(
        language_fmtLoadStr(4101, {found}, QStringLiteral("Interlis-Definitionsdatei '%s' nicht gefunden.")));
    return QString();
}

void createLayers(TGeoSet& geoSet, const TIliDefModelDescr& model, const QString& fileName, bool readOnly,
                  GeoLayerBudget& budget)
{
    // Each model table asks the budget on its own, and a refused table does not stop the later
    // ones. Layer indices therefore need not line up with model table indices, and tableLayer
    // finds layers by their "topic/table" name.
    for (size_t t = 0; t < model.aTables.size(); ++t) {
        const TIliDefTableDescr& table = model.aTables[t];
        if (!budget.take(table.topicName + u'/' + table.tableName)) continue;
        const int l = geoData_addLayer(geoSet);
        if (l < 0) continue;
        TLayer& layer = geoSet.aLayers[size_t(l)];
        layer.layerName = table.topicName + u'/' + table.tableName;
        layer.tableName = layer.layerName;
        layer.dataFilename = fileName;
        datasourceInterlis_createColumns(geoSet, l, model, int(t));
        bool hasVAlign = false;
        // Only attributes with at least one value count. For rotation, each matching attribute
        // overwrites the last, so the last degrees, radians or grads attribute wins.
        for (const TIliDefAttributeDescr& a : table.aAttributes) {
            if (a.numOfValues < 1) continue;
            if (a.variableType == idtVAlignment) hasVAlign = true;
            if (text_sameText(a.name, u"justification")) layer.labelJustColName = a.name;
            if (a.variableType == idtDegrees || a.variableType == idtRadians || a.variableType == idtGrads) {
                layer.pointRotColName = a.name;
                layer.pointRotMode = a.variableType == idtDegrees ? 3 : a.variableType == idtRadians ? 4 : 2;
            }
        }
        // The label column is the first attribute named "label" (A-Z folded). Only when there is
        // none and the table has a vertical alignment attribute does the first text attribute take
        // its place.
        QString labelName;
        for (const TIliDefAttributeDescr& a : table.aAttributes)
            if (a.numOfValues > 0 && text_sameText(a.name, u"label")) {
                labelName = a.name;
                break;
            }
        if (labelName.isEmpty() && hasVAlign)
            for (const TIliDefAttributeDescr& a : table.aAttributes)
                if (a.numOfValues > 0 && a.variableType == idtText) {
                    labelName = a.name;
                    break;
                }
        layer.labelTextColName = labelName;
        layer.isReadOnlyUserSet = readOnly;
        layer.isReadOnlyData = readOnly;
    }
}

void applyGeometryType(TLayer& layer, const TIliDefTableDescr& table)
{
    if (table.geomType == igArea || table.geomType == igPolyline) layer.graphicType = gtLine;
    if (table.geomType == igSurface) layer.graphicType = gtShape;
    if (layer.graphicType >= gtLine) {
        layer.pointXCoordIdx = -1;
        layer.pointYCoordIdx = -1;
        layer.pointXCoordName.clear();
        layer.pointYCoordName.clear();
    }
}

void prepareLayer(TLayer& layer, int elemCount, int pointCount)
{
    // Counts start at 0 while the arrays are sized ahead. Reserved element slots are marked
    // deleted and point slots carry elemIndex -1, so room not yet filled counts as free. A
    // negative count gives an empty array.
    layer.elementCount = 0;
    layer.aElements.clear();
    layer.aElements.resize(size_t(std::max(elemCount, 0)));
    for (TElement& e : layer.aElements) e.isDeleted = true;
    layer.pointCount = 0;
    layer.aPoints.clear();
    TPnt freeSlot;
    freeSlot.elemIndex = -1;
    layer.aPoints.resize(size_t(std::max(pointCount, 0)), freeSlot);
    layer.aElementDrawOrderIndexies.clear();
}

static void appendPoint(TLayer& layer, int elemIndex, double x, double y, double z, bool isArc, int& usedPoints)
{
    // When the counted room runs out, the array grows by 100000 free slots. This happens, for
    // example, when the counts came from a different state of the file. It keeps usedPoints a
    // valid index.
    if (size_t(usedPoints) >= layer.aPoints.size()) {
        TPnt freeSlot;
        freeSlot.elemIndex = -1;
        layer.aPoints.resize(layer.aPoints.size() + 100000, freeSlot);
    }
    TPnt& p = layer.aPoints[size_t(usedPoints)];
    p.x = x;
    p.y = y;
    p.z = z;
    p.isArcPnt = isArc;
    p.elemIndex = elemIndex;
    p.seqIndex = 0;
    TElement& e = layer.aElements[size_t(elemIndex)];
    // An element's first point sets its start and every point moves its end. The points of one
    // element must therefore be appended without another element's points in between.
    if (e.startPointIndex < 0) e.startPointIndex = usedPoints;
    e.endPointIndex = usedPoints;
    ++usedPoints;
}

int readObject(TGeoSet& geoSet, int layerIndex, QStringView line, bool pointLayerRule, int& usedPoints)
{
    const int e = geoData_addElement(geoSet, layerIndex, false, 100000);
    if (e < 0) return -1;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    TElement& element = layer.aElements[size_t(e)];
    element.startPointIndex = -1;
    element.endPointIndex = -1;
    // Word 0 is the keyword, so column k takes word k+1. A missing word gives an empty value.
    const QStringList words = line.toString().split(u' ', Qt::SkipEmptyParts);
    const int pointCol = layer.pointXCoordIdx;
    QString values;
    double x = 0, y = 0;
    bool okX = false, okY = false;
    for (size_t k = 0; k < layer.aColumns.size(); ++k) {
        QString v = qsizetype(k + 1) < words.size() ? words[qsizetype(k + 1)] : QString();
        // "@" stands for an empty value. In every other value, '_' is read as a blank before
        // trimming.
        if (v == u"@") {
            v.clear();
        } else {
            v.replace(u'_', u' ');
            v = v.trimmed();
            // The coordinates are read from the point column and the one after it. For example,
            // pointCol 2 reads x from word 3 and y from word 4.
            if (int(k) == pointCol) x = toDouble(v, okX);
            if (pointCol >= 0 && int(k) == pointCol + 1) y = toDouble(v, okY);
        }
        values += geoData_encodeValue(v);
        values += u'#';
    }
    element.sColumnValues = values;
    // With pointLayerRule, only point layers get the object's own point; without it, line layers
    // get one too. The point is added only when both coordinates parsed.
    const bool wantsPoint = pointLayerRule ? layer.graphicType == gtPoint
                                           : (layer.graphicType == gtPoint || layer.graphicType == gtLine);
    if (wantsPoint && pointCol >= 0 && okX && okY) appendPoint(layer, e, x, y, 0, false, usedPoints);
    return e;
}

void readPoint(TGeoSet& geoSet, int layerIndex, int elemIndex, QStringView line, bool isArc, int& usedPoints)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    // Point lines with no valid element of this layer are dropped. Examples are a line before the
    // first OBJE of the table, or one after an OBJE that failed.
    if (!layer || elemIndex < 0 || elemIndex >= layer->elementCount) return;
    const QString w1 = datasourceInterlis_getBlankWord(line, 1);
    const QString w2 = datasourceInterlis_getBlankWord(line, 2);
    const QString w3 = datasourceInterlis_getBlankWord(line, 3);
    // x and y fall back to 0 when they do not parse. z stays NaN when it is missing, "@" or does
    // not parse.
    const double x = strings_strToFloatDef(w1, 0);
    const double y = strings_strToFloatDef(w2, 0);
    double z = std::numeric_limits<double>::quiet_NaN();
    if (!w3.isEmpty() && w3 != u"@") z = strings_strToFloatDef(w3, z);
    appendPoint(*layer, elemIndex, x, y, z, isArc, usedPoints);
}

void reportMissingEnd(const QString& transferFile)
{
    debugMessage_showUserMessage(language_fmtLoadStr(
        4106, {transferFile}, QStringLiteral("Interlis-Datei '%s' endet vor ENDE und ist unvollständig.")));
}

void readModel(TIliDefModelDescr& model, const QString& iliFile, const QString& modelName, const QString& module)
{
    debugMessage_write(module, 2, QStringLiteral("Read interlis def file \"%1\".").arg(iliFile));
    iliDef_readModel(model, iliFile);
    // A name mismatch only tells the user. The model that was read is kept and used anyway.
    if (!text_sameText(model.modelName, modelName))
        debugMessage_showUserMessage(
            language_loadStr(4102, QStringLiteral("Modellnamen ITF und ILI stimmen nicht überein.")));
}

void addLayersOrSetReadOnly(TGeoSet& geoSet, int layerIndex, const TIliDefModelDescr& model, const QString& fileName,
                            bool readOnly, GeoLayerBudget& budget)
{
    if (layerIndex < 0) {
        createLayers(geoSet, model, fileName, readOnly, budget);
    } else if (size_t(layerIndex) < geoSet.aLayers.size()) {
        geoSet.aLayers[size_t(layerIndex)].isReadOnlyUserSet = readOnly;
        geoSet.aLayers[size_t(layerIndex)].isReadOnlyData = readOnly;
    }
}

void endTable(TGeoSet& geoSet, int& current, int& usedPoints, int& lastElem)
{
    // Resetting lastElem to -1 keeps points after the next TABL from attaching to an element of
    // the previous table.
    if (current >= 0) finishLayer(geoSet, current, usedPoints);
    current = -1;
    usedPoints = 0;
    lastElem = -1;
}

int tableLayer(TGeoSet& geoSet, int layerIndex, int firstNew, const TIliDefModelDescr& model, int modelTable,
               const QString& full)
{
    if (modelTable < 0) return -1;
    if (layerIndex < 0) {
        // The search starts at firstNew, so layers of the same name from earlier loads are not
        // filled again. The first matching layer is returned.
        for (int l = std::max(firstNew, 0); l < int(geoSet.aLayers.size()); ++l)
            if (text_sameText(geoSet.aLayers[size_t(l)].tableName, full)) return l;
        return -1;
    }
    // A single-layer load only accepts the table that the layer is named for. Every other table
    // gives -1 and is skipped by the caller.
    if (size_t(layerIndex) >= geoSet.aLayers.size() || !text_sameText(geoSet.aLayers[size_t(layerIndex)].tableName, full))
        return -1;
    datasourceInterlis_createColumns(geoSet, layerIndex, model, modelTable);
    geoSet.aLayers[size_t(layerIndex)].isInvalidData = false;
    return layerIndex;
}

void beginTable(TLayer& layer, const TIliDefTableDescr& table)
{
    applyGeometryType(layer, table);
    debugMessage_setProgressText(language_fmtLoadStr(602, {layer.tableName}, QStringLiteral("Lade Daten...  (%s)")));
}

void readDataLine(TGeoSet& geoSet, int current, QStringView kw, QStringView line, bool pointLayerRule,
                  int& lastElem, int& usedPoints)
{
    if (kw == u"OBJE") {
        // A failed or layerless OBJE sets lastElem to -1. The point lines that follow it are then
        // dropped rather than added to the previous object.
        lastElem = current >= 0 ? readObject(geoSet, current, line, pointLayerRule, usedPoints) : -1;
    } else if (kw == u"STPT" || kw == u"LIPT" || kw == u"ARCP") {
        if (current >= 0 && lastElem >= 0) readPoint(geoSet, current, lastElem, line, kw == u"ARCP", usedPoints);
    }
}

void finishLayer(TGeoSet& geoSet, int layerIndex, int usedPoints)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // The arrays are cut to elementCount and usedPoints, dropping the reserved slots that were
    // never filled, before the post-load processing runs.
    layer->aElements.resize(size_t(std::max(layer->elementCount, 0)));
    layer->aPoints.resize(size_t(std::max(usedPoints, 0)));
    layer->pointCount = usedPoints;
    geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
}

}  // namespace itfread

QString datasourceInterlis_getBlankWord(QStringView line, int n)
{
    qsizetype i = 0;
    const qsizetype len = line.size();
    // Each round skips a run of blanks and then finds the end of the word. Only the space
    // character separates words. For example, "TABL  Parcel" with n 1 gives "Parcel", and n 2
    // gives ''.
    for (int k = 0;; ++k) {
        while (i < len && line[i] == u' ') ++i;
        if (i >= len) return QString();
        qsizetype j = i;
        while (j < len && line[j] != u' ') ++j;
        if (k == n) return line.mid(i, j - i).toString();
        i = j;
    }
}

int datasourceInterlis_getPointColumnIndex(const TIliDefModelDescr& model, int tableIndex)
{
    if (tableIndex < 0 || size_t(tableIndex) >= model.aTables.size()) return -1;
    const TIliDefTableDescr& table = model.aTables[size_t(tableIndex)];
    // A geometry attribute with at least two values counts as the point only when the next model
    // table is an area table.
    const bool nextIsArea = size_t(tableIndex) + 1 < model.aTables.size() &&
                            model.aTables[size_t(tableIndex) + 1].geomType == igArea;
    int column = 0, found = -1;
    for (const TIliDefAttributeDescr& a : table.aAttributes) {
        if (a.variableType == idtCoord2 || a.variableType == idtCoord3 ||
            (a.variableType == idtGeometry && a.numOfValues >= 2 && nextIsArea))
            found = column;
        // Columns are counted by numOfValues, matching the one column per value that createColumns
        // makes. The last matching attribute wins. For example, attributes of 1 and 2 values
        // followed by a Coord2 attribute give column 3.
        column += std::max(a.numOfValues, 0);
    }
    return found;
}

void datasourceInterlis_createColumns(TGeoSet& geoSet, int layerIndex, const TIliDefModelDescr& model,
                                      int tableIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || tableIndex < 0 || size_t(tableIndex) >= model.aTables.size()) return;
    const TIliDefTableDescr& table = model.aTables[size_t(tableIndex)];
    layer->aColumns.clear();
    for (size_t ai = 0; ai < table.aAttributes.size(); ++ai) {
        const TIliDefAttributeDescr& a = table.aAttributes[ai];
        // Ident attributes become "autoinc"; every other attribute takes the type that the model
        // gives its column.
        const QString colType = a.variableType == idtIdent ? QStringLiteral("autoinc")
                                                           : iliDef_getColumnType(model, tableIndex, int(ai));
        for (int v = 0; v < a.numOfValues; ++v) {
            // Extra values get numbered names. For example, an attribute "Pos" with three values
            // gives the columns "Pos", "Pos1" and "Pos2", all of the same type.
            geoData_addColumn(*layer, v == 0 ? a.name : a.name + QString::number(v), colType);
            TColumn& c = layer->aColumns.back();
            if (a.variableType == idtEnum)
                for (qsizetype k = 0; k < a.slValues.count(); ++k)
                    geoData_addDomainValue(c, QString::number(k), a.slValues[k]);
            if (a.variableType == idtReference) {
                c.relationTableName = table.topicName + u'/' + a.joinTableName;
                c.relationColName = QStringLiteral("gid");
            }
        }
    }
    const int pointCol = datasourceInterlis_getPointColumnIndex(model, tableIndex);
    // The column after pointCol must exist to take y. Without it the layer gets no point columns
    // and stays attribute-only.
    if (pointCol >= 0 && size_t(pointCol + 1) < layer->aColumns.size()) {
        layer->graphicType = gtPoint;
        layer->pointXCoordIdx = pointCol;
        layer->pointXCoordName = layer->aColumns[size_t(pointCol)].name;
        layer->pointYCoordIdx = pointCol + 1;
        layer->pointYCoordName = layer->aColumns[size_t(pointCol + 1)].name;
    } else {
        layer->graphicType = gtAttr;
        layer->pointXCoordIdx = -1;
        layer->pointYCoordIdx = -1;
        layer->pointXCoordName.clear();
        layer->pointYCoordName.clear();
    }
}
