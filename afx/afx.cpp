/*
 * Implements the framework classes as thin layers over one installed window system: wrappers hold
 * a handle and forward calls, and messages come back through WindowProc. From there OnWndMsg looks
 * for a handler in the object's chain of message maps, with WM_COMMAND going by way of OnCommand
 * and OnCmdMsg, and a message without a handler goes to the window system's default processing.
 * Dialogs add a modal run and data exchange, in which a failed check unwinds by exception. The
 * window system and the application object are shared globals, and the window system must be
 * installed before anything goes through Ws().
 */
#include "afx/afx.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "afx/window_system.h"

namespace afx {

// Not owned: nothing here deletes it. It may be null again late in the program, which the CWnd
// destructor allows for.
WindowSystem* g_windowSystem = nullptr;

WindowSystem& ActiveWindowSystem() {
    if (g_windowSystem == nullptr) {
        std::fputs("internal error: no window system installed\n", stderr);
        std::abort();
    }
    return *g_windowSystem;
}

void SetActiveWindowSystem(WindowSystem* windowSystem) { g_windowSystem = windowSystem; }

}  // namespace afx

namespace {

afx::WindowSystem& Ws() { return afx::ActiveWindowSystem(); }

// A failed data exchange unwinds to UpdateData.
struct DataExchangeFailure {};

// Searches the most derived map first and then its bases, so a derived class's entry hides a base
// entry for the same message, code and id; within one map the first match wins. Each table must
// end with an AfxSig_end entry, since the inner loop has no other bound. Example: IDOK in a class
// derived from CDialog without an entry of its own is found one map further up.
const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id) {
    for (; map != nullptr; map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nSig != AfxSig_end; ++entry) {
            if (entry->nMessage == message && entry->nCode == code && entry->nID == id) return entry;
        }
    }
    return nullptr;
}

// Set by the CWinApp constructor, so the application object must exist before AfxWinMain runs.
CWinApp* g_app = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Command targets

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The root of all map chains: BEGIN_MESSAGE_MAP needs a base class to name, so this map is
    // written out by hand, with a null base that ends the walk in FindEntry.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, AfxSig_end, {}}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Calls the handler through vv without looking at nSig, so a WM_COMMAND entry must have the
// signature AfxSig_vv. ON_COMMAND entries use code 0, which is also BN_CLICKED, so they take
// button clicks as well.
BOOL CCmdTarget::OnCmdMsg(UINT id, int code) {
    const AFX_MSGMAP_ENTRY* entry = FindEntry(GetMessageMap(), WM_COMMAND, static_cast<UINT>(code), id);
    if (entry == nullptr) return FALSE;
    (this->*entry->pfn.vv)();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Windows

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // Tests the global itself because Ws() would abort if the window system is already gone.
    // Wrappers made by GetDlgItem come here too although they were never attached, so Detach is
    // told the wrapper as well as the handle.
    if (m_hWnd != nullptr && afx::g_windowSystem != nullptr) afx::g_windowSystem->Detach(m_hWnd, this);
}

void CWnd::SetWindowText(LPCTSTR text) { Ws().SetWindowText(m_hWnd, text); }
void CWnd::GetWindowText(CString& text) const { text = Ws().GetWindowText(m_hWnd); }
int CWnd::GetWindowTextLength() const { return Ws().GetWindowText(m_hWnd).GetLength(); }
BOOL CWnd::ShowWindow(int command) { return Ws().ShowWindow(m_hWnd, command); }
BOOL CWnd::EnableWindow(BOOL enable) { return Ws().EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowVisible() const { return Ws().IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindowEnabled() const { return Ws().IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsIconic() const { return Ws().IsIconic(m_hWnd); }
void CWnd::GetClientRect(RECT* rect) const { Ws().GetClientRect(m_hWnd, rect); }
void CWnd::SetFocus() { Ws().SetFocus(m_hWnd); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

// Keeps one wrapper per id, so repeated calls return the same pointer with its handle refreshed.
// The wrapper is not attached: it can send to the control but sees none of the control's messages.
// An id without a control gives null and adds nothing to m_dlgItems.
CWnd* CWnd::GetDlgItem(int id) const {
    HWND item = Ws().GetDlgItem(m_hWnd, id);
    if (item == nullptr) return nullptr;
    std::unique_ptr<CWnd>& wrapper = m_dlgItems[id];
    if (!wrapper) wrapper = std::make_unique<CWnd>();
    wrapper->m_hWnd = item;
    return wrapper.get();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Ws().SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Ws().PostMessage(m_hWnd, message, wParam, lParam);
}

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) {
    // Without a caption the application's name serves, or an empty text while there is no
    // application object.
    if (caption == nullptr) caption = AfxGetApp() != nullptr ? AfxGetApp()->m_pszAppName : "";
    return Ws().MessageBox(m_hWnd, text, caption, type);
}

// Members exchanged before a failure keep their new values. Example: when DDX_Text reads 7
// characters and DDV_MaxChars then allows 5, the member already holds all 7 when this returns
// FALSE.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    try {
        DoDataExchange(&exchange);
    } catch (const DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND item = Ws().GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    if (item == nullptr) return FALSE;
    // The handle is set before Attach because messages can arrive here from then on, and the
    // handlers need it. A missing control leaves the wrapper unchanged.
    m_hWnd = item;
    Ws().Attach(item, this);
    return TRUE;
}

BOOL CWnd::PreTranslateMessage(void*) { return FALSE; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Handling one message can send another to the same window, so the outer one is saved and put
    // back. Without this, a WM_SYSCOMMAND handler that sends WM_SETICON and then calls Default()
    // would pass on the wrong message.
    const MSG saved = m_currentMessage;
    m_currentMessage.hwnd = m_hWnd;
    m_currentMessage.message = message;
    m_currentMessage.wParam = wParam;
    m_currentMessage.lParam = lParam;
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    m_currentMessage = saved;
    return result;
}

// FALSE makes WindowProc fall back to default processing. The result is cleared first because void
// handlers leave it alone, so their messages answer 0.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    // Commands leave before the lookup below, which searches with code and id 0 and would miss
    // their entries.
    if (message == WM_COMMAND) return OnCommand(wParam, lParam);
    const AFX_MSGMAP_ENTRY* entry = FindEntry(GetMessageMap(), message, 0, 0);
    if (entry == nullptr) return FALSE;
    // nSig tells which member of the handler union was filled in, and the call must go through
    // that one. A new signature needs a case here: without it the message would count as handled
    // though no handler ran.
    switch (entry->nSig) {
        case AfxSig_vv:
            (this->*entry->pfn.wnd_vv)();
            break;
        // Key messages pack the repeat count in the low half of lParam and the flags in the high
        // half: 0x001E0001 gives 1 and 0x1E.
        case AfxSig_vwww:
            (this->*entry->pfn.vwww)(static_cast<UINT>(wParam), LOWORD(static_cast<std::uintptr_t>(lParam)),
                                     HIWORD(static_cast<std::uintptr_t>(lParam)));
            break;
        case AfxSig_vwl:
            (this->*entry->pfn.vwl)(static_cast<UINT>(wParam), lParam);
            break;
        case AfxSig_vw_p:
            (this->*entry->pfn.vw_p)(static_cast<UINT_PTR>(wParam));
            break;
        case AfxSig_hv:
            *result = reinterpret_cast<LRESULT>((this->*entry->pfn.hv)());
            break;
        case AfxSig_end:
            return FALSE;
    }
    return TRUE;
}

// The low word of wParam is the control id and the high word the notification code, so 0x00010002
// becomes id 2 with code 1.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return Ws().DefWindowProc(m_hWnd, message, wParam, lParam);
}

// Meant for use inside a handler. It sends the arguments as the message brought them, so changes a
// handler makes to its own copies have no effect.
LRESULT CWnd::Default() {
    return DefWindowProc(m_currentMessage.message, m_currentMessage.wParam, m_currentMessage.lParam);
}

void CComboBox::GetLBText(int index, CString& text) const {
    auto* self = const_cast<CComboBox*>(this);
    // The length is asked for first because CB_GETLBTEXT takes no buffer size; the buffer gets one
    // byte more for the terminator.
    const LRESULT length = self->SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length == CB_ERR) {
        text.Empty();
        return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    self->SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
    text = CString(buffer.data());
}

// ---------------------------------------------------------------------------
// Dialogs

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // WM_INITDIALOG bypasses the message maps and goes to a virtual method, so a derived dialog
    // overrides OnInitDialog instead of adding an entry. Its result goes back to the window
    // system, where TRUE asks for the default focus.
    if (message != WM_INITDIALOG) return CWnd::OnWndMsg(message, wParam, lParam, result);
    *result = OnInitDialog();
    return TRUE;
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDHelp(templateId), m_pParentWnd(parent), m_templateId(templateId) {}

// An unknown template id gives -1 and no window is created.
INT_PTR CDialog::DoModal() {
    const DialogTemplate* dialogTemplate = AfxFindDialogTemplate(m_templateId);
    if (dialogTemplate == nullptr) return -1;
    HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    const INT_PTR result = Ws().RunModalDialog(*this, *dialogTemplate, owner);
    // The window has ended, so the wrappers hold handles of controls that are gone; pointers
    // obtained from GetDlgItem are invalid from here on.
    m_dlgItems.clear();
    return result;
}

// The list entries must be in place before UpdateData, because DDX_CBIndex selects by index and an
// empty list has nothing to select.
BOOL CDialog::OnInitDialog() {
    ExecuteDlgInit();
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::ExecuteDlgInit() {
    const DialogTemplate* dialogTemplate = AfxFindDialogTemplate(m_templateId);
    if (dialogTemplate == nullptr) return FALSE;
    for (const DialogInitEntry& entry : dialogTemplate->initEntries) {
        HWND list = Ws().GetDlgItem(m_hWnd, entry.controlId);
        // Entries are added with a combo box message, so initEntries may name only combo boxes. An
        // entry whose control is missing is skipped.
        if (list != nullptr) Ws().SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.text));
    }
    return TRUE;
}

void CDialog::EndDialog(int result) { Ws().EndDialog(m_hWnd, result); }

// A failed check keeps the dialog open, with the focus on the control that Fail picked.
void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// ---------------------------------------------------------------------------
// Data exchange

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = Ws().GetDlgItem(m_pDlgWnd->m_hWnd, id);
    // Fail and DDV_MaxChars act on the control recorded here, so a DDV call must come right after
    // the DDX call for the same control.
    m_idLastControl = id;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    // Set after PrepareCtrl, which clears it.
    m_bEditLastControl = TRUE;
    return control;
}

// Selecting from 0 to -1 marks the whole text, so that typing replaces it. The throw happens in
// both directions, and code after a call to Fail does not run.
void CDataExchange::Fail() {
    if (m_bSaveAndValidate) {
        HWND control = Ws().GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl);
        if (control != nullptr) {
            Ws().SetFocus(control);
            if (m_bEditLastControl) Ws().SendMessage(control, EM_SETSEL, 0, -1);
        }
    }
    throw DataExchangeFailure{};
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    // DoDataExchange runs at each UpdateData; once the wrapper has a handle, later runs must not
    // attach it again.
    if (control.m_hWnd == nullptr) control.SubclassDlgItem(static_cast<UINT>(id), pDX->m_pDlgWnd);
}

namespace {

// Exchanges a control's integer state: read with `get`, written with `set`.
void ExchangeState(CDataExchange* pDX, int id, int& value, UINT get, UINT set) {
    HWND control = pDX->PrepareCtrl(id);
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(Ws().SendMessage(control, get, 0, 0));
    else
        Ws().SendMessage(control, set, static_cast<WPARAM>(value), 0);
}

}  // namespace

// An index of -1 means no selection, both when read and when written.
void DDX_CBIndex(CDataExchange* pDX, int id, int& index) { ExchangeState(pDX, id, index, CB_GETCURSEL, CB_SETCURSEL); }

void DDX_Check(CDataExchange* pDX, int id, int& value) { ExchangeState(pDX, id, value, BM_GETCHECK, BM_SETCHECK); }

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    HWND control = pDX->PrepareEditCtrl(id);
    if (pDX->m_bSaveAndValidate)
        value = Ws().GetWindowText(control);
    else
        Ws().SetWindowText(control, value);
}

// Lengths are in bytes, so a double-byte character counts as two. The limit is sent to the edit
// control in either direction, but it restrains only what the user enters, so text set by the
// program still needs the check. With maxChars 10, a text of 12 bytes fails when read, and one of
// 10 passes.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int maxChars) {
    if (pDX->m_bSaveAndValidate && value.GetLength() > maxChars) {
        CString message;
        message.Format("Please enter no more than %d characters.", maxChars);
        // Shown before Fail, which does not return. The null caption becomes the application's
        // name.
        pDX->m_pDlgWnd->MessageBox(message, nullptr, MB_OK | MB_ICONEXCLAMATION);
        pDX->Fail();
    } else if (pDX->m_idLastControl != 0 && pDX->m_bEditLastControl) {
        HWND control = Ws().GetDlgItem(pDX->m_pDlgWnd->m_hWnd, pDX->m_idLastControl);
        Ws().SendMessage(control, EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
    }
}

// ---------------------------------------------------------------------------
// Application

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(appName != nullptr ? appName : "") { g_app = this; }

CWinApp::~CWinApp() {
    // Destroying an earlier object must not unregister one constructed after it.
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
    Ws().InitApplication(*this);
    return TRUE;
}

void CWinApp::SetRegistryKey(LPCTSTR registryKey) {
    // Only the names are recorded: the program keeps no settings.
    m_pszRegistryKey = registryKey;
}

CWinApp* AfxGetApp() { return g_app; }

int AfxWinMain() {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return 1;
    app->InitInstance();  // a dialog application does all its work here
    return 0;
}

void AfxEnableControlContainer() {}
CShellManager::CShellManager() = default;
CShellManager::~CShellManager() = default;

HICON AfxLoadIcon(UINT id) { return Ws().LoadIcon(id); }

// Painting starts with construction and ends with destruction, so the window must outlive this
// object.
CPaintDC::CPaintDC(CWnd* window) : m_window(window), m_hDC(Ws().BeginPaint(window->m_hWnd)) {}
CPaintDC::~CPaintDC() { Ws().EndPaint(m_window->m_hWnd, m_hDC); }
BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) { return Ws().DrawIcon(m_hDC, x, y, icon); }

#ifndef _WIN32
// Win32 has this function itself; elsewhere the back end answers under the same name.
int GetSystemMetrics(int index) { return Ws().GetSystemMetrics(index); }
#endif
