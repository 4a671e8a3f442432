#!/usr/bin/python3
"""A session-bus service that has stopped answering: it owns the name and takes every
call, but never replies (as a daemon stuck in a loop does). Used for the notification
server and the Secret Service.

    hung-bus-service.py BUS_NAME READY_FILE

Writes READY_FILE once it owns BUS_NAME."""

import sys

from gi.repository import Gio, GLib


def main():
    name, ready_file = sys.argv[1], sys.argv[2]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def drop_calls(connection, message, incoming):
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
            return None  # no reply, not even an error
        return message

    bus.add_filter(drop_calls)

    def on_name(connection, owned):
        with open(ready_file, "w", encoding="utf-8") as ready:
            ready.write("owned\n")

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, on_name,
                                   lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
