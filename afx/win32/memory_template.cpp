#include "afx/win32/memory_template.h"

#include <string>
#include <utility>

namespace afx::win32 {
namespace {

// Writes a dialog template of the dialog manager's extended format into memory.
class TemplateWriter {
public:
    explicit TemplateWriter(UINT codePage) : m_codePage(codePage) {}

    void Word(WORD value) { m_words.push_back(value); }
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Short(short value) { Word(static_cast<WORD>(value)); }
    // A text of the template's code page, as the UTF-16 string the format holds.
    void Text(const char* text) {
        const int length = MultiByteToWideChar(m_codePage, 0, text, -1, nullptr, 0);
        if (length <= 0) {  // a code page the system lacks: the text stays empty
            Word(0);
            return;
        }
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(m_codePage, 0, text, -1, wide.data(), length);
        for (wchar_t c : wide) Word(static_cast<WORD>(c));
    }
    // Every control record starts on a 32-bit boundary.
    void AlignToDword() {
        if (m_words.size() % 2 != 0) Word(0);
    }
    std::vector<WORD> Words() && { return std::move(m_words); }

private:
    UINT m_codePage;
    std::vector<WORD> m_words;
};

}  // namespace

std::vector<WORD> MemoryTemplate(const DialogTemplate& dialogTemplate) {
    TemplateWriter out(dialogTemplate.codePage);
    out.Word(1);       // version of the extended format
    out.Word(0xFFFF);  // its signature
    out.Dword(0);      // help id
    out.Dword(dialogTemplate.exStyle);
    // Created hidden: the dialog is shown once its initialisation has returned
    // without ending it (DialogProc).
    out.Dword(dialogTemplate.style & ~WS_VISIBLE);
    out.Word(static_cast<WORD>(dialogTemplate.controls.size()));
    out.Short(dialogTemplate.x);
    out.Short(dialogTemplate.y);
    out.Short(dialogTemplate.cx);
    out.Short(dialogTemplate.cy);
    out.Word(0);  // no menu
    out.Word(0);  // the system's dialog class
    out.Text(dialogTemplate.caption);
    if ((dialogTemplate.style & DS_SETFONT) != 0) {
        out.Short(dialogTemplate.pointSize);
        out.Short(dialogTemplate.fontWeight);
        out.Word(static_cast<WORD>((dialogTemplate.italic ? 1 : 0) | (dialogTemplate.charset << 8)));
        out.Text(dialogTemplate.fontFace);
    }
    for (const DialogControlTemplate& control : dialogTemplate.controls) {
        out.AlignToDword();
        out.Dword(0);  // help id
        out.Dword(control.exStyle);
        out.Dword(control.style);
        out.Short(control.x);
        out.Short(control.y);
        out.Short(control.cx);
        out.Short(control.cy);
        out.Dword(static_cast<DWORD>(control.id));
        out.Text(control.windowClass);
        out.Text(control.caption);
        out.Word(0);  // no creation data
    }
    return std::move(out).Words();
}

}  // namespace afx::win32
