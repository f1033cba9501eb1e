#!/usr/bin/python3
"""A stand-in for the freedesktop settings portal on a private bus, for the theme tests.

Usage: fake_settings_portal.py BUS_ADDRESS [--read-only] [NAMESPACE KEY TYPE VALUE]...
  TYPE is u (uint32) or d (double). --read-only answers only the old Read method (a variant
  holding a variant), as portals before ReadOne do.
The control interface org.ferlox.FakePortal has Set(namespace, key, value), which stores the
value and emits SettingChanged as the real portal does. Prints "ready" once the name is owned.
"""
import sys

import dbus
import dbus.exceptions
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.ferlox.FakePortal"


class Settings(dbus.service.Object):
    def __init__(self, bus, values, read_one):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.values = values
        self.read_one = read_one

    def lookup(self, namespace, key):
        if (namespace, key) not in self.values:
            raise dbus.exceptions.DBusException(
                "Requested setting not found", name="org.freedesktop.portal.Error.NotFound")
        return self.values[(namespace, key)]

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        if not self.read_one:
            raise dbus.exceptions.DBusException(
                "No such method", name="org.freedesktop.DBus.Error.UnknownMethod")
        return self.lookup(namespace, key)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        value = self.lookup(namespace, key)
        return type(value)(value, variant_level=2)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(CONTROL, in_signature="ssv", out_signature="")
    def Set(self, namespace, key, value):
        self.values[(str(namespace), str(key))] = value
        self.SettingChanged(namespace, key, value)


def parse_values(args):
    kinds = {"u": dbus.UInt32, "d": dbus.Double}
    values = {}
    for i in range(0, len(args), 4):
        namespace, key, kind, text = args[i:i + 4]
        values[(namespace, key)] = kinds[kind](float(text) if kind == "d" else int(text))
    return values


def main():
    args = sys.argv[1:]
    address = args.pop(0)
    read_one = "--read-only" not in args
    args = [a for a in args if a != "--read-only"]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    portal = Settings(bus, parse_values(args), read_one)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
