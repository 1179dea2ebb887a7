// The control module's Qt plugin: a shared object that links the libraries of the module that use
// Qt (the control's window, printer devices and dialogs) whole and exports only the plugin's entry
// (src/ctlqt/plugin.cpp); the module loads it with dlopen when a control first needs it. This file
// has no code of its own.
