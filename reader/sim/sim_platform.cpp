#include "reader/sim/sim_platform.h"

#include "reader/keyboard_text.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace hid::sim {
namespace {

// Last-error codes, with the numbers the Windows platform uses.
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorIoPending = 997;

Interface Device(const std::string& path, std::uint16_t vendorId, std::uint16_t productId) {
    Interface device;
    device.path = path;
    device.vendorId = vendorId;
    device.productId = productId;
    return device;
}

}  // namespace

Interface FeatureReader(const std::string& path) {
    Interface device = Device(path, 0x1D57, 0xAC08);
    device.inputLength = 9;
    device.outputLength = 0;
    device.featureLength = 9;
    device.featureAnswer = {0x55, 0x11, 0x06, 0x05, 0x00, 0x00, 0x00, 0x00};
    return device;
}

Interface ReportReader(const std::string& path, int row) {
    Interface device = row == 2 ? Device(path, 0x134B, 0x0901) : Device(path, 0x1189, 0x8890);
    device.inputLength = 65;
    device.outputLength = 65;
    device.inputReport.assign(65, 0x00);
    return device;
}

Interface OtherDevice(const std::string& path, std::uint16_t vendorId, std::uint16_t productId) {
    Interface device = Device(path, vendorId, productId);
    device.inputLength = 8;
    device.outputLength = 2;
    return device;
}

std::vector<Interface> ReaderShape(Shape shape, const std::string& base, int row) {
    const bool featureShape = shape == Shape::FeatureOnKeyboard || shape == Shape::FeatureBesideKeyboard;
    if (row < 0 || row > 2 || (featureShape && row != 0) || (shape == Shape::ReportBesideKeyboard && row == 0))
        throw std::invalid_argument("no reader of this shape in row " + std::to_string(row));
    const auto reader = [&](const std::string& path) { return row == 0 ? FeatureReader(path) : ReportReader(path, row); };
    std::vector<Interface> interfaces;
    if (shape == Shape::Single || shape == Shape::FeatureOnKeyboard) {
        interfaces.push_back(reader(base));
    } else {
        Interface keyboard = reader(base + "/keyboard");
        keyboard.featureLength = 0;
        interfaces.push_back(std::move(keyboard));
        interfaces.push_back(reader(base + "/config"));
    }
    if (shape != Shape::Single) {
        Interface& keyboard = interfaces.front();
        keyboard.keyboard = true;
        keyboard.inputLength = 9;
        keyboard.outputLength = 2;
    }
    for (Interface& device : interfaces) {
        device.device = base;
        device.serial = base + "-serial";
        device.port = base + "-port";
    }
    return interfaces;
}

std::vector<Interface> BehavingReader(Shape shape, const std::string& base, int row, const Behaviour& behaviour) {
    std::vector<Interface> interfaces = ReaderShape(shape, base, row);
    for (Interface& device : interfaces) {
        if (device.keyboard) device.card = behaviour.card;
        if (device.keyboard && interfaces.size() > 1) continue;  // the configuration interface is the other one
        if (behaviour.answer == Behaviour::Answer::Refuses) device.featureAnswer.fill(0xAA);
        if (behaviour.answer == Behaviour::Answer::Silent) device.featureRequestError = kErrorTimeout;
        if (behaviour.unplugsDuringExchange) device.vanish = row == 0 ? Vanish::OnGetFeature : Vanish::OnWrite;
        if (behaviour.shortOutput && row != 0) device.outputLength = 17;
    }
    if (behaviour.keyboardLast) std::reverse(interfaces.begin(), interfaces.end());
    return interfaces;
}

// One issued report operation. Simulated operations finish the moment they are
// issued, except those that never complete, which stay pending until cancelled.
class Platform::Operation final : public PendingIo {
public:
    Operation(Platform& platform, bool pending, bool ok, std::size_t transferred)
        : m_platform(platform), m_pending(pending), m_ok(ok), m_transferred(transferred) {
        if (m_pending) ++m_platform.m_pending;
    }
    ~Operation() override {
        if (m_pending) {
            ++m_platform.m_droppedPending;
            --m_platform.m_pending;
        }
    }
    WaitResult Wait(std::uint32_t milliseconds) override {
        m_platform.lastWaitMs = milliseconds;
        return m_pending ? WaitResult::TimedOut : WaitResult::Completed;
    }
    void Cancel() override {
        if (!m_pending) return;
        m_pending = false;
        m_ok = false;
        m_transferred = 0;
        --m_platform.m_pending;
        ++m_platform.cancels;
        m_platform.tracesAtCancel.push_back(m_platform.traces.size());
    }
    bool Succeeded(std::size_t& transferred) override {
        transferred = m_transferred;
        return !m_pending && m_ok;
    }

private:
    Platform& m_platform;
    bool m_pending;
    bool m_ok;
    std::size_t m_transferred;
};

Interface& Platform::Add(Interface device) { return m_devices.emplace_back(std::move(device)); }

Interface& Platform::Find(const std::string& path) {
    for (Interface& device : m_devices)
        if (device.path == path) return device;
    throw std::out_of_range("no simulated interface " + path);
}

void Platform::Unplug(const std::string& path) { Find(path).present = false; }

InterfaceList Platform::OpenInterfaceList() {
    if (failListing) {
        m_lastError = kErrorGenFailure;
        return nullptr;
    }
    Listing& listing = *m_lists.emplace_back(std::make_unique<Listing>());
    for (Interface& device : m_devices)
        if (device.present) listing.members.push_back(&device);
    return &listing;
}

bool Platform::EnumInterface(InterfaceList list, std::uint32_t index) {
    const auto& listing = *static_cast<Listing*>(list);
    if (static_cast<int>(index) == failEnumAt) {
        m_lastError = failEnumCode;
        return false;
    }
    if (index >= listing.members.size()) {
        m_lastError = kErrorNoMoreItems;
        return false;
    }
    return true;
}

bool Platform::GetInterfacePath(InterfaceList list, std::uint32_t index, std::string& path) {
    const auto& listing = *static_cast<Listing*>(list);
    if (static_cast<int>(index) == failDetailAt || index >= listing.members.size()) {
        m_lastError = kErrorGenFailure;
        return false;
    }
    path = listing.members[index]->path;
    return true;
}

void Platform::CloseInterfaceList(InterfaceList list) {
    std::erase_if(m_lists, [list](const std::unique_ptr<Listing>& open) { return open.get() == list; });
}

Interface* Platform::Present(const std::string& path) {
    for (Interface& device : m_devices)
        if (device.path == path && device.present) return &device;
    m_lastError = kErrorFileNotFound;
    return nullptr;
}

bool Platform::GetPathIds(const std::string& path, std::uint16_t& vendorId, std::uint16_t& productId) {
    const Interface* device = Present(path);
    if (device == nullptr || !device->pathIdsKnown) return false;
    vendorId = device->vendorId;
    productId = device->productId;
    return true;
}

bool Platform::GetInterfaceDetails(const std::string& path, InterfaceDetails& details) {
    const Interface* device = Present(path);
    if (device == nullptr) return false;
    details = InterfaceDetails{device->device, device->serial, device->port, device->keyboard, device->capsReadable};
    if (details.reportsKnown) {
        details.inputLength = device->inputLength;
        details.outputLength = device->outputLength;
        details.featureLength = device->featureLength;
    }
    return true;
}

Handle Platform::Open(const std::string& path, OpenMode mode) {
    Interface* device = Present(path);
    if (device == nullptr) return kInvalidHandle;
    ++device->opens;
    const bool readWrite = mode == OpenMode::ReadWriteBounded;
    if (readWrite && device->keyboard) {  // a keyboard is the system's alone
        m_lastError = kErrorAccessDenied;
        return kInvalidHandle;
    }
    if (!(readWrite ? device->opensReadWrite : device->opensQueryOnly)) {
        m_lastError = device->openError;
        return kInvalidHandle;
    }
    const Handle handle = m_nextHandle;
    m_nextHandle += 4;
    m_handles[handle] = OpenHandle{device, mode};
    return handle;
}

void Platform::Close(Handle handle) {
    if (m_handles.erase(handle) == 0) m_lastError = kErrorInvalidHandle;
}

Interface* Platform::Live(Handle handle, Vanish moment) {
    const auto found = m_handles.find(handle);
    if (found == m_handles.end()) {
        m_lastError = kErrorInvalidHandle;
        return nullptr;
    }
    Interface* device = found->second.device;
    if (device->present && moment != Vanish::Never && device->vanish == moment) device->present = false;
    if (!device->present) {
        m_lastError = kErrorDeviceNotConnected;
        return nullptr;
    }
    return device;
}

bool Platform::GetIds(Handle handle, std::uint16_t& vendorId, std::uint16_t& productId) {
    Interface* device = Live(handle);
    if (device == nullptr || !device->idsReadable) return false;
    vendorId = device->vendorId;
    productId = device->productId;
    return true;
}

bool Platform::GetReportLengths(Handle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) {
    Interface* device = Live(handle);
    if (device == nullptr || !device->capsReadable) return false;
    inputLength = device->inputLength;
    outputLength = device->outputLength;
    return true;
}

bool Platform::GetFeatureReportLength(Handle handle, std::uint16_t& featureLength) {
    Interface* device = Live(handle);
    if (device == nullptr || !device->capsReadable) return false;
    featureLength = device->featureLength;
    return true;
}

bool Platform::SetFeature(Handle handle, const std::uint8_t* report, std::size_t length) {
    Interface* device = Live(handle, Vanish::OnSetFeature);
    if (device == nullptr || device->featureCallsFail) return false;
    device->featureReportsReceived.emplace_back(report, report + length);
    device->exchanges.push_back({Exchange::FeatureReport, device->featureReportsReceived.back()});
    Echo(*device, "feature report", report, length);
    return true;
}

bool Platform::GetFeature(Handle handle, std::uint8_t* report, std::size_t length) {
    Interface* device = Live(handle, Vanish::OnGetFeature);
    if (device == nullptr || device->featureCallsFail) return false;
    if (device->featureRequestError != 0) {
        m_lastError = device->featureRequestError;
        return false;
    }
    ++device->featureRequests;
    device->exchanges.push_back({Exchange::FeatureRequest, Report(report, report + std::min<std::size_t>(length, 1))});
    // Byte 0 keeps the requested report id; the answer follows it.
    const std::size_t answerBytes = std::min(device->featureAnswer.size(), length > 0 ? length - 1 : 0);
    std::copy_n(device->featureAnswer.begin(), answerBytes, report + 1);
    return true;
}

std::unique_ptr<PendingIo> Platform::StartWrite(Handle handle, const std::uint8_t* report, std::size_t length) {
    Interface* device = Live(handle, Vanish::OnWrite);
    if (device == nullptr) return std::make_unique<Operation>(*this, false, false, 0);
    m_lastError = kErrorIoPending;
    switch (device->writeCompletion) {
        case Completion::Never:
            return std::make_unique<Operation>(*this, true, false, 0);
        case Completion::Error:
            m_lastError = kErrorGenFailure;
            return std::make_unique<Operation>(*this, false, false, 0);
        case Completion::Partial:
        case Completion::Success: {
            const std::size_t moved = device->writeCompletion == Completion::Partial && length > 0 ? length - 1 : length;
            device->outputReportsReceived.emplace_back(report, report + moved);
            device->exchanges.push_back({Exchange::OutputReport, device->outputReportsReceived.back()});
            Echo(*device, "output report", report, moved);
            return std::make_unique<Operation>(*this, false, true, moved);
        }
    }
    return nullptr;
}

std::unique_ptr<PendingIo> Platform::StartRead(Handle handle, std::uint8_t* report, std::size_t length) {
    Interface* device = Live(handle, Vanish::OnRead);
    if (device == nullptr) return std::make_unique<Operation>(*this, false, false, 0);
    ++device->reads;
    m_lastError = kErrorIoPending;
    switch (device->readCompletion) {
        case Completion::Never:
            return std::make_unique<Operation>(*this, true, false, 0);
        case Completion::Error:
            m_lastError = kErrorGenFailure;
            return std::make_unique<Operation>(*this, false, false, 0);
        case Completion::Partial:
        case Completion::Success: {
            std::size_t moved = std::min(device->inputReport.size(), length);
            if (device->readCompletion == Completion::Partial && moved > 0) --moved;
            std::copy_n(device->inputReport.begin(), moved, report);
            return std::make_unique<Operation>(*this, false, true, moved);
        }
    }
    return nullptr;
}

class Platform::Keys final : public KeyboardInput {
public:
    Keys(Platform& platform, Interface& keyboard) : m_platform(platform), m_keyboard(keyboard) {
        ++m_platform.m_keyboardInputs;
    }
    ~Keys() override { --m_platform.m_keyboardInputs; }

    bool Next(std::uint32_t milliseconds, KeyState& state) override {
        m_platform.lastWaitMs = milliseconds;
        if (m_keyboard.keyStates.empty() && m_keyboard.unplugWhenTyped) m_keyboard.present = false;
        if (!m_keyboard.present) {
            m_platform.m_lastError = kErrorDeviceNotConnected;
            return false;
        }
        if (m_keyboard.keyStates.empty()) {
            if (m_platform.keyboardWaited) m_platform.keyboardWaited(milliseconds);
            m_platform.m_lastError = kErrorTimeout;
            return false;
        }
        state = m_keyboard.keyStates.front();
        m_keyboard.keyStates.pop_front();
        m_platform.m_lastError = 0;
        return true;
    }

private:
    Platform& m_platform;
    Interface& m_keyboard;
};

bool Platform::TypesEnter(const Interface& keyboard) const {
    // The configuration's Enter byte: byte 2 of the feature payload that follows the
    // command, byte 2 of the packet after the output report's id and 0x01.
    bool enter = true;
    for (const Interface& device : m_devices) {
        if (&device != &keyboard && (device.device.empty() || device.device != keyboard.device)) continue;
        for (const Exchange& step : device.exchanges) {
            const bool command = step.bytes.size() > 1 && step.bytes[1] == 0x55;
            if (step.type == Exchange::FeatureReport && !command && step.bytes.size() > 3) enter = step.bytes[3] != 0;
            if (step.type == Exchange::OutputReport && step.bytes.size() > 4) enter = step.bytes[4] != 0;
        }
    }
    return enter;
}

std::unique_ptr<KeyboardInput> Platform::OpenKeyboardInput(const std::string& path) {
    Interface* device = Present(path);
    if (device == nullptr) return nullptr;
    ++device->opens;
    if (!device->keyboard) {
        m_lastError = kErrorInvalidData;  // no keyboard's key report
        return nullptr;
    }
    if (device->card) Type(*device, *device->card + (TypesEnter(*device) ? "\n" : ""));
    m_lastError = 0;
    return std::make_unique<Keys>(*this, *device);
}

void Type(Interface& keyboard, const std::string& text) {
    for (const char c : text) {
        KeyState down;
        if (c == '\n') {
            down.keys = {kEnterKey};
        } else {
            std::uint8_t usage = 0;
            bool shift = false;
            if (!KeyOf(c, usage, shift)) throw std::invalid_argument(std::string("no key types ") + c);
            down.modifiers = shift ? kLeftShift : 0;
            down.keys = {usage};
        }
        keyboard.keyStates.push_back(down);
        keyboard.keyStates.push_back(KeyState{});
    }
}

void Platform::DebugOutput(const char* text) {
    traces.emplace_back(text);
    if (echo) std::fprintf(stderr, "[trace] %s\n", text);
}

void Platform::Echo(const Interface& device, const char* what, const std::uint8_t* data, std::size_t length) const {
    if (!echo) return;
    std::fprintf(stderr, "[%s] %s:", device.path.c_str(), what);
    for (std::size_t i = 0; i < length; ++i) std::fprintf(stderr, " %02X", data[i]);
    std::fputc('\n', stderr);
}

bool Arrivals::Wait(std::uint32_t, std::vector<std::string>& arrived) {
    if (fails) return false;
    if (queued.empty() && !unheard.empty()) {
        for (Interface& device : unheard) m_platform.Add(std::move(device));
        unheard.clear();
        m_lost = true;
        return true;
    }
    if (queued.empty()) {
        if (whenIdle) whenIdle();
        return true;
    }
    arrived.push_back(m_platform.Add(std::move(queued.front())).path);
    queued.pop_front();
    return true;
}

}  // namespace hid::sim
