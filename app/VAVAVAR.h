// The application: one modal dialog, then the process ends.
#pragma once

#include "afx/afx.h"

class CVAVAVARApp : public CWinApp {
public:
    CVAVAVARApp();
    ~CVAVAVARApp() override = default;
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CVAVAVARApp theApp;
