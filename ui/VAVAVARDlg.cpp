/*
 * Runs the form that gathers card reader settings and sends them to the reader. Initialisation
 * fills the lists, looks for a reader, fits the controls to the kind found and then raises
 * g_bConfigReady. Handlers that depend on a setting first pull the controls into the members with
 * UpdateData(TRUE), then adjust the format list or the sector controls from those members. Both
 * buttons end in RunConfigOperation, which opens the reader, builds a ReaderConfig from the form
 * or from the factory values, sends it and reports the outcome.
 */
#include "ui/VAVAVARDlg.h"

#include "reader/reader_link.h"
#include "resources/resource.h"
#include "text/lang_text.h"

bool g_bConfigReady = false;

CVAVAVARDlg::CVAVAVARDlg(CWnd* pParent)
    : CDialogEx(IDD_VAVAVAR_DIALOG, pParent),
      m_hIcon(AfxLoadIcon(IDR_MAINFRAME)),
      m_nCardNoType(0),
      m_nEnter(0),
      m_nMode(0),
      m_bPowerSave(FALSE),
      m_nCardType(0),
      m_nSector(0),
      m_nBlock(0),
      m_nCardNoAddr(0),
      m_bIC(TRUE),
      m_bID(TRUE),
      m_bCloseKb(FALSE),
      m_bSectorMode(FALSE) {}

void CVAVAVARDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CB_CARDNO_TYPE, m_cbCardNoType);
    DDX_CBIndex(pDX, IDC_CB_CARDNO_TYPE, m_nCardNoType);
    DDX_CBIndex(pDX, IDC_CB_ENTER, m_nEnter);
    DDX_CBIndex(pDX, IDC_CB_MODE, m_nMode);
    DDX_Check(pDX, IDC_CHK_POWER_SAVE, m_bPowerSave);
    DDX_Control(pDX, IDC_CB_CARD_TYPE, m_cbCardType);
    DDX_CBIndex(pDX, IDC_CB_CARD_TYPE, m_nCardType);
    DDX_Control(pDX, IDC_GRP_READER, m_grpReader);
    DDX_Control(pDX, IDC_LBL_CARD_TYPE, m_lblCardType);
    DDX_Control(pDX, IDC_LBL_CARDNO_TYPE, m_lblCardNoType);
    DDX_Control(pDX, IDC_LBL_MODE, m_lblMode);
    DDX_Control(pDX, IDC_LBL_ENTER, m_lblEnter);
    DDX_Control(pDX, IDC_CHK_POWER_SAVE, m_chkPowerSave);
    DDX_Control(pDX, IDC_BTN_SET_CONFIG, m_btnSettings);
    DDX_Control(pDX, IDC_BTN_RESTORE_CONFIG, m_btnRestore);
    DDX_Control(pDX, IDC_CB_MODE, m_cbMode);
    DDX_Control(pDX, IDC_CB_SECTOR, m_cbSector);
    DDX_CBIndex(pDX, IDC_CB_SECTOR, m_nSector);
    DDX_Control(pDX, IDC_CB_BLOCK, m_cbBlock);
    DDX_CBIndex(pDX, IDC_CB_BLOCK, m_nBlock);
    DDX_Control(pDX, IDC_CB_CARDNO_ADDR, m_cbCardNoAddr);
    DDX_CBIndex(pDX, IDC_CB_CARDNO_ADDR, m_nCardNoAddr);
    DDX_Control(pDX, IDC_EDIT_SECTOR_KEY, m_editSectorKey);
    DDX_Text(pDX, IDC_EDIT_SECTOR_KEY, m_strSectorKey);
    // Has to stay directly after the DDX_Text of the same field, because a DDV check applies to
    // the control exchanged last. It limits only the length; ParseSectorKey judges the digits when
    // the settings are sent.
    DDV_MaxChars(pDX, m_strSectorKey, kSectorKeyDigits);
    DDX_Control(pDX, IDC_LBL_SECTOR, m_lblSector);
    DDX_Control(pDX, IDC_LBL_BLOCK, m_lblBlock);
    DDX_Control(pDX, IDC_LBL_SECTOR_KEY, m_lblSectorKey);
    DDX_Control(pDX, IDC_LBL_CARDNO_ADDR, m_lblCardNoAddr);
    DDX_Control(pDX, IDC_LBL_HEX, m_lblHex);
    DDX_Control(pDX, IDC_LBL_SUPPORT_CARD_TYPE, m_lblSupportCardType);
    DDX_Control(pDX, IDC_LBL_CLOSE_KB, m_lblCloseKb);
    DDX_Check(pDX, IDC_CHK_IC, m_bIC);
    DDX_Check(pDX, IDC_CHK_ID, m_bID);
    DDX_Check(pDX, IDC_CHK_CLOSE_KB, m_bCloseKb);
    DDX_Control(pDX, IDC_LBL_POWER_SAVE, m_lblPowerSave);
    DDX_Check(pDX, IDC_CHK_SECTOR_MODE, m_bSectorMode);
    DDX_Control(pDX, IDC_CHK_SECTOR_MODE, m_chkSectorMode);
}

BEGIN_MESSAGE_MAP(CVAVAVARDlg, CDialogEx)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_TIMER()
    ON_WM_CLOSE()
    ON_CBN_SELCHANGE(IDC_CB_CARD_TYPE, OnCbnSelchangeCardType)
    ON_BN_CLICKED(IDC_BTN_SET_CONFIG, OnBnClickedSetConfig)
    ON_BN_CLICKED(IDC_BTN_RESTORE_CONFIG, OnBnClickedRestoreConfig)
    ON_BN_CLICKED(IDC_CHK_IC, OnBnClickedIc)
    ON_BN_CLICKED(IDC_CHK_ID, OnBnClickedId)
    ON_BN_CLICKED(IDC_CHK_SECTOR_MODE, OnBnClickedSectorMode)
END_MESSAGE_MAP()

BOOL CVAVAVARDlg::OnInitDialog() {
    // The base class runs the first data exchange, which attaches the control members to their
    // windows. Filling a list before this call would act on a member without a window.
    CDialogEx::OnInitDialog();

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // The position in this list is what ConfigFromForm sends as nCardNoType, so the order of
    // kFixedFormats matters and the further formats have to come after it.
    for (const char* format : kFixedFormats) m_cbCardNoType.AddString(format);
    m_cbCardNoType.SetCurSel(4);

    CString number;
    // The sector, block and address lists are filled in counting order because the selected index
    // itself is sent as the number. A list sorted as text would put 10 before 2 and break that
    // match.
    for (int sector = 0; sector < 32; ++sector) {
        number.Format("%d", sector);
        m_cbSector.AddString(number);
    }
    m_cbSector.SetCurSel(2);
    for (int block = 0; block < 4; ++block) {
        number.Format("%d", block);
        m_cbBlock.AddString(number);
    }
    m_cbBlock.SetCurSel(0);
    for (int address = 0; address < 12; ++address) {
        number.Format("%d", address);
        m_cbCardNoAddr.AddString(number);
    }
    m_cbCardNoAddr.SetCurSel(0);

    ApplyTextsAndCheckReader();
    // SetCurSel sends no selection-change notification, so the handler is called directly. It
    // reads the selections made above into the members and completes the format list for the
    // initial card type.
    OnCbnSelchangeCardType();

    g_bConfigReady = true;
    m_btnSettings.EnableWindow(g_bConfigReady);
    m_btnRestore.EnableWindow(g_bConfigReady);
    return TRUE;
}

void CVAVAVARDlg::ApplyTextsAndCheckReader() {
    SetWindowText(LangText("form_title"));
    m_grpReader.SetWindowText(LangText("box_reader"));
    m_lblCardType.SetWindowText(LangText("lbl_card_type"));
    m_lblCardNoType.SetWindowText(LangText("lbl_cardno_type"));
    m_lblMode.SetWindowText(LangText("lbl_mode"));
    // mode_1 is added before mode_0, so index 0 means mode 1. ConfigFromForm turns the index back
    // with 1 - m_nMode, and the two places must change together.
    m_cbMode.AddString(LangText("mode_1"));
    m_cbMode.AddString(LangText("mode_0"));
    m_cbMode.SetCurSel(0);
    m_lblEnter.SetWindowText(LangText("lbl_enter"));
    m_lblSupportCardType.SetWindowText(LangText("lbl_support_card_type"));
    m_chkSectorMode.SetWindowText(LangText("cardtype_2"));
    m_lblCloseKb.SetWindowText(LangText("lbl_close_kb_output"));
    m_lblSector.SetWindowText(LangText("lbl_section"));
    m_lblBlock.SetWindowText(LangText("lbl_block"));
    m_lblSectorKey.SetWindowText(LangText("lbl_section_pass"));
    m_lblCardNoAddr.SetWindowText(LangText("lbl_cardno_addr"));
    m_lblPowerSave.SetWindowText(LangText("btn_pending"));
    m_btnSettings.SetWindowText(LangText("btn_set_config"));
    m_btnRestore.SetWindowText(LangText("btn_restore_config"));

    g_nReaderKind = FindReader();
    // The two reader kinds get opposite controls: a report reader can use sector mode but shows no
    // power saving, while a feature reader shows power saving and has the sector mode box
    // disabled.
    if (g_nReaderKind == READER_REPORT) {
        m_cbCardType.AddString(LangText("cardtype_2"));
        m_cbCardType.SetCurSel(0);
        m_chkPowerSave.ShowWindow(SW_HIDE);
        m_lblPowerSave.ShowWindow(SW_HIDE);
        m_chkSectorMode.EnableWindow(TRUE);
    } else if (g_nReaderKind == READER_FEATURE) {
        m_chkPowerSave.ShowWindow(SW_SHOW);
        m_lblPowerSave.ShowWindow(SW_SHOW);
        m_chkSectorMode.EnableWindow(FALSE);
    } else {
        MessageBox(LangText("cardtype_tip"), "", MB_OK);
        // OnCancel only asks the dialog to end and then returns, so the remaining steps of
        // OnInitDialog still run after it.
        OnCancel();
    }
}

void CVAVAVARDlg::OnSysCommand(UINT nID, LPARAM lParam) { CDialogEx::OnSysCommand(nID, lParam); }

void CVAVAVARDlg::OnPaint() {
    if (!IsIconic()) {
        CDialogEx::OnPaint();
        return;
    }
    // Constructing CPaintDC validates the window's update region; without it Windows would keep
    // sending WM_PAINT. The icon is then centred by hand, rounding up: a client width of 37 and an
    // icon width of 32 give x = (37 - 32 + 1) / 2 = 3.
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CVAVAVARDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CVAVAVARDlg::OnTimer(UINT_PTR nIDEvent) { CDialogEx::OnTimer(nIDEvent); }

void CVAVAVARDlg::OnClose() { CDialogEx::OnClose(); }

void CVAVAVARDlg::WithdrawFurtherFormats() {
    // Deletes from the end so that the indexes still to be visited do not shift, and stops once
    // kFixedFormatCount entries remain. With no further formats in the list the loop does nothing.
    // If the selected entry is deleted, the list is left without a selection.
    for (int n = m_cbCardNoType.GetCount() - 1; n > kFixedFormatCount - 1; --n)
        m_cbCardNoType.DeleteString(static_cast<UINT>(n));
}

void CVAVAVARDlg::OfferFurtherFormats() {
    for (const char* key : kFurtherFormatKeys) m_cbCardNoType.AddString(LangText(key));
}

void CVAVAVARDlg::OnCbnSelchangeCardType() {
    UpdateData(TRUE);
    // Withdrawing first keeps the further formats from appearing twice when the handler runs again
    // with the same card type.
    WithdrawFurtherFormats();
    if (m_nCardType == 0) OfferFurtherFormats();
}

void CVAVAVARDlg::OnBnClickedIc() {
    UpdateData(TRUE);
    WithdrawFurtherFormats();
    if (m_bIC) {
        OfferFurtherFormats();
        return;
    }
    // Sector mode cannot stay on without IC. UpdateData(FALSE) writes every member back to the
    // form, which keeps the user's other entries only because UpdateData(TRUE) read them at the
    // start.
    m_bSectorMode = FALSE;
    UpdateData(FALSE);
    EnableSectorControls();
}

void CVAVAVARDlg::OnBnClickedId() { UpdateData(TRUE); }

void CVAVAVARDlg::OnBnClickedSectorMode() {
    UpdateData(TRUE);
    EnableSectorControls();
}

// Works from m_bSectorMode and not from the check box, so callers must bring that member up to
// date first. The casts give the braced list one common element type.
void CVAVAVARDlg::EnableSectorControls() {
    for (CWnd* control : {static_cast<CWnd*>(&m_lblSector), static_cast<CWnd*>(&m_lblBlock),
                          static_cast<CWnd*>(&m_lblSectorKey), static_cast<CWnd*>(&m_lblCardNoAddr),
                          static_cast<CWnd*>(&m_cbSector), static_cast<CWnd*>(&m_cbBlock),
                          static_cast<CWnd*>(&m_editSectorKey), static_cast<CWnd*>(&m_cbCardNoAddr)})
        control->EnableWindow(m_bSectorMode);
}

void CVAVAVARDlg::OnBnClickedSetConfig() { RunConfigOperation(true); }

void CVAVAVARDlg::OnBnClickedRestoreConfig() { RunConfigOperation(false); }

void CVAVAVARDlg::ShowMessage(const char* key) { MessageBox(LangText(key), "", MB_OK); }

bool CVAVAVARDlg::ConfigFromForm(ReaderConfig& config, CWnd*& problemControl) {
    // In sector mode the key text becomes the six key bytes; it must be exactly
    // twelve hexadecimal digits (a pasted text can hold anything).
    if (m_bSectorMode && !ParseSectorKey(m_strSectorKey.str(), config.bySectorKey)) {
        problemControl = &m_editSectorKey;
        return false;
    }
    // A list without a selection has no value that a reader may receive.
    for (int index : {m_nCardNoType, m_nMode, m_nEnter, m_nSector, m_nBlock, m_nCardNoAddr})
        if (index < 0) return false;
    config.nCardNoType = static_cast<std::uint8_t>(m_nCardNoType);
    // Mode and Enter are sent as the reverse of their list index: index 0 gives 1 and index 1
    // gives 0.
    config.nMode = static_cast<std::uint8_t>(1 - m_nMode);
    config.nEnter = static_cast<std::uint8_t>(1 - m_nEnter);
    // The flags are reduced to 0 or 1 because a BOOL may hold other non-zero values.
    config.bPowerSave = m_bPowerSave != 0 ? 1 : 0;
    config.nSector = static_cast<std::uint8_t>(m_nSector);
    config.nBlock = static_cast<std::uint8_t>(m_nBlock);
    config.nCardNoAddr = static_cast<std::uint8_t>(m_nCardNoAddr);
    config.bIC = m_bIC != 0 ? 1 : 0;
    config.bID = m_bID != 0 ? 1 : 0;
    config.bCloseKb = m_bCloseKb != 0 ? 1 : 0;
    return true;
}

void CVAVAVARDlg::RunConfigOperation(bool fromForm) {
    const ReaderHandle handle = OpenReader();
    if (handle == hid::kInvalidHandle) {
        ShowMessage("sys_open_failed");
        return;
    }
    UpdateData(TRUE);

    // Restoring sends these factory values as they are and leaves the form's controls unchanged.
    // For the settings button ConfigFromForm overwrites them, except the key bytes, which it
    // replaces only in sector mode.
    ReaderConfig config = FactoryConfig();  // its six key bytes are zero
    CWnd* problemControl = nullptr;
    bool sent = false;
    // The conditions are evaluated from left to right, so nothing is sent before the form is ready
    // or when ConfigFromForm refuses the values. Each of these cases ends in the same failure
    // message as a failed send.
    if (g_bConfigReady && (!fromForm || ConfigFromForm(config, problemControl)))
        sent = SendConfig(handle, config) != kSendFailed;
    ShowMessage(sent ? "sys_success" : "sys_failed");
    // The focus moves only after the modal message box has closed, so the user lands in the field
    // to correct.
    if (problemControl != nullptr) problemControl->SetFocus();

    // A handle of 0 differs from kInvalidHandle: it passes the check at the top and is used for
    // sending, but is not closed.
    if (handle != 0) CloseReader(handle);
}
