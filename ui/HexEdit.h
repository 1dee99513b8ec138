// The sector-key field: an edit control that admits only hexadecimal digits,
// turns A to F into lower case and lets everything through while Ctrl is held.
#pragma once

#include "afx/afx.h"

class CHexEdit : public CEdit {
public:
    CHexEdit() = default;
    ~CHexEdit() override = default;
    BOOL PreTranslateMessage(void* msg) override;

    BOOL m_bCtrlDown = FALSE;  // a Ctrl key-down reached the field and its key-up has not

protected:
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);

    DECLARE_MESSAGE_MAP()
};
