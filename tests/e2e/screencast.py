"""One frame of a headless mutter's screen, through its screen-cast interface
(org.gnome.Mutter.ScreenCast) on the session bus and PipeWire: records the
area WIDTHxHEIGHT from the top-left corner, takes the first frame mutter
sends and writes it to standard output as rows of RGB bytes.

    screencast.py WIDTH HEIGHT > frame.rgb

Runs under Debian's python3 (GObject introspection comes from the
distribution); needs PipeWire and a session manager (WirePlumber) in the
session, and GStreamer's PipeWire source."""

import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

SERVICE = "org.gnome.Mutter.ScreenCast"
FRAME_TIMEOUT = 10  # seconds


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, parameters=None):
        return bus.call_sync(SERVICE, path, interface, method, parameters, None,
                             Gio.DBusCallFlags.NONE, -1, None).unpack()

    session, = call("/org/gnome/Mutter/ScreenCast", SERVICE, "CreateSession",
                    GLib.Variant("(a{sv})", ({},)))
    stream, = call(session, f"{SERVICE}.Session", "RecordArea",
                   GLib.Variant("(iiiia{sv})", (0, 0, width, height, {})))
    nodes = []
    bus.signal_subscribe(SERVICE, f"{SERVICE}.Stream", "PipeWireStreamAdded", stream, None,
                         Gio.DBusSignalFlags.NONE,
                         lambda *signal: nodes.append(signal[-1].unpack()[0]))
    call(session, f"{SERVICE}.Session", "Start")
    context = GLib.MainContext.default()
    while not nodes:
        context.iteration(True)

    Gst.init(None)
    pipeline = Gst.parse_launch(
        f"pipewiresrc path={nodes[0]} always-copy=true ! videoconvert ! "
        f"video/x-raw,format=RGB,width={width},height={height} ! appsink name=frames")
    pipeline.set_state(Gst.State.PLAYING)
    try:
        sample = pipeline.get_by_name("frames").emit("try-pull-sample",
                                                      FRAME_TIMEOUT * Gst.SECOND)
        if sample is None:
            sys.exit("screencast.py: no frame from mutter")
        buffer = sample.get_buffer()
        frame = buffer.extract_dup(0, buffer.get_size())
    finally:
        pipeline.set_state(Gst.State.NULL)
        call(session, f"{SERVICE}.Session", "Stop")
    # GStreamer pads RGB rows to four bytes; 1920-pixel rows need none.
    stride = len(frame) // height
    sys.stdout.buffer.write(b"".join(frame[row * stride:row * stride + 3 * width]
                                     for row in range(height)))


if __name__ == "__main__":
    sys.exit(main())
