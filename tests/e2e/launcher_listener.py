"""A stand-in dock on the session bus: it listens for the launcher-entry
signal (com.canonical.Unity.LauncherEntry, member Update) from anyone,
prints "ready" once the bus routes that signal to it, then one JSON line per
signal: its object path, its signature, the application URI and each
property as [type, value]. Runs under Debian's python3 (GObject
introspection comes from the distribution)."""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = "com.canonical.Unity.LauncherEntry"


def on_update(_connection, _sender, path, _interface, _member, parameters):
    app_uri, properties = parameters.unpack()
    types = {name: parameters.get_child_value(1).lookup_value(name, None).get_type_string()
             for name in properties}
    print(json.dumps({"path": path, "signature": parameters.get_type_string(),
                      "app_uri": app_uri,
                      "properties": {name: [types[name], value]
                                     for name, value in properties.items()}}), flush=True)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.signal_subscribe(None, INTERFACE, "Update", None, None, Gio.DBusSignalFlags.NONE,
                         on_update)
    # The bus handles a connection's messages in order: once this call is
    # answered, the match rule above is in place.
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetId", None, None, Gio.DBusCallFlags.NONE, -1, None)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
