#pragma once
// Block symbols of the map view: a CAD-style symbol definition of a geo set (filled rings, holes,
// outlines and arcs, texts with "$1".."$9" parameters, snap points and an optional picture) placed at a
// world point with a rotation, two scales and an optional colour override; the factor by which a point
// symbol is scaled to stay within a layer's pixel size limits; and the colour of an element's CAD
// symbol.
//
// Block coordinates are block units; a block point (bx, by) is placed at (x, y) + R(xScale * bx,
// yScale * by), R turning counter-clockwise by the placement rotation.

#include "geodata/geodata.h"
#include "platform/canvas.h"

#include <QImage>
#include <QString>

// The picture of a block. A raster picture holds its image; a vector picture (metafile) derives from it
// and renders itself at the requested size.
class TBlockPicture {
public:
    TBlockPicture() = default;
    explicit TBlockPicture(QImage picture) : image(std::move(picture)) {}
    virtual ~TBlockPicture() = default;

    // The picture stretched onto a width x height 24-bit image (nearest pixel); null when the picture
    // is empty or a size is not positive.
    virtual QImage render(int width, int height) const;

    QImage image;
};

// Draws block number blockIndex of geoSet.aBlockSymbols at the world point (x, y), turned by rotation
// degrees. colorOverride replaces the block's colours (white fills stay white); -1 keeps them. Without
// drawTextsAndPictures a picture is shown as its outline and texts are left out. params holds the
// parameter values "$1=value;$2=value;...". useGeneralCadBlockScale multiplies both scales by the geo
// set's generalCadBlockscale; drawSnapPoints marks the snap points with crosses. False only when
// blockIndex is negative; an index past the end draws nothing.
bool geoGraphics_drawBlockSymbol(TGeoSet& geoSet, Canvas& canvas, int blockIndex, double x, double y,
                                 double rotation, int colorOverride, bool drawTextsAndPictures, double xScale,
                                 double yScale, const QString& params, bool isReadableAngle,
                                 bool useGeneralCadBlockScale, bool drawSnapPoints);

// The same for the block of that name ($(...) variables expanded); false when the name is empty or
// names no block.
bool geoGraphics_drawBlockSymbolByName(TGeoSet& geoSet, Canvas& canvas, const QString& blockName, double x, double y,
                                       double rotation, int colorOverride, bool drawTextsAndPictures, double xScale,
                                       double yScale, const QString& params, bool isReadableAngle,
                                       bool useGeneralCadBlockScale, bool drawSnapPoints);

// Factor that brings the point symbol of symbology (its circle, glyphs and block, whichever is largest
// on the screen) to at least minPixelSize and at most maxPixelSize pixels (0 = no limit; the maximum wins
// when both apply). 1 when no limit applies or the symbol has no size.
double geoGraphics_getSymbolSizeFactor(const TGeoSet& geoSet, TSymbology symbology, bool useGeneralCadBlockScale,
                                       int minPixelSize, int maxPixelSize);

// Colour of the element's CAD symbol: for a CAD label layer the value of its colour column, for other
// layers the colour of the first point of the block named in its block name column; 0 otherwise.
int geoGraphics_getElementSymbolColor(const TGeoSet& geoSet, int layerIndex, int elemIndex);

// Installs the routines above into the element drawing's hooks.
void geoBlockSymbols_installHooks();
