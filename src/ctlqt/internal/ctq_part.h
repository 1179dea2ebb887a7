// The control module's Qt part as the module loads it: a shared object of its own holding the
// control's windows, printer and bitmap devices and dialogs (everything of the module that links
// Qt), so that a program that only converts documents never maps Qt. The module opens it with
// dlopen the first time a control asks for one of these, finds its one exported entry by name
// and calls it with the module's device handle table; the entry answers the part's description.
// Module and part come from one build: the description carries its layout's version and size,
// and the module refuses a part whose description differs.
#ifndef CTQ_PART_H
#define CTQ_PART_H

#include <cstdint>

#include "ctl_control_object.h"
#include "gfx_device.h"

namespace ctq {

// The device handle table registerPrinter and registerBitmap put their devices in: the drawing
// library's own unless useDeviceTable names another. The part, which carries a copy of the
// drawing library, names the module's table, where the control looks the handles up.
struct DeviceTable {
  int32_t (*add)(gfx::Device *device);
  void (*remove)(int32_t handle);
};
void useDeviceTable(const DeviceTable &table);

// Raised whenever the description's fields or the hooks' signatures change.
inline constexpr uint32_t kPartLayoutVersion = 1;

struct PartDescription {
  uint32_t layoutVersion = kPartLayoutVersion;
  uint32_t layoutSize = sizeof(PartDescription);
  ctl::ControlHostHooks host;
};

// The entry's name. (The part's file, relative to the module's directory, is the build's
// NORV_QT_PART_FILE.)
inline constexpr const char *kPartEntryName = "norvCtlQtPart";

// The entry: makes the part's devices go into devices' table and answers the description (never
// null). Calling it again names the table again (a module loaded anew).
using PartEntry = const PartDescription *(const DeviceTable *devices);

}  // namespace ctq

extern "C" const ctq::PartDescription *norvCtlQtPart(const ctq::DeviceTable *devices);

#endif
