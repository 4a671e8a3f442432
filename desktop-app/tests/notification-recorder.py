#!/usr/bin/python3
"""A freedesktop notification server for tests: records every Notify call as one
JSON line (app_name, replaces_id, app_icon, summary, body, actions, hints, timeout,
id) in the file given as its only argument."""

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
</node>
"""


def main():
    log = open(sys.argv[1], "a", buffering=1)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    next_id = [0]

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            next_id[0] += 1
            hint_text = {k: str(v) for k, v in hints.items()}
            log.write(json.dumps({"app_name": app, "replaces_id": replaces, "app_icon": icon,
                                  "summary": summary, "body": body, "actions": actions,
                                  "hints": hint_text, "timeout": timeout,
                                  "id": next_id[0]}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "quorvanta", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_bus(conn, name):
        conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call)

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus, None, lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
