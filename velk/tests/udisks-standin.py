#!/usr/bin/python3
# A stand-in for udisksd on a private bus, for the tests of --udisks:
#   udisks-standin.py BUS_ADDRESS MODE_FILE DEVICE BACKING_FILE
# It answers Manager.ResolveDevice for DEVICE and Block.OpenDevice and
# OpenForBackup with what MODE_FILE says, read at each call:
#   grant   a descriptor of DEVICE opened read-only
#   deny    a NotAuthorized error, as polkit's refusal comes back
#   write   BACKING_FILE opened read-write (the client must refuse it)
#   old     OpenDevice is unknown (udisks2 before 2.7.3); OpenForBackup grants
# Each request is a line in MODE_FILE.calls. It never writes. It prints "ready" once it owns its name.
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ADDRESS, MODE_FILE, DEVICE, BACKING = sys.argv[1:5]
BLOCK_PATH = "/org/freedesktop/UDisks2/block_devices/" + os.path.basename(DEVICE)


def mode():
    with open(MODE_FILE) as f:
        return f.read().strip()


class Refused(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"


class Unknown(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownMethod"


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.UDisks2.Manager", in_signature="a{sv}a{sv}", out_signature="ao")
    def ResolveDevice(self, device, options):
        return [dbus.ObjectPath(BLOCK_PATH)] if device.get("path") == DEVICE else []


class Block(dbus.service.Object):
    def descriptor(self):
        with open(MODE_FILE + ".calls", "a") as calls:
            calls.write("open\n")
        m = mode()
        if m == "deny":
            raise Refused("Not authorized to perform operation")
        if m == "write":
            fd = os.open(BACKING, os.O_RDWR)
        else:
            fd = os.open(DEVICE, os.O_RDONLY)
        try:
            return dbus.types.UnixFd(fd)
        finally:
            os.close(fd)

    @dbus.service.method("org.freedesktop.UDisks2.Block", in_signature="sa{sv}", out_signature="h")
    def OpenDevice(self, how, options):
        if mode() == "old":
            raise Unknown("No such method 'OpenDevice'")
        if how != "r":
            raise Refused("the stand-in grants only 'r'")
        return self.descriptor()

    @dbus.service.method("org.freedesktop.UDisks2.Block", in_signature="a{sv}", out_signature="h")
    def OpenForBackup(self, options):
        return self.descriptor()


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(ADDRESS)
name = dbus.service.BusName("org.freedesktop.UDisks2", bus)
manager = Manager(bus, "/org/freedesktop/UDisks2/Manager")
block = Block(bus, BLOCK_PATH)
print("ready", flush=True)
GLib.MainLoop().run()
