// The program's application framework: application object, windows, dialogs,
// control wrappers, data exchange and message maps. The program is written
// against these classes once; a window-system back end (window_system.h)
// gives them life on Win32, Qt or in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "afx/cstring.h"
#include "afx/dialog_template.h"
#include "afx/win_types.h"

class CWnd;
class CDataExchange;

// ---------------------------------------------------------------------------
// Message maps

class CCmdTarget;

enum AfxSig {
    AfxSig_end = 0,
    AfxSig_vv,        // void ()
    AfxSig_vwww,      // void (UINT, UINT, UINT): key and character messages
    AfxSig_vwl,       // void (UINT, LPARAM): system commands
    AfxSig_vw_p,      // void (UINT_PTR): timers
    AfxSig_hv,        // HCURSOR (): drag icon
};

// A handler, in the member of the signature that its entry names.
union AfxHandler {
    void (CCmdTarget::*vv)();
    void (CWnd::*wnd_vv)();
    void (CWnd::*vwww)(UINT, UINT, UINT);
    void (CWnd::*vwl)(UINT, LPARAM);
    void (CWnd::*vw_p)(UINT_PTR);
    HCURSOR (CWnd::*hv)();
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;  // notification code for WM_COMMAND
    UINT nID;    // control id for WM_COMMAND
    AfxSig nSig;
    AfxHandler pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                          \
protected:                                             \
    static const AFX_MSGMAP* GetThisMessageMap();      \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                  \
        using ThisClass [[maybe_unused]] = theClass;                                   \
        using TheBaseClass = baseClass;                                                \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                              \
    {0, 0, 0, AfxSig_end, {}}};                                                        \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap;                                                            \
    }

#define AFX_MSG_ENTRY(message, code, id, sig, field, type, member) \
    {message, code, id, sig, {.field = static_cast<type>(&ThisClass::member)}},

#define ON_COMMAND(id, member) AFX_MSG_ENTRY(WM_COMMAND, 0, id, AfxSig_vv, vv, void (CCmdTarget::*)(), member)
#define ON_BN_CLICKED(id, member) \
    AFX_MSG_ENTRY(WM_COMMAND, BN_CLICKED, id, AfxSig_vv, vv, void (CCmdTarget::*)(), member)
#define ON_CBN_SELCHANGE(id, member) \
    AFX_MSG_ENTRY(WM_COMMAND, CBN_SELCHANGE, id, AfxSig_vv, vv, void (CCmdTarget::*)(), member)
#define ON_WM_PAINT() AFX_MSG_ENTRY(WM_PAINT, 0, 0, AfxSig_vv, wnd_vv, void (CWnd::*)(), OnPaint)
#define ON_WM_CLOSE() AFX_MSG_ENTRY(WM_CLOSE, 0, 0, AfxSig_vv, wnd_vv, void (CWnd::*)(), OnClose)
#define ON_WM_SYSCOMMAND() \
    AFX_MSG_ENTRY(WM_SYSCOMMAND, 0, 0, AfxSig_vwl, vwl, void (CWnd::*)(UINT, LPARAM), OnSysCommand)
#define ON_WM_TIMER() AFX_MSG_ENTRY(WM_TIMER, 0, 0, AfxSig_vw_p, vw_p, void (CWnd::*)(UINT_PTR), OnTimer)
#define ON_WM_QUERYDRAGICON() \
    AFX_MSG_ENTRY(WM_QUERYDRAGICON, 0, 0, AfxSig_hv, hv, HCURSOR (CWnd::*)(), OnQueryDragIcon)
#define ON_WM_KEYDOWN() \
    AFX_MSG_ENTRY(WM_KEYDOWN, 0, 0, AfxSig_vwww, vwww, void (CWnd::*)(UINT, UINT, UINT), OnKeyDown)
#define ON_WM_KEYUP() AFX_MSG_ENTRY(WM_KEYUP, 0, 0, AfxSig_vwww, vwww, void (CWnd::*)(UINT, UINT, UINT), OnKeyUp)
#define ON_WM_CHAR() AFX_MSG_ENTRY(WM_CHAR, 0, 0, AfxSig_vwww, vwww, void (CWnd::*)(UINT, UINT, UINT), OnChar)

// ---------------------------------------------------------------------------
// Objects and command targets

class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
public:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Routes a command to this object's message map; true when a handler took it.
    virtual BOOL OnCmdMsg(UINT id, int code);
};

// ---------------------------------------------------------------------------
// Windows

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // Text, visibility, state.
    void SetWindowText(LPCTSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    BOOL ShowWindow(int command);
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    HICON SetIcon(HICON icon, BOOL bigIcon);
    BOOL IsIconic() const;
    void GetClientRect(RECT* rect) const;
    CWnd* GetDlgItem(int id) const;  // a temporary wrapper, valid until the window ends
    void SetFocus();

    // Messages.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);

    // Data exchange between controls and members.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);

    // Attaching a wrapper to a control makes the wrapper's message map see the
    // control's messages first.
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    virtual BOOL PreTranslateMessage(void* msg);

    // Message dispatch: the back end calls WindowProc for every message that
    // reaches a window that has a wrapper.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Hands the message being handled to the window's default processing.
    LRESULT Default();
    // The message being handled.
    const MSG* GetCurrentMessage() const { return &m_currentMessage; }

    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;

    // Default handlers of the messages a message map can route.
    void OnPaint() { Default(); }
    void OnClose() { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
    void OnKeyDown(UINT, UINT, UINT) { Default(); }
    void OnKeyUp(UINT, UINT, UINT) { Default(); }
    void OnChar(UINT, UINT, UINT) { Default(); }

protected:
    mutable std::map<int, std::unique_ptr<CWnd>> m_dlgItems;  // wrappers handed out by GetDlgItem

private:
    MSG m_currentMessage{};
};

// ---------------------------------------------------------------------------
// Controls

class CButton : public CWnd {
public:
    int GetCheck() const { return static_cast<int>(const_cast<CButton*>(this)->SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};

class CStatic : public CWnd {};

class CEdit : public CWnd {
public:
    void SetLimitText(UINT maxChars) { SendMessage(EM_LIMITTEXT, maxChars); }
    void LimitText(int maxChars) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(maxChars)); }
    void SetSel(int start, int end) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
};

class CComboBox : public CWnd {
public:
    int AddString(LPCTSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
    int GetCount() const { return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    void GetLBText(int index, CString& text) const;
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
};

// ---------------------------------------------------------------------------
// Dialogs

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    void EndDialog(int result);
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;

    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

protected:
    virtual void OnOK();
    virtual void OnCancel();

    // The template's initial list entries.
    BOOL ExecuteDlgInit();

private:
    UINT m_templateId;
};

class CDialogEx : public CDialog {
public:
    explicit CDialogEx(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}
};

// ---------------------------------------------------------------------------
// Data exchange

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CWnd* m_pDlgWnd;
    int m_idLastControl = 0;
    BOOL m_bEditLastControl = FALSE;

    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    [[noreturn]] void Fail();
};

void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
void DDX_CBIndex(CDataExchange* pDX, int id, int& index);
void DDX_Check(CDataExchange* pDX, int id, int& value);
void DDX_Text(CDataExchange* pDX, int id, CString& value);
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int maxChars);

// ---------------------------------------------------------------------------
// Application

inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;
inline constexpr UINT ID_HELP = 0xE146;

class CWinThread : public CCmdTarget {
public:
    CWnd* m_pMainWnd = nullptr;
    virtual BOOL InitInstance() { return FALSE; }
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    BOOL InitInstance() override;
    void SetRegistryKey(LPCTSTR registryKey);
    void OnHelp() {}

    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;

    LPCTSTR m_pszAppName;
    LPCTSTR m_pszRegistryKey = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;
};

CWinApp* AfxGetApp();
// Runs the application object: InitInstance, then exit. The back end's entry point calls it.
int AfxWinMain();

// Start-up steps for dialogs that host ActiveX controls or the shell's browsing
// controls. The program's dialogs hold neither, so on every window system, Win32
// included, there is nothing for them to prepare.
void AfxEnableControlContainer();
class CShellManager {
public:
    CShellManager();
    ~CShellManager();
};

// Icon resource `id` of the application's resource module (shared: never destroyed).
HICON AfxLoadIcon(UINT id);

// A device context for painting a window, from the start to the end of one WM_PAINT.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);

private:
    CWnd* m_window;
    HDC m_hDC;
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    int Width() const { return static_cast<int>(right - left); }
    int Height() const { return static_cast<int>(bottom - top); }
    operator RECT*() { return this; }  // NOLINT: the framework's conversion
};
