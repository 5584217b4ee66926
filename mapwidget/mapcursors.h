#pragma once
// The cursors of the map tools, registered under the numbers the mouse tools set on an image control:
// 1 zoom in, 2 zoom out, 3 draw, 4 select, 5 info, 6 pan, 7 edit, 8 edit while moving, 9 rotate,
// 10 rotate while moving. 0 and every number not registered give the arrow.

#include <QCursor>

enum : int {
    mapCursors_zoomIn = 1,
    mapCursors_zoomOut = 2,
    mapCursors_draw = 3,
    mapCursors_select = 4,
    mapCursors_info = 5,
    mapCursors_pan = 6,
    mapCursors_edit = 7,
    mapCursors_editMove = 8,
    mapCursors_rotate = 9,
    mapCursors_rotateMove = 10,
};

// Makes the ten cursors and registers them; later calls do nothing. Needs a GUI application.
void mapCursors_load();
bool mapCursors_isLoaded();
// The cursor registered under the number; the arrow for 0 and unknown numbers.
QCursor mapCursors_cursor(int number);
// The cursor's name as the program's resources call it ("zoomin", ...); empty for unknown numbers.
const char* mapCursors_name(int number);
