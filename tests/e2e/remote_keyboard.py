"""A keyboard for a headless mutter, through its remote-desktop interface
(org.gnome.Mutter.RemoteDesktop) on the session bus: while its session runs
the seat has a keyboard, so windows get keyboard focus and the compositor's
own keys (Alt+F4, Super+Up) work. Prints "ready" once the session runs, then
reads one key combination a line ("alt+F4", "super+Up": key names as GDK
knows them, modifiers first), presses its keys in order, releases them in
reverse and prints "sent". Runs under Debian's python3 (GObject
introspection comes from the distribution)."""

import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib  # noqa: E402

SERVICE = "org.gnome.Mutter.RemoteDesktop"
MODIFIERS = {"alt": "Alt_L", "ctrl": "Control_L", "shift": "Shift_L", "super": "Super_L"}
WAIT_FOR_MUTTER = 10  # seconds


def call(bus, path, interface, method, parameters=None):
    return bus.call_sync(SERVICE, path, interface, method, parameters, None,
                         Gio.DBusCallFlags.NONE, -1, None)


def keyval(name):
    value = Gdk.keyval_from_name(MODIFIERS.get(name, name))
    if value == Gdk.KEY_VoidSymbol:
        raise ValueError(f"no key named {name!r}")
    return value


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # mutter takes its names on the bus as it starts, maybe after its socket.
    deadline = time.monotonic() + WAIT_FOR_MUTTER
    while True:
        try:
            session, = call(bus, "/org/gnome/Mutter/RemoteDesktop", SERVICE,
                            "CreateSession").unpack()
            break
        except GLib.Error:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    interface = f"{SERVICE}.Session"
    call(bus, session, interface, "Start")

    def press(names):
        keys = [keyval(name) for name in names]
        for pressed in (True, False):
            for key in keys if pressed else reversed(keys):
                call(bus, session, interface, "NotifyKeyboardKeysym",
                     GLib.Variant("(ub)", (key, pressed)))

    # The seat gains its keyboard with the first key: a modifier alone does nothing.
    press(["shift"])
    print("ready", flush=True)
    for line in sys.stdin:
        press(line.strip().split("+"))
        print("sent", flush=True)


if __name__ == "__main__":
    sys.exit(main())
