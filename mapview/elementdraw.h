#pragma once
// Drawing of one element of a layer: its symbology (layer default, category, named style or the
// values of a CAD layer's columns), its pen and fill colours and pen width (grey mode, dark-background
// correction, inactive CAD layers, selection highlight, hidden elements), then its geometry part by
// part (point symbols and CAD blocks, lines in dash styles with a top line, filled polygons, hatches,
// symbols along lines, the query circle), its label, point crosses and editing handles.
//
// Block symbols and the element symbol colour come from the block drawing, which is reached through
// the hooks below; without an installed hook blocks draw nothing, the symbol size factor is 1 and the
// element symbol colour is black.

#include "geodata/geodata.h"
#include "platform/canvas.h"

#include <functional>

// Arguments of one block placement.
struct ElementBlockArgs {
    double x = 0;           // world position
    double y = 0;
    double rotation = 0;    // degrees
    int colorOverride = -1; // -1 = the block's own colours
    bool drawTexts = true;
    double xScale = 1.0;
    double yScale = 1.0;
    QString params;         // block parameters ("$1".."$9" values)
    bool isReadableAngle = false;
    bool useCadScale = false;
    bool showSnapPoints = false;
};

struct ElementDrawHooks {
    // A block by name / by its index in aBlockSymbols.
    std::function<void(TGeoSet&, Canvas&, const QString& blockName, const ElementBlockArgs&)> drawBlockSymbolByName;
    std::function<void(TGeoSet&, Canvas&, int blockIndex, const ElementBlockArgs&)> drawBlockSymbol;
    // Size factor that keeps a point symbol within the pixel limits (1 = unchanged).
    std::function<double(const TGeoSet&, const TSymbology&, bool useCadScale, int minPixelSize, int maxPixelSize)>
        getSymbolSizeFactor;
    // Colour of an element's point symbol (for the leader to its alternative position).
    std::function<int(const TGeoSet&, int layerIndex, int elemIndex)> getElementSymbolColor;
};
// The installed hooks; empty members behave as described at the top.
extern ElementDrawHooks geoGraphics_elementDrawHooks;

// Fixed colours of the element drawing.
inline constexpr int geoGraphics_hiddenColor = 0xEAEAEA;
inline constexpr int geoGraphics_silverColor = 0xC0C0C0;
inline constexpr int geoGraphics_editColor = 0x00FF00;
inline constexpr int geoGraphics_markerPenColor = 0xFFFFFE;
// End cap flags of geoGraphics_drawElementGeometry.
inline constexpr int geoGraphics_endCapRound = 0;
inline constexpr int geoGraphics_endCapSquare = 256;
inline constexpr int geoGraphics_endCapFlat = 512;

// Draws element elemIndex of data layer layerIndex with the symbology of layer styleLayerIndex
// (negative = the data layer). mode 1 draws only a selected element (others draw nothing), mode 0 every
// element. selectionCanvas receives the dotted editing copy of a selected element. Never throws.
void geoGraphicsDrawElement(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, int layerIndex, int elemIndex,
                            int mode, int styleLayerIndex);

// Paints the geometry of one element with a resolved symbology, the canvas pen and brush set up by the
// caller. width in thousandths of a world unit; fillColor -1 = none; endCapFlags 0, 256 or 512;
// selectionColor -1 = not highlighted; (queryX, queryY) the centre of the query circle in world coordinates,
// not yet turned by the view rotation.
void geoGraphics_drawElementGeometry(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int mode,
                                     const TSymbology& symbology, int width, int fillColor, int endCapFlags,
                                     const TSymbology& querySymbology, int selectionColor, double queryX,
                                     double queryY);

// A point symbol is defined when it has a size, a block or a glyph font.
bool geoGraphics_isSymbolPointDefined(const TSymbologyPoint& point);
