#pragma once
// Colours, line types, texts and point clean-up of the DXF reader; the colour and line type tables of
// one load.

#include <QHash>
#include <QString>

#include "foundation/stringlist.h"
#include "geodata/geodata.h"

// The palette entry of an AutoCAD colour index as a Windows colour value (R + 256 G + 65536 B); 0 outside
// 0 .. 255.
int datasourceDxf_getAciColor(int index);
// The colour of a group 62 value: the palette entry, with white (16777215) given as 65793 and the
// near-white 16711422 as 131586, so that colours 0, 7 and 255 draw dark on a white map.
int datasourceDxf_colorOfNumber(int index);
// A group 420 true colour 0xRRGGBB as a Windows colour value.
int datasourceDxf_trueColor(int rgb);
// Repairs a text whose UTF-8 bytes were read as ANSI (seen by one of the umlaut pairs such as "Ã¤").
QString datasourceDxf_repairUtf8(const QString& text);
// Removes the "\f...;" font switches of a text.
QString datasourceDxf_removeFontCodes(const QString& text);
// Turns MTEXT formatting into plain text ("\P" a carriage return, "%%nnn" a character, ...).
QString datasourceDxf_decodeMText(const QString& text);
// Merges neighbouring points of one part that lie at most 0.00001 apart and drops parts of one point.
void datasourceDxf_cleanPoints(TPntArray& points);
// Middle point of the arc of radius r (sign: side) from (x1, y1) to (x2, y2); false when the points
// coincide or the radius is too short for the chord.
bool datasourceDxf_getArcPointFromRadius(double& x, double& y, double x1, double y1, double x2, double y2,
                                         double r);

namespace dxf {

// The tables of one load: DXF layer name (A-Z lowered) to colour; line type name to line style
// (name=value).
struct LoadTables {
    QHash<QString, int> layerColours;
    TStringList lineStyleMap;
};
LoadTables& loadTables();

// Colour of the DXF layer: -1 for an empty name, the layer "0" or a layer without a colour.
int getLayerColor(const QString& layerName);
// Line style text of a line type (element form).
QString lineStyleText(const QString& lineType);
// Text of a group 1 value: UTF-8 when the bytes are valid UTF-8 or the drawing says it is UTF-8
// ($ACADVER AC1021 or later), else ANSI.
QString decodeGroup1(QByteArrayView bytes, bool drawingIsUtf8);

}  // namespace dxf
