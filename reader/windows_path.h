// What a Windows HID interface path says about the device behind it, read from the
// text alone (a pure function, so that it is tested on every platform).
#pragma once

#include <string>
#include <string_view>

namespace hid {

// The device that a Windows HID interface path names, for when the system records
// nothing better: the path in lower case without its interface's "&mi_xx" and
// collection's "&colxx" parts, and without the collection's number that ends its
// instance id. The collections of one interface share it:
//   \\?\hid#vid_1189&pid_8890&mi_01&col02#8&2a3b4c5d&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}
//   gives \\?\hid#vid_1189&pid_8890#8&2a3b4c5d&0#{4d1e55b2-f16f-11cf-88cb-001111000030}.
// The interfaces of a composite device do not share it: each instance id is made
// from its own interface's. A text that is no such path comes back in lower case.
std::string WindowsPathDevice(std::string_view path);

// The instance id of the device whose interface `path` is: the system names a
// device interface after its device's instance id (each backslash of it written
// '#') and the interface class:
//   \\?\hid#vid_1d57&pid_ac08#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}
//   is an interface of HID\VID_1D57&PID_AC08\7&1A2B3C4D&0&0000 (instance ids are
//   compared without regard to case; the system's are in upper case).
// Empty for a text that is no such path.
std::string WindowsPathInstanceId(std::string_view path);

}  // namespace hid
