// The display texts of the program under short ASCII keys, in two languages.
#pragma once

#include <string>
#include <unordered_map>

#include "afx/cstring.h"

// One language's texts: text key to text (narrow strings of that language's code page).
using TextTable = std::unordered_map<std::string, std::string>;

// Language tag ("zh-CN", "en-US") to that language's table. Built during static
// initialisation and never changed.
extern const std::unordered_map<std::string, TextTable> g_langTables;

// The en-US text stored under `key`, or an empty string when there is none.
CString LangText(CString key);
