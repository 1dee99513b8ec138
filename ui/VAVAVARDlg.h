// The main form: every setting the user can send to a reader.
#pragma once

#include "afx/afx.h"
#include "protocol/reader_config.h"
#include "ui/HexEdit.h"

// Set once at the end of the form's initialisation; the two operations send
// nothing while it is false.
extern bool g_bConfigReady;

class CVAVAVARDlg : public CDialogEx {
public:
    explicit CVAVAVARDlg(CWnd* pParent = nullptr);
    ~CVAVAVARDlg() override = default;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    // Labels the form, runs the discovery and fits the form to the reader found.
    void ApplyTextsAndCheckReader();
    // Enables the sector controls while sector mode is on.
    void EnableSectorControls();

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnTimer(UINT_PTR nIDEvent);
    void OnClose();
    void OnCbnSelchangeCardType();
    void OnBnClickedSetConfig();
    void OnBnClickedRestoreConfig();
    void OnBnClickedIc();
    void OnBnClickedId();
    void OnBnClickedSectorMode();

    DECLARE_MESSAGE_MAP()

    HICON m_hIcon;
    CComboBox m_cbCardNoType;
    int m_nCardNoType;
    int m_nEnter;
    int m_nMode;
    BOOL m_bPowerSave;
    CComboBox m_cbCardType;
    int m_nCardType;
    CStatic m_grpReader;
    CStatic m_lblCardType;
    CStatic m_lblCardNoType;
    CStatic m_lblMode;
    CStatic m_lblEnter;
    CButton m_chkPowerSave;
    CButton m_btnSettings;
    CButton m_btnRestore;
    CComboBox m_cbMode;
    CComboBox m_cbSector;
    int m_nSector;
    CComboBox m_cbBlock;
    int m_nBlock;
    CComboBox m_cbCardNoAddr;
    int m_nCardNoAddr;
    CHexEdit m_editSectorKey;
    CString m_strSectorKey;
    CStatic m_lblSector;
    CStatic m_lblBlock;
    CStatic m_lblSectorKey;
    CStatic m_lblCardNoAddr;
    CStatic m_lblHex;
    CStatic m_lblSupportCardType;
    CStatic m_lblCloseKb;
    BOOL m_bIC;
    BOOL m_bID;
    BOOL m_bCloseKb;
    CStatic m_lblPowerSave;
    BOOL m_bSectorMode;
    CButton m_chkSectorMode;

private:
    // One "Settings" or "Restore defaults" operation: open the reader, take the
    // form's values, send the configuration, tell the outcome, close the reader.
    void RunConfigOperation(bool fromForm);
    // The configuration the form shows; false (with `problemControl` set) when the
    // form holds a value that no reader may receive.
    bool ConfigFromForm(ReaderConfig& config, CWnd*& problemControl);
    void ShowMessage(const char* key);
    // Withdraws and offers the further card-number formats.
    void WithdrawFurtherFormats();
    void OfferFurtherFormats();
};
