#pragma once

#include "platform/plugin_registry.h"

#include <QQmlEngine>

namespace ferlox {

// Registers the native plug-ins in the registry, in this order: the file picker (the
// portal's file chooser, falling back to the picker registered before it), then the share
// sheet. Their dialogs belong to the engine's windows. (No real-time communication plug-in:
// nothing in App uses one.)
void RegisterGeneratedPlugins(platform::PluginRegistry &registry, QQmlEngine &engine);

} // namespace ferlox
