// The control's host hooks over the module's Qt part. Everything of the module that links Qt (the
// control's window, its printer and bitmap devices, the dialogs) lives in a shared object of its
// own beside the module (ctq_part.h), so a program that only converts documents starts without
// loading Qt. The part is loaded the first time a control asks for one of these: found under the
// directory of the module's own file (by dladdr, links resolved, so a link to the module in
// another directory still finds it), opened with dlopen, its entry called with the module's
// device handle table. It stays loaded for the life of the process (Qt cannot be unloaded).
//
// Failure modes: a part that is missing, cannot be opened, lacks the entry or describes another
// layout leaves the hooks without a part, which they answer as without a Qt application (null
// window, device 0, no dialog); the reason is written once to standard error.
#include "qt_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ctq_part.h"
#include "gfx_device_handles.h"

namespace ctlmod {
namespace {

// The part's file (NORV_QT_PART_FILE, relative to the module's directory, the build's choice), or
// empty when the module's file cannot be found.
std::string partPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&partPath), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0')
    return {};
  std::error_code error;
  const std::filesystem::path module = std::filesystem::canonical(info.dli_fname, error);
  if (error) return {};
  return (module.parent_path() / NORV_QT_PART_FILE).string();
}

const ctq::PartDescription *openPart() {
  const std::string path = partPath();
  if (path.empty()) {
    std::fprintf(stderr, "norvview: the control module cannot find its own file\n");
    return nullptr;
  }
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "norvview: the control's Qt part does not load: %s\n", dlerror());
    return nullptr;
  }
  auto *entry = reinterpret_cast<ctq::PartEntry *>(dlsym(handle, ctq::kPartEntryName));
  static constexpr ctq::DeviceTable kModuleDevices{gfx::registerDevice, gfx::unregisterDevice};
  const ctq::PartDescription *part = entry != nullptr ? entry(&kModuleDevices) : nullptr;
  if (part == nullptr || part->layoutVersion != ctq::kPartLayoutVersion ||
      part->layoutSize != sizeof(ctq::PartDescription)) {
    std::fprintf(stderr, "norvview: %s is not this module's Qt part\n", path.c_str());
    return nullptr;
  }
  return part;
}

const ctl::ControlHostHooks *part() {
  static const ctq::PartDescription *const loaded = openPart();
  return loaded != nullptr ? &loaded->host : nullptr;
}

// The hook Field of the part, called with the caller's arguments; without the part, a zero
// result (null, 0) or nothing.
template <auto Field>
struct ViaPart;
template <class Result, class... Args, Result (*ctl::ControlHostHooks::*Field)(Args...)>
struct ViaPart<Field> {
  static Result call(Args... args) {
    const ctl::ControlHostHooks *hooks = part();
    if (hooks == nullptr || hooks->*Field == nullptr) return Result();
    return (hooks->*Field)(args...);
  }
};

using Hooks = ctl::ControlHostHooks;
constexpr Hooks kQtHost{
    .makeWindow = ViaPart<&Hooks::makeWindow>::call,
    .registerPrinter = ViaPart<&Hooks::registerPrinter>::call,
    .unregisterPrinter = ViaPart<&Hooks::unregisterPrinter>::call,
    .registerBitmap = ViaPart<&Hooks::registerBitmap>::call,
    .activateWindow = ViaPart<&Hooks::activateWindow>::call,
    .showPropertyFrame = ViaPart<&Hooks::showPropertyFrame>::call,
    .showAboutBox = ViaPart<&Hooks::showAboutBox>::call,
};

}  // namespace

const ctl::ControlHostHooks &qtHost() {
  return kQtHost;
}

}  // namespace ctlmod
