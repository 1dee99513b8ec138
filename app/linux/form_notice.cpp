#include "app/linux/form_notice.h"

#include <cstdio>
#include <string>

#include "afx/afx.h"
#include "app/linux/access_notice.h"

namespace desktop {

void TellOnTheForm(const std::vector<hid::DeniedInterface>& denied) {
    const std::string rule = UdevRulePath();
    const std::string text = AccessNoticeText(denied, rule);
    if (text.empty()) return;
    std::fputs(AccessNotice(denied, rule).c_str(), stderr);
    // The search runs while the form initialises: the form exists, not yet shown.
    const CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd->GetSafeHwnd() != nullptr)
        app->m_pMainWnd->MessageBox(text.c_str(), "USB Reader Tool", MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace desktop
