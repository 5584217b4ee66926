#pragma once
// The plan frame, the plan title and the white cover frame of a print, built as layers of a geo set
// of their own in world coordinates, so that the renderer draws them over the map in the preview, on
// paper and in an exported image.
//
// The frame marks the part of the world that the printable area covers at the print scale, less the
// page borders. The title is a template in paper millimetres (lower-left corner at (0, 0)) that is
// scaled, placed in a corner of the frame and turned with it. The cover hides the map between the
// frame and the paper's edge.
#include "geodata/geodata.h"

// Title corners (TGeoSet::printTitelOrientation); other values count as LeftBottom.
enum class PlanTitleCorner { LeftBottom = 0, RightBottom = 1, LeftTop = 2, RightTop = 3, Center = 4 };

// Names of the frame and cover layers (table and layer name).
inline constexpr char16_t planFrame_borderLayer[] = u"printborder";
inline constexpr char16_t planFrame_coverLayer[] = u"printcoverframe";

// What the frame needs of the output besides the map's settings.
struct PlanFrameInputs {
    // Printable area in metres of paper (of the image in image mode).
    double printableWidthInM = 0.21;
    double printableHeightInM = 0.297;
    // Unprintable margins of the paper in metres (border mode 3 measures the borders from the paper's
    // edge).
    double leftPaperBorderInM = 0;
    double rightPaperBorderInM = 0;
    double topPaperBorderInM = 0;
    double bottomPaperBorderInM = 0;
    // Rotation in radians given to north-arrow blocks of the title.
    double northOrientationAngle = 0;
};

// Replaces the content of a geo set by the default plan title: layers "cadpoint", "cadtext",
// "cadline" and "cadshape"; five texts (title, two lines, scale, date) and a white 100 x 25 mm box.
void planFrame_createTitleElements(TGeoSet& title);

// The page borders in metres of paper (left, top, right, bottom) by the map's border mode; all 0 in
// image mode.
struct PlanFrameBorders {
    double left = 0, top = 0, right = 0, bottom = 0;
};
PlanFrameBorders planFrame_borderOffsets(const TGeoSet& map, const PlanFrameInputs& in);

// The title's factor D (millimetres of title per millimetre of paper): the stored factor (used as 1
// outside 0.01 to 100), or the width or height fitted to the printable area when that stays within
// the stored tolerance of the factor.
double planFrame_titleFactor(const TGeoSet& map, const PlanFrameInputs& in, double titleWidth, double titleHeight);

// Rebuilds frame for a frame centred on (midX, midY) at print scale number `scale`, turned by
// `rotation` radians: the layer "printborder", a placed copy of every title layer when the map shows a
// title, and the layer "printcoverframe". The frame takes the map's view, block symbols and variables.
void planFrame_calculateFrameBorderGraphics(TGeoSet& frame, const TGeoSet& map, const TGeoSet& title,
                                            const PlanFrameInputs& in, double midX, double midY, double scale,
                                            double rotation);
