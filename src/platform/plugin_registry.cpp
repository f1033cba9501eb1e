/*
 * Holds the single registry and the guard that keeps one failing plug-in registration from ending
 * start-up.
 */
#include "platform/plugin_registry.h"

#include <exception>

namespace ferlox::platform {

Q_LOGGING_CATEGORY(lcPlugins, "ferlox.plugins")

PluginRegistry &PluginRegistry::instance()
{
    // Built on the first call and shared by all later ones.
    static PluginRegistry registry;
    return registry;
}

bool PluginRegistry::registerGuarded(const QString &name, const std::function<void()> &registration)
{
    try {
        registration();
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcPlugins).noquote()
            << QStringLiteral("Failed to register plug-in %1: %2").arg(name, QString::fromUtf8(e.what()));
    } catch (...) {
        // Reached for exceptions not derived from std::exception, so what registration() throws
        // does not get past this function.
        qCWarning(lcPlugins).noquote()
            << QStringLiteral("Failed to register plug-in %1: unknown error").arg(name);
    }
    return false;
}

} // namespace ferlox::platform
