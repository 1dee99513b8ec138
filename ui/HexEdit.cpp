#include "ui/HexEdit.h"

BEGIN_MESSAGE_MAP(CHexEdit, CEdit)
    ON_WM_KEYDOWN()
    ON_WM_CHAR()
    ON_WM_KEYUP()
END_MESSAGE_MAP()

BOOL CHexEdit::PreTranslateMessage(void* msg) { return CEdit::PreTranslateMessage(msg); }

void CHexEdit::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (nChar == VK_CONTROL) m_bCtrlDown = TRUE;
    const bool digitKey = nChar >= 0x30 && nChar <= 0x39;
    const bool letterKey = nChar >= 0x41 && nChar <= 0x46;
    // Only Ctrl, digits, A to F and Delete reach the edit control's own key handling.
    if (nChar == VK_CONTROL || m_bCtrlDown || digitKey || letterKey || nChar == VK_DELETE)
        CEdit::OnKeyDown(nChar, nRepCnt, nFlags);
}

void CHexEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (m_bCtrlDown) {
        CEdit::OnChar(nChar, nRepCnt, nFlags);
        return;
    }
    if (nChar >= 'A' && nChar <= 'F') {
        // The lower-case letter comes back to this handler through the message queue.
        PostMessage(WM_CHAR, nChar + 32, GetCurrentMessage()->lParam);
        return;
    }
    const bool digit = nChar >= '0' && nChar <= '9';
    const bool letter = nChar >= 'a' && nChar <= 'f';
    if (digit || letter || nChar == VK_BACK) CEdit::OnChar(nChar, nRepCnt, nFlags);
}

void CHexEdit::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (nChar == VK_CONTROL) m_bCtrlDown = FALSE;
    CEdit::OnKeyUp(nChar, nRepCnt, nFlags);
}
