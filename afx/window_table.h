// The windows of a window system that keeps records of its own (headless, Qt):
// each under a handle of its own, in the order they were created. A record
// (`Window`) has its `handle`, its `parent`'s record, its control `id` and the
// `wrapper` attached to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "afx/afx.h"

namespace afx {

template <class Window>
class WindowTable {
public:
    // A new record under a new handle.
    Window& Add(Window* parent, int id) {
        auto window = std::make_unique<Window>();
        window->handle = reinterpret_cast<HWND>(++m_lastHandle);
        window->parent = parent;
        window->id = id;
        return *m_windows.emplace(window->handle, std::move(window)).first->second;
    }

    // The record of a window, or null for a handle that no window has (any more).
    Window* Find(HWND handle) const {
        const auto found = m_windows.find(handle);
        return found != m_windows.end() ? found->second.get() : nullptr;
    }

    // The child of `parent` with the control id `id` (GetDlgItem).
    HWND Child(HWND parent, int id) const {
        const Window* frame = Find(parent);
        if (frame == nullptr) return nullptr;
        for (const auto& [handle, window] : m_windows)
            if (window->parent == frame && window->id == id) return handle;
        return nullptr;
    }

    int Id(HWND handle) const {
        const Window* found = Find(handle);
        return found != nullptr ? found->id : 0;
    }

    void Attach(HWND handle, CWnd* wrapper) {
        if (Window* found = Find(handle)) found->wrapper = wrapper;
    }

    // Detaches `wrapper` if it is attached to the window, and clears its m_hWnd.
    void Detach(HWND handle, CWnd* wrapper) {
        Window* found = Find(handle);
        if (found == nullptr || found->wrapper != wrapper) return;
        found->wrapper = nullptr;
        wrapper->m_hWnd = nullptr;
    }

    // Removes `frame` and its children; their wrappers let go of them.
    void Destroy(const Window& frame) {
        std::erase_if(m_windows, [&](const auto& entry) {
            const Window& window = *entry.second;
            if (&window != &frame && window.parent != &frame) return false;
            if (window.wrapper != nullptr) window.wrapper->m_hWnd = nullptr;
            return true;
        });
    }

    // Every record, in the order of creation.
    auto begin() const { return m_windows.begin(); }
    auto end() const { return m_windows.end(); }

private:
    std::map<HWND, std::unique_ptr<Window>> m_windows;
    std::uintptr_t m_lastHandle = 0;
};

}  // namespace afx
