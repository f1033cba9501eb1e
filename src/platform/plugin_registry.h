#pragma once

#include <QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

namespace ferlox::platform {

Q_DECLARE_LOGGING_CATEGORY(lcPlugins)

// Open-file and choose-folder dialogs.
class FilePickerPlugin {
public:
    static constexpr auto kName = "FilePicker";
    virtual ~FilePickerPlugin() = default;
    // Completes with the chosen absolute paths; empty when the user cancelled.
    // extensions: lower-case extensions without dot; empty allows every file.
    virtual QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions,
                                               bool multiple) = 0;
    // Completes with the chosen folder, or no value when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title) = 0;
};

// The system share sheet for one file.
class ShareSheetPlugin {
public:
    static constexpr auto kName = "ShareSheet";
    virtual ~ShareSheetPlugin() = default;
    // True when the user chose something to do with the file; false when the sheet was closed.
    virtual QCoro::Task<bool> shareFile(QString path) = 0;
};

// Where the application keeps its files.
class AppFolderPlugin {
public:
    static constexpr auto kName = "AppFolders";
    virtual ~AppFolderPlugin() = default;
    virtual QString applicationSupportDirectory() const = 0;
    virtual QString temporaryDirectory() const = 0;
    virtual QString downloadsDirectory() const = 0;
    virtual QString documentsDirectory() const = 0;
};

// Process-wide table of plug-ins by name. The launcher and App's entry fill it at start;
// services look plug-ins up when they need them. Used from the main thread only.
class PluginRegistry {
public:
    static PluginRegistry &instance();

    // Registers plugin under name; a plug-in registered earlier under that name is replaced
    // and the name moves to the end of the registration order.
    template <typename T>
    void registerPlugin(const QString &name, std::shared_ptr<T> plugin)
    {
        _order.removeAll(name);
        _order.append(name);
        _plugins.insert(name, Entry{std::type_index(typeid(T)), std::move(plugin)});
    }

    // The plug-in registered under name with interface T, or nullptr.
    template <typename T>
    std::shared_ptr<T> plugin(const QString &name) const
    {
        const auto it = _plugins.constFind(name);
        if (it == _plugins.constEnd() || it->type != std::type_index(typeid(T)))
            return nullptr;
        return std::static_pointer_cast<T>(it->object);
    }

    template <typename T>
    std::shared_ptr<T> plugin() const
    {
        return plugin<T>(QString::fromLatin1(T::kName));
    }

    bool contains(const QString &name) const { return _plugins.contains(name); }
    void unregisterPlugin(const QString &name)
    {
        _plugins.remove(name);
        _order.removeAll(name);
    }
    // The names of the registered plug-ins, in the order of their latest registration.
    QStringList registrationOrder() const { return _order; }

    // Runs one plug-in's registration; a failure prints one warning line naming the
    // plug-in and the error, and start-up goes on. Returns whether it succeeded.
    static bool registerGuarded(const QString &name, const std::function<void()> &registration);

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> object;
    };
    QHash<QString, Entry> _plugins;
    QStringList _order;
};

} // namespace ferlox::platform
