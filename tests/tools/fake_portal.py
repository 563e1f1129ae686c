#!/usr/bin/python3
# A desktop portal whose file chooser answers a save request the way a test tells it to, on the session bus
# it is started on. Usage: fake_portal.py SCENARIO LOG URI [OTHER_URI]
#   answer        the handle at once, then a Response choosing URI
#   other-handle  the handle at once, a Response choosing OTHER_URI from another handle, then one choosing URI
#   slow          the handle after 3 s, then a Response choosing URI
#   late          the handle after 12 s (past the editor's deadline), then a Response choosing URI
#   never         no answer at all
# LOG receives one line per event: "request", "replied", "response PATH", "client-gone".
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SCENARIO, LOG, URI = sys.argv[1], sys.argv[2], sys.argv[3]
OTHER_URI = sys.argv[4] if len(sys.argv) > 4 else URI
DELAYS = {"answer": 0, "other-handle": 0, "slow": 3000, "late": 12000}


def log(line):
    with open(LOG, "a") as f:
        f.write(line + "\n")


class FileChooser(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.count = 0
        self.clients = set()
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus",
                                "org.freedesktop.DBus", "/org/freedesktop/DBus")

    def owner_changed(self, name, old, new):
        if name in self.clients and new == "":
            log("client-gone")

    def respond(self, client, path, uri):
        message = dbus.lowlevel.SignalMessage(path, "org.freedesktop.portal.Request", "Response")
        message.append(dbus.UInt32(0), dbus.Dictionary({"uris": dbus.Array([uri], signature="s")}, signature="sv"))
        message.set_destination(client)
        self.bus.send_message(message)
        log("response " + path)

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def SaveFile(self, parent, title, options, sender=None, reply=None, error=None):
        log("request")
        self.clients.add(sender)
        self.count += 1
        path = "/org/freedesktop/portal/desktop/request/%s/fake%d" % (sender[1:].replace(".", "_"), self.count)
        if SCENARIO == "never":
            return

        def answer():
            reply(dbus.ObjectPath(path))
            log("replied")
            if SCENARIO == "other-handle":
                GLib.timeout_add(200, lambda: self.respond(sender, path + "_other", OTHER_URI) and False)
                GLib.timeout_add(600, lambda: self.respond(sender, path, URI) and False)
            else:
                GLib.timeout_add(200, lambda: self.respond(sender, path, URI) and False)
            return False

        GLib.timeout_add(DELAYS[SCENARIO], answer)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
chooser = FileChooser(bus)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
GLib.MainLoop().run()
