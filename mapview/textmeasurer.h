#pragma once
// Label widths measured with the fonts the canvas draws with (same cell-height rule, same "Arial"
// substitution, same character spacing), for geoData_setMeasureCanvas.

#include "geodata/geodata.h"

class CanvasTextMeasurer : public TTextMeasurer {
public:
    double textWidthPixels(const QString& text, const TMeasureFont& font) override;
};
