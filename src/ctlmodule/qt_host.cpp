// The control's host hooks over the module's Qt plugin. Everything of the module that links Qt (the
// control's window, its printer and bitmap devices, the dialogs) lives in a shared object of its
// own beside the module (ctq_plugin.h), so a program that only converts documents starts without
// loading Qt. The plugin is loaded the first time a control asks for one of these: found under the
// directory of the module's own file (by dladdr, links resolved, so a link to the module in
// another directory still finds it), opened with dlopen, its entry called with the module's
// device handle table. It stays loaded for the life of the process (Qt cannot be unloaded).
//
// Failure modes: a plugin that is missing, cannot be opened, lacks the entry or describes another
// layout leaves the hooks without a plugin, which they answer as without a Qt application (null
// window, device 0, no dialog); the reason is written once to standard error.
#include "qt_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ctq_plugin.h"
#include "gfx_device_handles.h"

namespace ctlmod {
namespace {

// The plugin's file (NORV_QT_PLUGIN_FILE, relative to the module's directory, the build's choice),
// or empty when the module's file cannot be found.
std::string pluginPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&pluginPath), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0')
    return {};
  std::error_code error;
  const std::filesystem::path module = std::filesystem::canonical(info.dli_fname, error);
  if (error) return {};
  return (module.parent_path() / NORV_QT_PLUGIN_FILE).string();
}

const ctq::PluginDescription *openPlugin() {
  const std::string path = pluginPath();
  if (path.empty()) {
    std::fprintf(stderr, "norvview: the control module cannot find its own file\n");
    return nullptr;
  }
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "norvview: the control's Qt plugin does not load: %s\n", dlerror());
    return nullptr;
  }
  auto *entry = reinterpret_cast<ctq::PluginEntry *>(dlsym(handle, ctq::kPluginEntryName));
  static constexpr ctq::DeviceTable kModuleDevices{gfx::registerDevice, gfx::unregisterDevice};
  const ctq::PluginDescription *plugin = entry != nullptr ? entry(&kModuleDevices) : nullptr;
  if (plugin == nullptr || plugin->layoutVersion != ctq::kPluginLayoutVersion ||
      plugin->layoutSize != sizeof(ctq::PluginDescription)) {
    std::fprintf(stderr, "norvview: %s is not this module's Qt plugin\n", path.c_str());
    return nullptr;
  }
  return plugin;
}

const ctl::ControlHostHooks *loadedHooks() {
  static const ctq::PluginDescription *const loaded = openPlugin();
  return loaded != nullptr ? &loaded->host : nullptr;
}

// The hook Field of the plugin, called with the caller's arguments; without the plugin, a zero
// result (null, 0) or nothing.
template <auto Field>
struct ViaPlugin;
template <class Result, class... Args, Result (*ctl::ControlHostHooks::*Field)(Args...)>
struct ViaPlugin<Field> {
  static Result call(Args... args) {
    const ctl::ControlHostHooks *hooks = loadedHooks();
    if (hooks == nullptr || hooks->*Field == nullptr) return Result();
    return (hooks->*Field)(args...);
  }
};

using Hooks = ctl::ControlHostHooks;
constexpr Hooks kQtHost{
    .makeWindow = ViaPlugin<&Hooks::makeWindow>::call,
    .registerPrinter = ViaPlugin<&Hooks::registerPrinter>::call,
    .unregisterPrinter = ViaPlugin<&Hooks::unregisterPrinter>::call,
    .registerBitmap = ViaPlugin<&Hooks::registerBitmap>::call,
    .activateWindow = ViaPlugin<&Hooks::activateWindow>::call,
    .showPropertyFrame = ViaPlugin<&Hooks::showPropertyFrame>::call,
    .showAboutBox = ViaPlugin<&Hooks::showAboutBox>::call,
};

}  // namespace

const ctl::ControlHostHooks &qtHost() {
  return kQtHost;
}

}  // namespace ctlmod
