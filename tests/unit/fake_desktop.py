#!/usr/bin/python3
"""A stand-in for the desktop's D-Bus services on a private session bus, for tests.

Serves, as asked on the command line, the portal's FileChooser and OpenURI
(--portal; also Background with --background-portal), org.freedesktop.Notifications (--notifications; it reports the
"body-markup" capability only with --body-markup) and
org.freedesktop.FileManager1 (--file-manager) and a tray's org.kde.StatusNotifierWatcher
(--tray-watcher; it says a tray host is there). Every call is recorded; the test
reads the records and steers the fakes through org.ferlox.TestDesktop:
Calls() -> JSON text, SetAnswer(code, uris), InvokeAction(id, key) (ActivationToken
with "fake-activation-<id>", then ActionInvoked).
"""
import argparse
import json
import os

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL_PATH = "/org/freedesktop/portal/desktop"
NOTIFY_PATH = "/org/freedesktop/Notifications"
NOTIFY_IFACE = "org.freedesktop.Notifications"

calls = []
answer = {"code": 0, "uris": []}


def plain(value):
    """D-Bus values as JSON-friendly Python values."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (int, float)):
        return value
    return repr(value)


record_path = None


def record(interface, method, **arguments):
    calls.append({"interface": interface, "method": method, **{k: plain(v) for k, v in arguments.items()}})
    if record_path:
        with open(record_path + ".new", "w", encoding="utf-8") as f:
            json.dump(calls, f, ensure_ascii=False)
        os.replace(record_path + ".new", record_path)


class Request(dbus.service.Object):
    """A portal request object that answers once, after its method has returned."""

    def __init__(self, bus, path, code, results):
        super().__init__(bus, path)
        GLib.idle_add(self._answer, code, results)

    def _answer(self, code, results):
        self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
        self.remove_from_connection()
        return False

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


def request_path(sender, options):
    token = str(options.get("handle_token", "t"))
    return f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token}"


class FileChooser(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        record("FileChooser", "OpenFile", parent=parent, title=title, options=options)
        path = request_path(sender, options)
        results = {"uris": dbus.Array(answer["uris"], signature="s")} if answer["code"] == 0 else {}
        Request(self.bus, path, answer["code"], results)
        return dbus.ObjectPath(path)


# Both portal interfaces have an OpenFile method; dbus-python finds each through the
# interface it is annotated with, walking the class hierarchy.
class Portal(FileChooser):
    @dbus.service.method("org.freedesktop.portal.OpenURI", in_signature="sha{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent, fd, options, sender=None):
        descriptor = fd.take()
        target = os.readlink(f"/proc/self/fd/{descriptor}")
        os.close(descriptor)
        record("OpenURI", "OpenFile", parent=parent, file=target, options=options)
        path = request_path(sender, options)
        Request(self.bus, path, answer["code"], {})
        return dbus.ObjectPath(path)


class BackgroundPortal(Portal):
    """The portal with org.freedesktop.portal.Background, which grants what it is asked."""

    @dbus.service.method("org.freedesktop.portal.Background", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def RequestBackground(self, parent, options, sender=None):
        record("Background", "RequestBackground", parent=parent, options=options)
        path = request_path(sender, options)
        Request(self.bus, path, answer["code"],
                {"background": dbus.Boolean(True), "autostart": dbus.Boolean(bool(options.get("autostart", False)))})
        return dbus.ObjectPath(path)


def activation_token(notification_id):
    """The activation token the stand-in server sends with an action of this notification."""
    return f"fake-activation-{int(notification_id)}"


class Notifications(dbus.service.Object):
    def __init__(self, bus, body_markup):
        super().__init__(bus, NOTIFY_PATH)
        self.next_id = 0
        self.capabilities = ["body", "actions"] + (["body-markup"] if body_markup else [])

    @dbus.service.method(NOTIFY_IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        if replaces_id:
            notification_id = int(replaces_id)
        else:
            self.next_id += 1
            notification_id = self.next_id
        record("Notifications", "Notify", app_name=app_name, replaces_id=int(replaces_id), icon=icon,
               summary=summary, body=body, actions=actions, hints=hints, id=notification_id)
        return dbus.UInt32(notification_id)

    @dbus.service.method(NOTIFY_IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        record("Notifications", "GetCapabilities")
        return self.capabilities

    @dbus.service.signal(NOTIFY_IFACE, signature="us")
    def ActionInvoked(self, notification_id, key):
        pass

    @dbus.service.signal(NOTIFY_IFACE, signature="us")
    def ActivationToken(self, notification_id, token):
        pass


class FileManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/FileManager1")

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        record("FileManager1", "ShowItems", uris=uris)

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        record("FileManager1", "ShowFolders", uris=uris)


WATCHER_IFACE = "org.kde.StatusNotifierWatcher"


class TrayWatcher(dbus.service.Object):
    """A tray that shows every StatusNotifierItem registered with it."""

    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append(str(service))
        record("StatusNotifierWatcher", "RegisterStatusNotifierItem", service=service, sender=sender)

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    # dbus-python does not describe properties; Qt reads them only when introspection lists them.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        xml = super().Introspect(object_path, connection)
        interface = f'<interface name="{WATCHER_IFACE}">'
        return xml.replace(interface, interface + '<property name="IsStatusNotifierHostRegistered" type="b" '
                           'access="read"/><property name="ProtocolVersion" type="i" access="read"/>')

    def _properties(self):
        return {"IsStatusNotifierHostRegistered": dbus.Boolean(True), "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s")}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties()


class Control(dbus.service.Object):
    def __init__(self, bus, notifications):
        super().__init__(bus, "/org/ferlox/TestDesktop")
        self.notifications = notifications

    @dbus.service.method("org.ferlox.TestDesktop", in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(calls, ensure_ascii=False)

    @dbus.service.method("org.ferlox.TestDesktop", in_signature="uas", out_signature="")
    def SetAnswer(self, code, uris):
        answer["code"] = int(code)
        answer["uris"] = [str(u) for u in uris]

    @dbus.service.method("org.ferlox.TestDesktop", in_signature="us", out_signature="")
    def InvokeAction(self, notification_id, key):
        if self.notifications:
            # As servers that hand out activation tokens do: the token first, then the action.
            self.notifications.ActivationToken(dbus.UInt32(notification_id), activation_token(notification_id))
            self.notifications.ActionInvoked(dbus.UInt32(notification_id), key)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--portal", action="store_true")
    parser.add_argument("--notifications", action="store_true")
    parser.add_argument("--body-markup", action="store_true",
                        help="the notification server reads markup in bodies")
    parser.add_argument("--file-manager", action="store_true")
    parser.add_argument("--tray-watcher", action="store_true")
    parser.add_argument("--background-portal", action="store_true",
                        help="the portal also has org.freedesktop.portal.Background")
    parser.add_argument("--answer", action="append", default=[], metavar="URI",
                        help="the file chooser answers with these URIs (repeatable)")
    parser.add_argument("--record", metavar="FILE", help="also write the recorded calls to FILE")
    args = parser.parse_args()
    global record_path
    record_path = args.record
    answer["uris"] = args.answer

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    names = []
    if args.portal or args.background_portal:
        (BackgroundPortal if args.background_portal else Portal)(bus)
        names.append(dbus.service.BusName("org.freedesktop.portal.Desktop", bus))
    notifications = Notifications(bus, args.body_markup) if args.notifications else None
    if notifications:
        names.append(dbus.service.BusName(NOTIFY_IFACE, bus))
    if args.file_manager:
        FileManager(bus)
        names.append(dbus.service.BusName("org.freedesktop.FileManager1", bus))
    if args.tray_watcher:
        TrayWatcher(bus)
        names.append(dbus.service.BusName(WATCHER_IFACE, bus))
    Control(bus, notifications)
    # Claimed last: once the test sees this name, every fake above is ready.
    names.append(dbus.service.BusName("org.ferlox.TestDesktop", bus))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
