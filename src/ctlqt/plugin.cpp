// The entry of the module's Qt plugin: names the module's device handle table for the printer and
// bitmap devices and answers the plugin's hooks (the control's window, its devices and the
// module's dialogs), all of this library and the dialogs' library.
#include "ctq_control_window.h"
#include "ctq_plugin.h"
#include "ctq_printer_device.h"
#include "gui_dialogs.h"

namespace ctq {
namespace {

constexpr PluginDescription kPlugin{
    .host = {.makeWindow = createControlWindow,
             .registerPrinter = registerPrinter,
             .unregisterPrinter = unregisterPrinter,
             .registerBitmap = registerBitmap,
             .activateWindow = gui::activateWindow,
             .showPropertyFrame = gui::runPropertyFrame,
             .showAboutBox = gui::runAboutBox},
};

}  // namespace
}  // namespace ctq

extern "C" __attribute__((visibility("default"))) const ctq::PluginDescription *norvCtlQtPlugin(
    const ctq::DeviceTable *devices) {
  if (devices != nullptr) ctq::useDeviceTable(*devices);
  return &ctq::kPlugin;
}
