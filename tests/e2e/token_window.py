"""A window of another program on a Wayland desktop, for tests of focus and
activation: it takes the focus as it opens, and on every key pressed while
it has the focus asks the compositor for an activation token for itself
(xdg_activation_v1, through GTK's launch context: a token tied to its
surface and that key's serial, as a launcher's is) and prints
"token <token>". Runs under Debian's python3 (GObject introspection comes
from the distribution)."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk  # noqa: E402

TITLE = "Another program"


def main():
    window = Gtk.Window(title=TITLE)
    window.set_default_size(400, 300)
    launched = Gio.AppInfo.create_from_commandline("true", "launched", Gio.AppInfoCreateFlags.NONE)

    def give_token(widget, _event):
        context = widget.get_display().get_app_launch_context()
        print("token", context.get_startup_notify_id(launched, []), flush=True)
        return True

    window.connect("key-press-event", give_token)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
