// What the form shows at start on an English desktop, for the start-up references
// that make its controls without the program: the texts it puts on its controls
// (by text key) and the entry each drop-down list shows.
#pragma once

#include <map>

#include "resources/resource.h"

namespace bench {

// The texts the form puts on its controls at start, by their text keys.
inline const std::map<int, const char*> kTextKeys = {
    {IDC_GRP_READER, "box_reader"},           {IDC_LBL_CARD_TYPE, "lbl_card_type"},
    {IDC_LBL_CARDNO_TYPE, "lbl_cardno_type"}, {IDC_LBL_MODE, "lbl_mode"},
    {IDC_LBL_ENTER, "lbl_enter"},             {IDC_LBL_SUPPORT_CARD_TYPE, "lbl_support_card_type"},
    {IDC_CHK_SECTOR_MODE, "cardtype_2"},      {IDC_LBL_CLOSE_KB, "lbl_close_kb_output"},
    {IDC_LBL_SECTOR, "lbl_section"},          {IDC_LBL_BLOCK, "lbl_block"},
    {IDC_LBL_SECTOR_KEY, "lbl_section_pass"}, {IDC_LBL_CARDNO_ADDR, "lbl_cardno_addr"},
    {IDC_LBL_POWER_SAVE, "btn_pending"},      {IDC_BTN_SET_CONFIG, "btn_set_config"},
    {IDC_BTN_RESTORE_CONFIG, "btn_restore_config"},
};

// The entry each drop-down list shows once the form has filled it.
inline const std::map<int, const char*> kShownEntries = {
    {IDC_CB_CARD_TYPE, "Sector mode"}, {IDC_CB_CARDNO_TYPE, "10D"}, {IDC_CB_MODE, "0-Padding"},
    {IDC_CB_ENTER, "Enter"},           {IDC_CB_SECTOR, "2"},         {IDC_CB_BLOCK, "0"},
    {IDC_CB_CARDNO_ADDR, "0"},
};

}  // namespace bench
