#pragma once

#include "models/nearby_device.h"

#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <optional>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

// Values that DiscoveryDiagnostics::copyWith replaces; a member without a value is kept.
struct DiagnosticsChanges {
    std::optional<qint64> sentPackets = std::nullopt;
    std::optional<qint64> receivedPackets = std::nullopt;
    std::optional<QString> lastSentTarget = std::nullopt;
    std::optional<QString> lastReceivedFrom = std::nullopt;
    std::optional<QString> lastError = std::nullopt;
};

// Discovery counters and last events, as the troubleshooting card shows them.
struct DiscoveryDiagnostics {
    Q_GADGET
    Q_PROPERTY(qint64 sentPackets MEMBER sentPackets CONSTANT)
    Q_PROPERTY(qint64 receivedPackets MEMBER receivedPackets CONSTANT)
    Q_PROPERTY(QString lastSentTarget READ lastSentTargetText CONSTANT)
    Q_PROPERTY(QString lastReceivedFrom READ lastReceivedFromText CONSTANT)
    Q_PROPERTY(QString lastError READ lastErrorText CONSTANT)

public:
    // Announcements handed to the socket without a socket error.
    qint64 sentPackets = 0;
    // Datagrams received, whatever their content.
    qint64 receivedPackets = 0;
    std::optional<QString> lastSentTarget;
    std::optional<QString> lastReceivedFrom;
    // The last send error's message, or the note about an unreadable datagram.
    std::optional<QString> lastError;

    // A new value with the given members replaced; a text once set is never cleared.
    DiscoveryDiagnostics copyWith(const DiagnosticsChanges &changes) const;

    QString lastSentTargetText() const { return lastSentTarget.value_or(QString()); }
    QString lastReceivedFromText() const { return lastReceivedFrom.value_or(QString()); }
    QString lastErrorText() const { return lastError.value_or(QString()); }

    bool operator==(const DiscoveryDiagnostics &) const = default;
};

// Finds the other devices on the local network and keeps the list of nearby devices.
//
// Two event streams: devicesChanged carries every new device list (at most one device per
// host, sorted by name) and diagnosticsChanged every new DiscoveryDiagnostics value. Each
// stream ends with its closed signal, after which it publishes nothing. Listeners connect
// queued (see support/event_stream.h).
class DiscoveryService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DiscoveryService() override = default;

    // This device's identifier for the whole run and its announced name.
    virtual QString deviceId() const = 0;
    virtual QString deviceName() const = 0;
    // The UDP port announcements use and the HTTP transfer port this device announces.
    virtual quint16 discoveryPort() const = 0;
    virtual qint64 transferPort() const = 0;

    // Opens the socket, loads the remembered devices, starts announcing. Throws SocketError
    // when the socket cannot be opened.
    virtual QCoro::Task<> start() = 0;
    // Stops announcing, closes the socket and both streams.
    virtual QCoro::Task<> stop() = 0;
    // Off: stops announcing and answering (the socket is closed, the list kept); on: opens the
    // socket again and announces. Nothing before start has completed and after stop. Throws
    // SocketError when the socket cannot be opened again.
    virtual void setAnnouncing(bool on) { Q_UNUSED(on); }
    // Adds a device by its IPv4 address, remembers it and announces this device to it.
    // Throws SocketError when discovery is not running and FormatError (with a message for
    // the user) when the text is not an IPv4 address.
    virtual QCoro::Task<> probeHost(QString address) = 0;
    // Forgets a hand-added device (its "manual-" id): it leaves the list and the remembered
    // hosts, and this device stops announcing to its address. Nothing for any other id.
    virtual QCoro::Task<> removeManualDevice(QString deviceId) = 0;

Q_SIGNALS:
    void devicesChanged(const QList<ferlox::NearbyDevice> &devices);
    void devicesClosed();
    void diagnosticsChanged(const ferlox::DiscoveryDiagnostics &diagnostics);
    void diagnosticsClosed();
};

} // namespace ferlox

Q_DECLARE_METATYPE(ferlox::DiscoveryDiagnostics)
