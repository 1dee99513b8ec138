// A dialog template: the one definition of a dialog and its controls that every
// window-system back end builds the dialog from. Positions and sizes are in
// dialog units; texts are narrow strings of the template's own code page.
#pragma once

#include <cstdint>
#include <span>

#include "afx/win_types.h"

struct DialogControlTemplate {
    int id;
    const char* windowClass;  // "COMBOBOX", "BUTTON", "STATIC" or "EDIT"
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char* caption;
};

// One entry that the dialog's initialisation adds to a list control.
struct DialogInitEntry {
    int controlId;
    const char* text;
};

struct DialogTemplate {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char* caption;
    const char* fontFace;
    short pointSize;
    short fontWeight;
    bool italic;
    BYTE charset;
    std::span<const DialogControlTemplate> controls;  // in tab and z order
    std::span<const DialogInitEntry> initEntries;
    UINT codePage;  // of the captions: a back end that shows Unicode converts them from it
};

// The program's dialog templates, defined with its resources.
const DialogTemplate* AfxFindDialogTemplate(UINT id);
