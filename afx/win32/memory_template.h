// A dialog template in the dialog manager's extended format (DLGTEMPLATEEX), in
// memory, for DialogBoxIndirectParamW: the program's DialogTemplate with its texts
// as UTF-16. The dialog is written without WS_VISIBLE, so that it is created hidden
// and shown once its initialisation is over.
#pragma once

#include <windows.h>

#include <vector>

#include "afx/dialog_template.h"

namespace afx::win32 {

// The template's words; the first is the start of the DLGTEMPLATEEX.
std::vector<WORD> MemoryTemplate(const DialogTemplate& dialogTemplate);

}  // namespace afx::win32
