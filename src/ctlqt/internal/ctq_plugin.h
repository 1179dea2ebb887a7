// The control module's Qt plugin as the module loads it: a shared object of its own holding the
// control's windows, printer and bitmap devices and dialogs (everything of the module that links
// Qt), so that a program that only converts documents never maps Qt. The module opens it with
// dlopen the first time a control asks for one of these, finds its one exported entry by name
// and calls it with the module's device handle table; the entry answers the plugin's description.
// Module and plugin come from one build: the description carries its layout's version and size,
// and the module refuses a plugin whose description differs.
#ifndef CTQ_PLUGIN_H
#define CTQ_PLUGIN_H

#include <cstdint>

#include "ctl_control_object.h"
#include "gfx_device.h"

namespace ctq {

// The device handle table registerPrinter and registerBitmap put their devices in: the drawing
// library's own unless useDeviceTable names another. The plugin, which carries a copy of the
// drawing library, names the module's table, where the control looks the handles up.
struct DeviceTable {
  int32_t (*add)(gfx::Device *device);
  void (*remove)(int32_t handle);
};
void useDeviceTable(const DeviceTable &table);

// Raised whenever the description's fields or the hooks' signatures change.
inline constexpr uint32_t kPluginLayoutVersion = 1;

struct PluginDescription {
  uint32_t layoutVersion = kPluginLayoutVersion;
  uint32_t layoutSize = sizeof(PluginDescription);
  ctl::ControlHostHooks host;
};

// The entry's name. (The plugin's file, relative to the module's directory, is the build's
// NORV_QT_PLUGIN_FILE.)
inline constexpr const char *kPluginEntryName = "norvCtlQtPlugin";

// The entry: makes the plugin's devices go into devices' table and answers the description (never
// null). Calling it again names the table again (a module loaded anew).
using PluginEntry = const PluginDescription *(const DeviceTable *devices);

}  // namespace ctq

extern "C" const ctq::PluginDescription *norvCtlQtPlugin(const ctq::DeviceTable *devices);

#endif
