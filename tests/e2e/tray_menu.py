#!/usr/bin/python3
"""Reads and clicks the menu of the tray item that registered with the stand-in watcher of
tests/unit/fake_desktop.py, as a tray would (com.canonical.dbusmenu on the item's Menu path).
Runs on the session bus of the desktop under test:

    tray_menu.py RECORD labels          prints the menu's entries as a JSON list
    tray_menu.py RECORD click LABEL     clicks the entry with that label
    tray_menu.py RECORD tooltip         prints the item's tooltip text
"""
import json
import sys
import time

import dbus

ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


def item_service(record):
    with open(record, encoding="utf-8") as f:
        registrations = [c for c in json.load(f) if c["method"] == "RegisterStatusNotifierItem"]
    if not registrations:
        raise SystemExit("no tray item registered")
    last = registrations[-1]
    # The item names its bus name, or (some toolkits) only a path on the sender's connection.
    service = last["service"]
    return service if service and "/" not in service else last["sender"]


def item_property(bus, service, name):
    item = bus.get_object(service, "/StatusNotifierItem")
    return item.Get(ITEM_IFACE, name, dbus_interface=dbus.PROPERTIES_IFACE)


def menu_of(bus, service):
    path = item_property(bus, service, "Menu")
    return dbus.Interface(bus.get_object(service, path), MENU_IFACE)


def entries(menu):
    """(id, label) of the top level's entries, separators left out."""
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    found = []
    for child in layout[2]:
        child_id, properties = int(child[0]), child[1]
        if str(properties.get("type", "")) == "separator":
            continue
        found.append((child_id, str(properties.get("label", "")).replace("_", "")))
    return found


def main():
    record, command = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    if command == "tooltip":
        # (icon name, icon pixmaps, title, text): the title carries the tooltip's text.
        _, _, title, text = item_property(bus, item_service(record), "ToolTip")
        print(json.dumps([str(title), str(text)], ensure_ascii=False))
        return 0
    menu = menu_of(bus, item_service(record))
    if command == "labels":
        print(json.dumps([label for _, label in entries(menu)], ensure_ascii=False))
        return 0
    label = sys.argv[3]
    for entry_id, entry_label in entries(menu):
        if entry_label == label:
            menu.Event(entry_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())))
            return 0
    raise SystemExit(f"no entry {label!r}")


if __name__ == "__main__":
    sys.exit(main())
