/*
 * Prepares the common controls, the shell manager and the control container, runs one modal
 * dialog, and then returns FALSE so that MFC ends the process instead of entering its message
 * loop.
 */
#include "app/VAVAVAR.h"

#include "ui/VAVAVARDlg.h"

BEGIN_MESSAGE_MAP(CVAVAVARApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CVAVAVARApp::CVAVAVARApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }

CVAVAVARApp theApp;

BOOL CVAVAVARApp::InitInstance() {
    INITCOMMONCONTROLSEX InitCtrls;
    // InitCommonControlsEx checks this size, so it must be set before the call.
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();
    CShellManager* pShellManager = new CShellManager;
    SetRegistryKey("VAVAVAR");

    CVAVAVARDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();  // every way the dialog ends leads to the end of the program

    delete pShellManager;
    return FALSE;
}
