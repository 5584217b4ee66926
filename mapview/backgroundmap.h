#pragma once
// State of a background map made of the layers of a map document: its layer list, sizes, texts, flags
// and the current view values. Only the print-out acts on it (reset and print flag); nothing reads it.

#include <QString>
#include <vector>

// One layer of the background document with the visibility and scale range it had originally.
struct TMxdLayer {
    int l1 = 0;
    int l2 = 0;
    int l3 = 0;
    QString layerName;
    bool originIsVisible = false;
    double originMinScale = 0;
    double originMaxScale = 0;
    bool isInvalidWorkspace = false;
};

// Current view values of the background map.
struct TBackgroundView {
    qint32 values[9] = {};
    QString text;
};

struct TBackgroundState {
    std::vector<TMxdLayer> layers;
    void* document = nullptr;  // interface to the map document; never set in this system
    bool flag1 = true;
    bool flag2 = true;
    int maxPixelLimit = 15000000;
    int width = 2048;
    int height = 2048;
    int index = -1;
    QString documentName;
    QString text2;
    QString text3;
    bool isPrinting = false;
    TBackgroundView view;
};

extern TBackgroundState geoBackground_state;

// Start values (called at start-up and by the tests).
void geoBackground_initialize();
// Releases everything: texts, the interface, the layer list.
void geoBackground_finalize();
// Sets the current view values to 0 and their text to empty.
void geoBackground_reset();
// A change of the print flag resets the view values first.
void geoBackground_setPrintMode(bool isPrinting);
