"""A stand-in file manager on the session bus: it owns
org.freedesktop.FileManager1, prints "ready" once it does, then one JSON line
per ShowItems call (its URIs and startup id) as the call arrives. It answers
each call after DELAY seconds (0: at once), so a caller that waits for the
answer waits that long. Runs under Debian's python3 (GObject introspection
comes from the distribution).

    python3 file_manager_service.py [DELAY]
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>"""


def main():
    delay = float(sys.argv[1]) if len(sys.argv) > 1 else 0
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    loop = GLib.MainLoop()

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        uris, startup_id = parameters.unpack()
        print(json.dumps({"method": method, "uris": uris, "startup_id": startup_id}), flush=True)

        def answer():
            invocation.return_value(None)
            return GLib.SOURCE_REMOVE

        GLib.timeout_add(int(delay * 1000), answer)

    def on_bus(connection, _name):
        connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0],
                                   on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1",
                     Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: print("ready", flush=True),
                     lambda *_: (print("name lost", flush=True), loop.quit()))
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
