"""A stand-in logind on the bus at DBUS_SYSTEM_BUS_ADDRESS: it owns
org.freedesktop.login1, prints "ready" once it does, then for each line
"sleep" or "wake" on its standard input sends the Manager's PrepareForSleep
signal (true before sleeping, false after waking) from
/org/freedesktop/login1, and prints "sent". Runs under Debian's python3.

    python3 logind_service.py
"""

import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/login1"
INTERFACE = "org.freedesktop.login1.Manager"


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)

    def on_line(channel, _condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return GLib.SOURCE_REMOVE
        word = line.strip()
        if word in ("sleep", "wake"):
            bus.emit_signal(None, PATH, INTERFACE, "PrepareForSleep",
                            GLib.Variant("(b)", (word == "sleep",)))
            bus.flush_sync()
            print("sent", flush=True)
        return GLib.SOURCE_CONTINUE

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True),
                                   lambda *_: (print("name lost", flush=True), loop.quit()))
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
