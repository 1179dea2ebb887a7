// The control's host hooks over the module's Qt plugin, which is loaded the first time a hook is
// called (see qt_host.cpp).
#ifndef CTLMODULE_QT_HOST_H
#define CTLMODULE_QT_HOST_H

#include "ctl_control_object.h"

namespace ctlmod {

// Hooks that load the Qt plugin on their first call and then call its own; without the plugin they
// do what the control does without a Qt application: no window (null), no device (0), no dialog.
const ctl::ControlHostHooks &qtHost();

}  // namespace ctlmod

#endif
