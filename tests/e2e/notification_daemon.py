"""A stand-in desktop notification server on the session bus: it owns
org.freedesktop.Notifications, prints "ready" once it does, then one JSON
line per notification shown (with its id). A line "click <id>" on its input
clicks that notification, as a user would. Runs under Debian's python3
(GObject introspection comes from the distribution)."""

import itertools
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""

ids = itertools.count(1)
bus = None


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "Notify":
        app_name, _, _, summary, body, actions, _, _ = parameters.unpack()
        shown = next(ids)
        print(json.dumps({"id": shown, "app": app_name, "summary": summary, "body": body,
                          "actions": actions}), flush=True)
        invocation.return_value(GLib.Variant("(u)", (shown,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "quorvane", "1", "1.2")))
    else:
        invocation.return_value(None)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    loop = GLib.MainLoop()

    def on_bus(connection, _name):
        global bus
        bus = connection
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0],
                                   on_call, None, None)

    def on_input(channel, _condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        command, _, shown = line.strip().partition(" ")
        if command == "click" and bus is not None:
            bus.emit_signal(None, "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "ActionInvoked",
                            GLib.Variant("(us)", (int(shown), "default")))
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: print("ready", flush=True),
                     lambda *_: (print("name lost", flush=True), loop.quit()))
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
